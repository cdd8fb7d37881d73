/*
 * Checks the date, character-set, number, string-list, stream and font helpers against fixed
 * expected values. Several tests walk a table of cases and tag failures with the case's input
 * through SCOPED_TRACE. Some output variables are preset to odd values such as 123.0, 9 or 7, so
 * that a failing call that still writes to them is noticed. The file tests work in a scratch
 * folder and pass names as cp1252 AnsiStrings, while the checks on disk use the UTF-8 form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "common/CommaLocale.h"
#include "common/Require.h"
#include "common/TestDirs.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Cp1252.h"
#include "platform/vcl/Font.h"
#include "platform/vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace {
fs::path scratch(const char* name) { return test_common::ScratchDir("vcl", name); }

using test_common::ReadFileBytes;
} // namespace

TEST(Calendar, KnownDays)
{
    // Day 0 is 30/12/1899. Days 60 and 61 are 28 February and 1 March because 1900 was no leap
    // year, and -693593 and 2958465 are the first and last days of the years 1 to 9999.
    struct Case {
        int32_t day;
        int y, m, d;
        const char* text;
    } cases[] = {
        {38426, 2005, 3, 15, "15/03/2005"}, {0, 1899, 12, 30, "30/12/1899"}, {-1, 1899, 12, 29, "29/12/1899"},
        {60, 1900, 2, 28, "28/02/1900"},    {61, 1900, 3, 1, "01/03/1900"},  {36526, 2000, 1, 1, "01/01/2000"},
        {49710, 2036, 2, 5, "05/02/2036"},  {2958465, 9999, 12, 31, "31/12/9999"}, {-693593, 1, 1, 1, "01/01/0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        int32_t n = 0;
        ASSERT_TRUE(TryEncodeDayNumber(c.y, c.m, c.d, n));
        EXPECT_EQ(n, c.day);
        int y = 0, m = 0, d = 0;
        // Before day 0 the fraction counts forward within the day: -1.75 is
        // 29/12/1899 at 18:00.
        ASSERT_TRUE(DecodeDate(c.day < 0 ? c.day - 0.75 : c.day + 0.75, y, m, d));
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(DateText(c.day), c.text);
    }
    // Sunday counts as 1, so Tuesday is 3.
    EXPECT_EQ(DayOfWeek(38426), 3); // a Tuesday
}

TEST(Calendar, InvalidValuesFailWithoutThrowing)
{
    TDateTime v = 123.0;
    EXPECT_FALSE(TryEncodeDate(2005, 2, 29, v));
    EXPECT_TRUE(TryEncodeDate(2004, 2, 29, v));
    // The valid leap day above has overwritten v, so the marker is set again before the next
    // failures.
    v = 123.0;
    // Month 0 and 13, day 31 in a 30-day month, years outside 1 to 9999, and 29 February in a
    // century year that is not a leap year.
    for (auto [y, m, d] : {std::tuple{2005, 13, 1}, {2005, 0, 1}, {2005, 4, 31}, {0, 1, 1}, {10000, 1, 1}, {1900, 2, 29}})
        EXPECT_FALSE(TryEncodeDate(y, m, d, v)) << y << "-" << m << "-" << d;
    EXPECT_EQ(v, 123.0);
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    // Second 60 is refused, so a leap second cannot be encoded.
    EXPECT_FALSE(TryEncodeTime(23, 59, 60, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
    int y = 7, m = 7, d = 7;
    // 3e6 lies above the last valid day, 2958465, and -7e5 below the first, -693593. NaN, infinity
    // and 1e300 have to be turned away before any conversion to an integer, which would be
    // undefined for them.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e6, -7e5, 1e300})
        EXPECT_FALSE(DecodeDate(bad, y, m, d)) << bad;
    EXPECT_EQ(y, 7);
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy", std::nan("")), "");
    EXPECT_EQ(DateText(3000000), "");
}

TEST(Calendar, TimeFormatting)
{
    // Seconds of the day as day fractions, the way point times are shown.
    for (auto [secs, text] : {std::pair{0, "00:00:00"}, {3661, "01:01:01"}, {43200, "12:00:00"}, {86399, "23:59:59"}}) {
        EXPECT_EQ(FormatDateTime("hh:mm:ss", secs / 86400.0), text);
        EXPECT_EQ(TimeText(secs), text);
    }
    TDateTime t = 0;
    ASSERT_TRUE(TryEncodeTime(7, 5, 9, 42, t));
    // nn means minutes wherever it stands, and zzz pads the milliseconds to three digits, so 42
    // becomes 042.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", 38426 + t), "15/03/2005 07:05:09.042");
    // Single letters drop the leading zero, and text in single quotes is copied unchanged.
    EXPECT_EQ(FormatDateTime("d/m/yy 'at' h:mm", 38426 + t), "15/3/05 at 7:05");
    // A value a hair below midnight rounds to the next day, not to "24:00".
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss", 38426.9999999999), "16/03/2005 00:00:00");
}

TEST(Cp1252, RoundTripAndMapping)
{
    std::string all;
    // Starts at 1, leaving out NUL. The range includes the five bytes that cp1252 leaves
    // unassigned (0x81, 0x8D, 0x8F, 0x90 and 0x9D), which must survive the round trip as well.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8).str(), all);

    EXPECT_EQ(Cp1252ToUtf8(std::string_view("a\xF1o \x80")), "a\xC3\xB1o \xE2\x82\xAC");
    EXPECT_EQ(Utf8ToCp1252("\xC3\x91\xE2\x80\x9C\xC5\x93"), "\xD1\x93\x9C");
    // Characters cp1252 lacks, and malformed or overlong bytes, become '?'.
    EXPECT_EQ(Utf8ToCp1252("x\xE4\xB8\xAD"
                           "y"),
              "x?y");
    // A lead byte with nothing after it gives one '?'. The overlong slash and the encoded
    // surrogate below give one '?' per byte, whereas the well-formed Chinese character above gives
    // a single one for its three bytes.
    EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");
    EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "??");
    EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80"), "???");
    EXPECT_EQ(ToSystemPath("C:\\Mis Mapas\\a\xF1o.gbd"), "C:/Mis Mapas/a\xC3\xB1o.gbd");
}

TEST(Numbers, CLocaleWhateverTheProcessLocale)
{
    // Runs twice, first under the locale the process started with and then under one with a
    // decimal comma. The results must be identical, because text written under one locale has to
    // be readable under another.
    auto check = [] {
        EXPECT_EQ(AnsiString().sprintf("%.3f|%g|%d", 3.5, 0.25, -7), "3.500|0.25|-7");
        EXPECT_EQ(FloatToStrF(-12.3456, 2), "-12.35");
        EXPECT_EQ(FloatToStr(0.1), "0.1");
        EXPECT_DOUBLE_EQ(AnsiString(FloatToStr(1.0 / 3)).ToDouble(), 1.0 / 3);
        EXPECT_DOUBLE_EQ(AnsiString(" -58.25e1 ").ToDouble(), -582.5);
        double v = 9;
        // A comma is not accepted as the decimal sign even while the locale uses it, and the
        // failed parse leaves v at 9.
        EXPECT_FALSE(AnsiString("3,25").TryToDouble(v));
        EXPECT_EQ(v, 9);
    };
    check();
    CommaLocale loc;
    // Without an active comma locale the second run would only repeat the first.
    TELLURION_REQUIRE(loc.Active(), "a comma-decimal locale (es_AR.UTF-8)");
    check();
}

TEST(Numbers, IntegerParsingTable)
{
    // Blanks may lead but not trail. Hexadecimal is read as a 32-bit pattern, so $FFFFFFFF gives
    // -1, while decimal 2147483648 is one above the maximum and fails.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},       {"  -17", true, -17},   {"+5", true, 5},
        {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
        {"$FF", true, 255},     {"0x10", true, 16},     {"$FFFFFFFF", true, -1},
        {"12abc", false, 0},    {"", false, 0},         {"-", false, 0},
        {"--1", false, 0},      {"1 ", false, 0},       {"1.5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int v = 0;
        EXPECT_EQ(AnsiString(c.text).TryToInt(v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(AnsiString(c.text).ToIntDef(-99), c.ok ? c.value : -99);
    }
    EXPECT_THROW(AnsiString("x").ToInt(), EConvertError);
    // The C library's strtod accepts both "nan" and hexadecimal floats, so the conversion has to
    // refuse them itself.
    EXPECT_THROW(AnsiString("nan").ToDouble(), EConvertError);
    EXPECT_THROW(AnsiString("0x1p3").ToDouble(), EConvertError);
    EXPECT_EQ(SaturateToInt32(1e20), INT32_MAX);
    EXPECT_EQ(SaturateToInt32(-1e20), INT32_MIN);
    EXPECT_EQ(SaturateToInt32(std::nan("")), 0);
    EXPECT_EQ(IntToHex(0xABC, 6), "000ABC");
}

TEST(StringList, LinesTextAndFiles)
{
    // CR LF is one line break, but LF CR is two and leaves an empty line between A and B. A final
    // break ends the last line without adding another, so a lone CR LF is one empty line and empty
    // text has none.
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nB\r\n", {"A", "B"}}, {"A\r\n\r\nB", {"A", "", "B"}}, {"A\n\rB", {"A", "", "B"}},
        {"A\rB\nC", {"A", "B", "C"}}, {"", {}}, {"\r\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList l;
        l.SetText(c.text);
        ASSERT_EQ(l.Count(), static_cast<int>(c.lines.size()));
        for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(l.Strings[i].str(), c.lines[size_t(i)]);
    }

    TStringList l;
    l.Add("uno");
    l.Add("tres");
    l.Insert(1, "dos");
    // The last line gets a CR LF too, so the text has as many breaks as lines.
    EXPECT_EQ(l.GetText(), "uno\r\ndos\r\ntres\r\n");
    l.Delete(0);
    EXPECT_EQ(l[0], "dos");
    EXPECT_THROW(l.Delete(5), EStringListError);
    EXPECT_THROW(l.Strings[-1], EStringListError);

    fs::path dir = scratch("strings");
    AnsiString name = FromSystemPath((dir / "a\xC3\xB1o.txt").string());
    l.SaveToFile(name);
    EXPECT_EQ(ReadFileBytes(dir / "a\xC3\xB1o.txt"), "dos\r\ntres\r\n");
    TStringList back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.GetText(), l.GetText());
    EXPECT_THROW(back.LoadFromFile(FromSystemPath((dir / "missing.txt").string())), EFOpenError);
    EXPECT_THROW(l.SaveToFile(FromSystemPath((dir / "no" / "such.txt").string())), EFCreateError);
}

TEST(MemoryStream, GrowReadWriteAndFiles)
{
    TMemoryStream s;
    EXPECT_EQ(s.Memory(), nullptr);
    s.SetPosition(4);
    // Writing at position 4 of an empty stream fills the gap with four zero bytes, which makes the
    // size 6.
    EXPECT_EQ(s.Write("ab", 2), 2);
    ASSERT_EQ(s.Size(), 6);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 6), std::string("\0\0\0\0ab", 6));
    s.SetSize(3);
    // Shrinking pulls the position back from 6 to the new end.
    EXPECT_EQ(s.Position(), 3);
    s.SetPosition(1);
    char buf[8] = {};
    // Two bytes remain between position 1 and size 3; the next read finds none and returns 0
    // instead of failing.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_EQ(s.Seek(-1, TMemoryStream::soFromEnd), 2);
    // Offsets taken from data must not overflow the position.
    EXPECT_EQ(s.Seek(INT64_MAX, TMemoryStream::soFromCurrent), INT64_MAX);
    EXPECT_EQ(s.Read(buf, 8), 0);
    // A target before the start stops at 0.
    EXPECT_EQ(s.Seek(INT64_MIN, TMemoryStream::soFromEnd), 0);

    fs::path dir = scratch("stream");
    fs::path file = dir / "data.bin";
    {
        std::ofstream f(file, std::ios::binary);
        f << "old";
    }
    // An unusual mode is set beforehand so that a save which creates a fresh file with default
    // permissions is caught.
    fs::permissions(file, fs::perms(0640));
    TMemoryStream w;
    w.Write("\x01\x00\x02", 3);
    w.SaveToFile(FromSystemPath(file.string()));
    EXPECT_EQ(ReadFileBytes(file), std::string("\x01\x00\x02", 3));
    // Replaced in place: same mode, and no temporary file left beside it.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    TMemoryStream r;
    r.Write("keep", 4);
    EXPECT_THROW(r.LoadFromFile(FromSystemPath((dir / "missing").string())), EFOpenError);
    // The failed load must leave the old contents alone.
    EXPECT_EQ(r.Size(), 4);
    r.LoadFromFile(FromSystemPath(file.string()));
    EXPECT_EQ(r.Size(), 3);
    EXPECT_EQ(r.Position(), 0);
}

TEST(Font, SizeHeightAndStyles)
{
    TFont f;
    // Heights are negative pixels at 96 per inch, sizes are points at 72: 8 * 96 / 72 = 10.67,
    // rounded to 11, and 12 gives exactly 16.
    EXPECT_EQ(f.Height(), -11);
    EXPECT_EQ(f.Size(), 8);
    f.SetSize(12);
    EXPECT_EQ(f.Height(), -16);
    f.SetHeight(-8);
    EXPECT_EQ(f.Size(), 6);
    // Sizes read from files are untrusted: extremes saturate instead of overflowing.
    f.SetSize(INT32_MIN);
    EXPECT_EQ(f.Height(), INT32_MAX);
    // 1610612736 * 96 / 72 is 2147483648, whose negative just fits as INT32_MIN, so the size
    // converts back exactly.
    f.SetSize(1610612736);
    EXPECT_EQ(f.Height(), INT32_MIN);
    EXPECT_EQ(f.Size(), 1610612736);
    f.SetSize(12);
    f.Style << fsBold << fsUnderline;
    EXPECT_TRUE(f.Style.Contains(fsUnderline));
    EXPECT_FALSE(f.Style.Contains(fsItalic));
    // Bold is bit 0 and underline bit 2: 1 + 4 = 5.
    EXPECT_EQ(f.Style.Bits(), 5);
    f.Style >> fsBold;
    EXPECT_EQ(f.Style, TFontStyles(fsUnderline));
    // Bits beyond the four known styles are dropped.
    EXPECT_EQ(TFontStyles::FromBits(0xFF).Bits(), 0x0F);
}
