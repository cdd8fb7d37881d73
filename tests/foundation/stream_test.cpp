// The memory stream: the bytes of every primitive, tags, measuring,
// positions, files and resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/TestDirs.h"
#include "foundation/Memory.h"
#include "foundation/MemStream.h"
#include "foundation/Refusal.h"
#include "foundation/Strings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the whole stored content, whatever the read and write positions are.
Bytes Content(const CMemoryStream& s) { return Bytes(s.GetData(), s.GetData() + s.GetSize()); }

// Expects a fresh stream, since it writes at the current write position. Afterwards WritePos
// stands at the end and ReadPos at the start.
void Fill(CMemoryStream& s, const Bytes& b)
{
    s.Write(b.data(), b.size());
    s.ReadPos = 0;
}

std::string Hex(const Bytes& b)
{
    std::string out;
    // Two digits, a blank and the NUL fill the buffer exactly.
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        out += buf;
    }
    return out;
}

// The length is explicit because NULs matter in these tests: "DPD " with 5 includes the
// terminator, with 4 it does not.
Bytes FromText(const char* s, size_t n) { return Bytes(s, s + n); }

std::string TempDir(const char* name) { return test_common::ScratchDir("stream", name).string(); }

// The golden font bytes depend on these values. Bold is 1 and underline is 4, so the style is
// stored as 5.
TFont TestFont()
{
    TFont f;
    f.Charset = ANSI_CHARSET;
    f.Color = clRed;
    f.Pitch = fpFixed;
    f.SetSize(10);
    f.Name = "Arial";
    f.Style = TFontStyles(fsBold) + TFontStyles(fsUnderline);
    return f;
}

} // namespace

// Each primitive: its exact bytes, and the reader that takes them back.
TEST(StreamPrimitives, GoldenBytesAndReadBack)
{
    struct Case {
        const char* what;
        std::function<void(CMemoryStream&)> write;
        Bytes bytes;
        // Left null where a case checks only the writer.
        std::function<bool(CMemoryStream&)> readBack;
        // Most readers take all or nothing, so this stays 0. A font is read field by field:
        // without the last style byte it stops after 1 + 4 + 4 + 4 + 6 = 19 bytes.
        int32_t shortPos = 0;  // the read position after a read one byte short
    };
    CStringList lines;
    lines.Add("a");
    lines.Add("");
    lines.Add("b");
    const AnsiString accented("A\xF1o");  // cp1252 bytes as they stand

    // Numbers are stored with the low byte first: -70000 is FFFEEE90 in hexadecimal and appears as
    // 90 EE FE FF. Texts end with a NUL and carry no length.
    const std::vector<Case> cases = {
        {"bool true", [](auto& s) { s.WriteBool(true); }, {0x01},
         [](auto& s) { bool v = false; return bool(s.ReadBool(v)) && v; }},
        {"bool false", [](auto& s) { s.WriteBool(false); }, {0x00},
         [](auto& s) { bool v = true; return bool(s.ReadBool(v)) && !v; }},
        {"dword", [](auto& s) { s.WriteDWord(0x12345678u); }, {0x78, 0x56, 0x34, 0x12},
         [](auto& s) { uint32_t v = 0; return bool(s.ReadDWord(v)) && v == 0x12345678u; }},
        {"short", [](auto& s) { s.WriteShort(0xBEEF); }, {0xEF, 0xBE}, nullptr},
        {"int", [](auto& s) { s.WriteInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](auto& s) { int32_t v = 0; return bool(s.ReadInt(v)) && v == -2; }},
        {"long is 32 bits", [](auto& s) { s.WriteLong(-70000); }, {0x90, 0xEE, 0xFE, 0xFF},
         [](auto& s) { int32_t v = 0; return bool(s.ReadLong(v)) && v == -70000; }},
        {"uint", [](auto& s) { s.WriteUInt(0xFFFFFFFEu); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](auto& s) { uint32_t v = 0; return bool(s.ReadDWord(v)) && v == 0xFFFFFFFEu; }},
        {"byte", [](auto& s) { s.WriteByte(0xAB); }, {0xAB},
         [](auto& s) { uint8_t v = 0; return bool(s.ReadByte(v)) && v == 0xAB; }},
        {"char", [](auto& s) { s.WriteChar('x'); }, {0x78},
         [](auto& s) { uint8_t v = 0; return bool(s.ReadByte(v)) && v == 'x'; }},
        {"float", [](auto& s) { s.WriteFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F},
         [](auto& s) { float v = 0; return bool(s.ReadFloat(v)) && v == 1.0f; }},
        {"double", [](auto& s) { s.WriteDouble(-2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0},
         [](auto& s) { double v = 0; return bool(s.ReadDouble(v)) && v == -2.5; }},
        {"tag", [](auto& s) { s.WriteStr("GBD "); }, {'G', 'B', 'D', ' ', 0},
         [](auto& s) {
             // Compare answers 0 for equal and leaves the read position alone, so this lambda must
             // step over the five bytes itself.
             if (s.Compare("GBD ", 5) != 0)  // with its NUL
                 return false;
             s.ReadPos += 5;
             return true;
         }},
        {"empty text", [](auto& s) { s.WriteString(AnsiString()); }, {0x00},
         [](auto& s) { AnsiString v("x"); return bool(s.ReadString(v)) && v.IsEmpty(); }},
        {"text", [&](auto& s) { s.WriteString(accented); }, {'A', 0xF1, 'o', 0},
         [&](auto& s) { AnsiString v; return bool(s.ReadString(v)) && v == accented; }},
        {"colour", [](auto& s) { s.WriteColor(TColor(RGB(1, 2, 3))); }, {0x01, 0x02, 0x03, 0x00},
         [](auto& s) { TColor v = 0; return bool(s.ReadColor(v)) && v == 0x030201; }},
        {"rectangle", [](auto& s) { s.WriteRect(TRect(1, -2, 300, 4)); },
         {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0, 4, 0, 0, 0},
         [](auto& s) { TRect v; return bool(s.ReadRect(v)) && v == TRect(1, -2, 300, 4); }},
        {"font", [](auto& s) { s.WriteFont(TestFont()); },
         {0x00, 0xFF, 0, 0, 0, 0x02, 0, 0, 0, 0x0A, 0, 0, 0, 'A', 'r', 'i', 'a', 'l', 0, 0x05, 0, 0, 0},
         [](auto& s) {
             TFont v;
             // Italic is set beforehand to show that the style is replaced: merging it with the
             // stored 5 would give 7.
             v.Style = TFontStyles(fsItalic);
             return bool(s.ReadFont(v)) && v.Charset == ANSI_CHARSET && v.Color == clRed && v.Pitch == fpFixed &&
                 v.Size() == 10 && v.Name == "Arial" && GetFontStyleFlags(v) == 5;
         },
         19},
        {"strings", [&](auto& s) { s.WriteStrings(lines); }, {'a', 13, 10, 13, 10, 'b', 13, 10, 0},
         [](auto& s) {
             CStringList v;
             // The old entry must vanish, since reading replaces the list. Each line is stored
             // with CR LF, which is how the empty middle line survives.
             v.Add("old");
             return bool(s.ReadStrings(v)) && v.GetCount() == 3 && v.GetAt(0) == "a" && v.GetAt(1) == "" &&
                 v.GetAt(2) == "b";
         }},
        {"stream from its read position",
         [](auto& s) {
             CMemoryStream src;
             src.WriteStr("xyz");
             // Starting at 1 skips the "x", so "yz" and the NUL are copied, and the source's read
             // position ends at 4.
             src.ReadPos = 1;
             s.WriteStream(src);
             EXPECT_EQ(src.ReadPos, 4);
         },
         {'y', 'z', 0}, nullptr},
    };

    for (const Case& c : cases) {
        CMemoryStream s;
        c.write(s);
        EXPECT_TRUE(bool(s)) << c.what;
        EXPECT_EQ(Hex(Content(s)), Hex(c.bytes)) << c.what;
        EXPECT_EQ(s.WritePos, int32_t(c.bytes.size())) << c.what;
        // Reading and writing have separate positions, so writing must not move this one.
        EXPECT_EQ(s.ReadPos, 0) << c.what;
        if (!c.readBack)
            continue;
        EXPECT_TRUE(c.readBack(s)) << c.what;
        EXPECT_EQ(s.ReadPos, int32_t(c.bytes.size())) << c.what;

        // One byte short: the reader changes nothing.
        CMemoryStream shortStream;
        // Each case with a reader has at least one byte, so end() - 1 is valid. One-byte cases
        // become an empty stream.
        Bytes cut(c.bytes.begin(), c.bytes.end() - 1);
        Fill(shortStream, cut);
        EXPECT_FALSE(c.readBack(shortStream)) << c.what;
        EXPECT_EQ(shortStream.ReadPos, c.shortPos) << c.what;
    }
}

TEST(StreamPrimitives, TagCompare)
{
    struct Case {
        Bytes content;
        int32_t readPos;
        const char* tag;
        int n;
        bool equal;
    } cases[] = {
        {FromText("DPD ", 5), 0, "DPD ", 4, true},
        {FromText("DPD ", 5), 0, "DPDP", 4, false},
        {FromText("DPDP", 5), 0, "DPD ", 4, false},
        {FromText("DCMI20", 7), 0, "DCMI20", 6, true},
        {FromText("DCMI21", 7), 0, "DCMI20", 6, false},
        {FromText("DCMI", 5), 0, "DCMI20", 6, false},  // too few bytes
        {FromText("xxGBD ", 7), 2, "GBD ", 4, true},
        {FromText("xxGBD ", 6), 4, "GBD ", 4, false},  // 2 bytes before the end
        {FromText("GBD ", 4), 0, "GBD ", 4, true},     // the NUL is not compared
        {FromText("AB\0D", 4), 0, "AB\0X", 4, true},   // stops at a NUL in both
        {FromText("GBD ", 5), -1, "GBD ", 4, false},
        {FromText("GBD ", 5), 100, "GBD ", 4, false},
        {FromText("GBD ", 5), 0, nullptr, 4, false},
    };
    for (const Case& c : cases) {
        CMemoryStream s;
        Fill(s, c.content);
        // Must follow Fill, which sets the read position back to 0.
        s.ReadPos = c.readPos;
        EXPECT_EQ(s.Compare(c.tag, c.n) == 0, c.equal) << (c.tag ? c.tag : "null") << " at " << c.readPos;
        // Holds for matches and mismatches alike, so a caller can try several tags at the same
        // place.
        EXPECT_EQ(s.ReadPos, c.readPos);
    }
    CMemoryStream s;
    s.WriteStr("DPD ");
    // The tag is stored in the stream, but the flag alone makes the comparison fail.
    s.CountOnly = true;
    EXPECT_NE(s.Compare("DPD ", 4), 0);
}

TEST(StreamPrimitives, ShortAndDamagedReadsChangeNothing)
{
    // Text without a NUL, at any position, or past the end.
    const char* const kPast = "stream: read past the end";
    const char* const kNegative = "stream: negative read position";
    // Position 2 still has a byte to look at, so the complaint is the missing NUL. Position 3
    // equals the size and already counts as past the end.
    const struct {
        int32_t pos;
        const char* why;
    } texts[] = {{0, "stream: text without its end"}, {2, "stream: text without its end"}, {3, kPast},
                 {-5, kNegative}, {1000, kPast}, {INT32_MAX, kPast}};
    for (const auto& c : texts) {
        const int32_t pos = c.pos;
        CMemoryStream s;
        Fill(s, FromText("abc", 3));
        s.ReadPos = pos;
        AnsiString t("keep");
        // Clears the recorded refusal first, so that the reason checked below can only come from
        // this read.
        ClearRefusal();
        EXPECT_FALSE(bool(s.ReadString(t))) << pos;
        if (kRefusalsNoted) {
            EXPECT_STREQ(LastRefusal().reason, c.why) << pos;
        }
        EXPECT_EQ(t, "keep");
        EXPECT_EQ(s.ReadPos, pos);
        CStringList list;
        list.Add("keep");
        s.ReadStrings(list);
        EXPECT_EQ(list.GetCount(), 1);
    }
    // A chain goes on after a short read; each reader takes only what fits.
    CMemoryStream s;
    Fill(s, {1, 2, 3, 4, 5, 6, 7});
    double d = 9;
    int32_t i = 0;
    // Seven bytes are too few for the double, which leaves the position at 0. The integer then
    // takes bytes 1 to 4, low byte first, giving 0x04030201.
    s.ReadDouble(d).ReadInt(i);
    EXPECT_EQ(d, 9);
    EXPECT_EQ(i, 0x04030201);
    EXPECT_EQ(s.ReadPos, 4);

    // Every reader refuses a negative or too large position.
    for (int32_t pos : {-1, -4, INT32_MIN, 7, 8, INT32_MAX}) {
        s.ReadPos = pos;
        uint8_t b = 42;
        TRect r(1, 2, 3, 4);
        ClearRefusal();
        EXPECT_FALSE(s.Read(&b, 1)) << pos;
        if (kRefusalsNoted) {
            EXPECT_STREQ(LastRefusal().reason, pos < 0 ? kNegative : kPast) << pos;
        }
        EXPECT_FALSE(bool(s.ReadByte(b).ReadRect(r)));
        EXPECT_EQ(b, 42);
        EXPECT_EQ(r, TRect(1, 2, 3, 4));
        EXPECT_EQ(s.ReadPos, pos);
    }

    // Count-only: readers find nothing; the text reader empties its target.
    s.ReadPos = 0;
    // The position is 0 and bytes are there, so the refusals below come from the flag and not from
    // a lack of content.
    s.CountOnly = true;
    uint8_t b = 42;
    AnsiString t("keep");
    ClearRefusal();
    EXPECT_FALSE(bool(s.ReadByte(b)));
    if (kRefusalsNoted) {
        EXPECT_STREQ(LastRefusal().reason, "stream: read from a counting stream");
    }
    s.ReadString(t);
    EXPECT_EQ(b, 42);
    EXPECT_TRUE(t.IsEmpty());
}

TEST(StreamPrimitives, TruncatedFontRecordKeepsTheMissingFields)
{
    CMemoryStream full;
    full.WriteFont(TestFont());
    // Charset, colour and half of the pitch only.
    CMemoryStream s;
    // Seven bytes are 1 for the charset, 4 for the colour and 2 of the 4 for the pitch. The reader
    // keeps the two complete fields and stops at position 5.
    s.Write(full.GetData(), 7);
    TFont f;
    // These values differ from those of TestFont, so a field that was wrongly overwritten would
    // show.
    f.Pitch = fpVariable;
    f.Name = "Courier New";
    f.SetSize(12);
    f.Style = TFontStyles(fsItalic);
    EXPECT_FALSE(bool(s.ReadFont(f)));
    EXPECT_EQ(f.Charset, ANSI_CHARSET);
    EXPECT_EQ(f.Color, clRed);
    EXPECT_EQ(f.Pitch, fpVariable);
    EXPECT_EQ(f.Size(), 12);
    EXPECT_EQ(f.Name, "Courier New");
    EXPECT_EQ(GetFontStyleFlags(f), 2u);
    EXPECT_EQ(s.ReadPos, 5);

    // Style bits other than the four are ignored.
    SetFontStyleFlags(f, 0xFFFFFFF9u);
    EXPECT_EQ(GetFontStyleFlags(f), 9u);
}

TEST(StreamMeasure, CountOnlySizeEqualsTheWrittenSize)
{
    CStringList lines;
    lines.Add("uno");
    lines.Add("dos");
    // Measuring and writing share this one lambda, so both passes make the same calls and any
    // difference in size comes from the stream.
    auto writeRecord = [&](CMemoryStream& s) {
        s.WriteStr("DTF ").WriteBool(true).WriteInt(7).WriteInt(-7);
        s.WriteRect(TRect(0, 0, 640, 480)).WriteColor(clBlue).WriteColor(clWhite).WriteInt(3);
        s.WriteFont(TestFont()).WriteString("título").WriteStrings(lines);
        s.WriteDWord(2).WriteDouble(1.25).WriteFloat(2.5f).WriteShort(1).WriteByte(9).WriteChar('c');
        s.WriteUInt(5).WriteLong(-1).WriteStr("DCMI20");
    };
    CMemoryStream s;
    // In this mode writers only advance WritePos and store nothing, so the position afterwards is
    // the size needed.
    s.CountOnly = true;
    writeRecord(s);
    int32_t measured = s.WritePos;
    EXPECT_EQ(s.GetSize(), 0u);

    // The position must return to 0, or the second pass would start behind the measured space. The
    // flag must be cleared before SetSize, because a counting stream reserves nothing.
    s.WritePos = 0;
    s.CountOnly = false;
    ASSERT_TRUE(s.SetSize(uint32_t(measured)));
    const uint8_t* reserved = s.GetData();
    writeRecord(s);
    EXPECT_EQ(s.WritePos, measured);
    EXPECT_EQ(s.GetSize(), uint32_t(measured));
    // An unchanged address shows that the second pass did not reallocate, so the measured size was
    // enough.
    EXPECT_EQ(s.GetData(), reserved);  // written into the reserved content

    // The small record of the measuring example: 5 + 8 + 3 bytes.
    CMemoryStream m;
    m.CountOnly = true;
    m.WriteStr("DPT ").WriteDouble(1).WriteString("ab");
    EXPECT_EQ(m.WritePos, 16);
    EXPECT_EQ(m.GetSize(), 0u);
    // Lowers the write position from 16 to 10 and still allocates nothing.
    m.SetSize(10);  // only the clamp
    EXPECT_EQ(m.WritePos, 10);
    EXPECT_EQ(m.GetSize(), 0u);
}

TEST(StreamPositions, BackPatchAndZeroFilledGaps)
{
    CMemoryStream s;
    s.WriteStr("CSDI");
    // The tag takes 5 bytes, so the placeholder for the length lies at 5. With 4 bytes for itself,
    // 5 for the text and 4 for the integer, q is 18 and the stored length is 13, which includes
    // the length field.
    uint32_t p = uint32_t(s.WritePos);
    s.WriteDWord(0).WriteString("body").WriteInt(1);
    uint32_t q = uint32_t(s.WritePos);
    uint32_t size = s.GetSize();
    // Moving back does not cut the content. Returning to q afterwards matters, since the next
    // write would otherwise overwrite the text.
    s.SetWritePos(p);
    s.WriteDWord(q - p);
    s.SetWritePos(q);
    EXPECT_EQ(s.GetSize(), size);
    s.ReadPos = int32_t(p);
    uint32_t len = 0;
    s.ReadDWord(len);
    EXPECT_EQ(len, q - p);

    // Growing through the write position leaves zeros, even over old bytes.
    CMemoryStream g;
    Fill(g, Bytes(64, 0xEE));
    // Shrinking first may leave old 0xEE bytes in the block beyond the new end. Growing to 20 has
    // to clear bytes 4 to 19, or they would reappear as content.
    g.SetSize(4);
    g.SetWritePos(20);
    g.WriteByte(1);
    Bytes expect(21, 0);
    std::fill(expect.begin(), expect.begin() + 4, 0xEE);
    expect[20] = 1;
    EXPECT_EQ(Content(g), expect);
    // Assigning the field changes no size by itself. The write that follows fills 21 to 29 with
    // zeros and puts its byte at 30, so the size becomes 31.
    g.WritePos = 30;  // set directly, then written
    g.WriteByte(2);
    EXPECT_EQ(g.GetSize(), 31u);
    for (int i = 21; i < 30; ++i)
        EXPECT_EQ(g.GetData()[i], 0) << i;
    g.SetSize(40);
    EXPECT_EQ(g.GetData()[39], 0);
    // The write position was 31 and is pulled back to the new end.
    g.SetSize(8);
    EXPECT_EQ(g.WritePos, 8);
    EXPECT_EQ(g.GetSize(), 8u);
    g.SetSize(0);
    EXPECT_EQ(g.GetSize(), 0u);
    EXPECT_EQ(g.WritePos, 0);

    // Positions that cannot be reached are refused.
    CMemoryStream r;
    // One more than INT32_MAX, so it does not fit the signed 32-bit positions.
    EXPECT_FALSE(r.SetWritePos(0x80000000u));
    EXPECT_FALSE(r.SetSize(0x80000000u));
    r.WritePos = -3;
    EXPECT_FALSE(bool(r.WriteInt(1)));
    r.CountOnly = true;
    // Four more bytes would pass INT32_MAX. Counting stores nothing, but the position must still
    // not overflow, and a refused write leaves it in place.
    r.WritePos = INT32_MAX - 2;
    EXPECT_FALSE(bool(r.WriteInt(1)));
    EXPECT_EQ(r.WritePos, INT32_MAX - 2);
    EXPECT_EQ(r.GetSize(), 0u);
}

// Sizing a block for bytes received in place: what was there stays (also
// over a block of megabytes, which the system is asked to back at once),
// every byte is writable, and shrinking, refusals and count-only mode behave
// as SetSize.
TEST(StreamPositions, SizeForWriteKeepsTheContent)
{
    for (uint32_t size : {100u, 3u << 20, 9u << 20}) {
        SCOPED_TRACE(size);
        CMemoryStream s;
        Bytes head(size);
        // i * 7 alone repeats every 256 bytes. The second term changes every 4096 bytes, so whole
        // blocks that were swapped or misplaced would be noticed as well.
        for (uint32_t i = 0; i < size; ++i) head[i] = uint8_t(i * 7 + (i >> 12));
        Fill(s, head);
        const uint32_t grown = size * 2 + 5;
        ASSERT_TRUE(s.SetSizeForWrite(grown));
        ASSERT_EQ(s.GetSize(), grown);
        // Only the size grows. The write position stays at the end of the old content, 100 of 205
        // bytes in the first round.
        EXPECT_EQ(s.WritePos, int32_t(size));
        EXPECT_TRUE(std::equal(head.begin(), head.end(), s.GetData()));
        // Touches each added byte to prove it can be written. Their values before this are not
        // checked, so a caller should not count on zeros.
        std::memset(s.GetData() + size, 0x5A, grown - size);
        EXPECT_EQ(s.GetData()[grown - 1], 0x5A);
        ASSERT_TRUE(s.SetSizeForWrite(size));
        EXPECT_EQ(Content(s), head);
    }
    CMemoryStream r;
    EXPECT_FALSE(r.SetSizeForWrite(0x80000000u));
    r.CountOnly = true;
    EXPECT_FALSE(r.SetSizeForWrite(10));
    EXPECT_EQ(r.GetSize(), 0u);
}

TEST(StreamCopy, TakeContentMovesTheBlock)
{
    CMemoryStream from, to;
    Fill(from, Bytes{1, 2, 3, 4, 5});
    from.ReadPos = 2;
    Fill(to, Bytes(40, 9));
    const uint8_t* block = from.GetData();
    ASSERT_TRUE(to.TakeContent(from));
    // The same address proves that the block changed owner without a copy. The 40 bytes the target
    // held before are gone.
    EXPECT_EQ(to.GetData(), block);
    EXPECT_EQ(Content(to), (Bytes{1, 2, 3, 4, 5}));
    // The source's read position of 2 is not carried over: the target starts reading at 0 and
    // writes on at the end.
    EXPECT_EQ(to.ReadPos, 0);
    EXPECT_EQ(to.WritePos, 5);
    EXPECT_EQ(from.GetSize(), 0u);
    EXPECT_EQ(from.ReadPos, 0);
    EXPECT_EQ(from.WritePos, 0);
    from.WriteByte(7);  // the emptied source is usable
    EXPECT_EQ(Content(from), Bytes{7});
    EXPECT_EQ(Content(to), (Bytes{1, 2, 3, 4, 5}));
    // Taking from itself must succeed and leave the content intact, not empty the stream as it
    // does another source.
    ASSERT_TRUE(to.TakeContent(to));
    EXPECT_EQ(Content(to), (Bytes{1, 2, 3, 4, 5}));
    // Count-only streams hold no block to hand over.
    CMemoryStream counting;
    counting.CountOnly = true;
    // Refused in both directions, and the normal stream keeps its byte.
    EXPECT_FALSE(counting.TakeContent(from));
    EXPECT_FALSE(from.TakeContent(counting));
    EXPECT_EQ(Content(from), Bytes{7});
}

TEST(StreamCopy, AppendAndAssignment)
{
    CMemoryStream src;
    Fill(src, FromText("0123456789", 10));
    src.ReadPos = 6;
    CMemoryStream dst;
    dst.WriteStr("ab");
    // From position 6 only four bytes remain, so a request for 100 is cut to 4 and still counts as
    // success.
    EXPECT_TRUE(dst.AppendFrom(src, 100));  // only what remains
    // The literal is split because "\06" would be read as a single octal escape.
    EXPECT_EQ(Content(dst), FromText("ab\0" "6789", 7));
    EXPECT_EQ(src.ReadPos, 10);
    EXPECT_TRUE(dst.AppendFrom(src, 5));  // nothing remains
    EXPECT_EQ(dst.GetSize(), 7u);
    // A read position beyond the end means nothing to copy. That is not an error, and the position
    // is not corrected.
    src.ReadPos = 50;
    EXPECT_TRUE(dst.Append(src));
    EXPECT_EQ(src.ReadPos, 50);
    EXPECT_EQ(dst.GetSize(), 7u);

    // A stream appended to itself, while its content moves.
    CMemoryStream self;
    Bytes pattern(64);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 3);
    Fill(self, pattern);
    // Starting at 1 appends 63 bytes to the 64 present. If growing moves the block, the source
    // bytes must be found at their new address.
    self.ReadPos = 1;
    EXPECT_TRUE(self.Append(self));
    Bytes twice = pattern;
    twice.insert(twice.end(), pattern.begin() + 1, pattern.end());
    EXPECT_EQ(Content(self), twice);

    // Assignment copies the flag, the content and both positions.
    CMemoryStream a;
    a.WriteStr("xyz");
    a.ReadPos = 2;
    // Set after writing, so the stream has both content and the flag, and the copy must carry over
    // both.
    a.CountOnly = true;
    CMemoryStream b;
    b.WriteInt(5);
    b = a;
    EXPECT_TRUE(b.CountOnly);
    EXPECT_EQ(b.ReadPos, 2);
    EXPECT_EQ(b.WritePos, 4);
    EXPECT_EQ(Content(b), Content(a));
    // Different addresses show that each stream owns its own block.
    EXPECT_NE(b.GetData(), a.GetData());
    CMemoryStream c(a);
    EXPECT_EQ(Content(c), FromText("xyz", 4));
}

// A stream appending its own bytes over themselves, inside the room it
// already has, takes them as they were before the write.
TEST(StreamCopy, AppendFromItselfOverlapping)
{
    CMemoryStream s;
    Fill(s, FromText("abcdef", 6));
    s.ReadPos = 0;
    s.WritePos = 2;
    EXPECT_TRUE(s.AppendFrom(s, 4));
    // Bytes 0 to 3 land on 2 to 5. Copying forward one byte at a time would read bytes it had just
    // overwritten and give "ababab".
    EXPECT_EQ(Content(s), FromText("ababcd", 6));
    EXPECT_EQ(s.ReadPos, 4);
    EXPECT_EQ(s.WritePos, 6);

    // Backwards: the source lies after the write position.
    s.ReadPos = 1;
    s.WritePos = 0;
    EXPECT_TRUE(s.AppendFrom(s, 5));
    // Five bytes from position 1, "babcd", move to the front, and the old last "d" stays.
    EXPECT_EQ(Content(s), FromText("babcdd", 6));
}

TEST(StreamMemory, ExhaustedMemoryRaisesAndKeepsTheContent)
{
    CMemoryStream s;
    s.WriteStr("keep");
    s.SetSize(3000);
    CacheFlush();
    // This switch must be turned off again before the test ends. The checks in between use EXPECT,
    // which does not return early and so cannot skip that call.
    MemSetHeapFailureForTest(true);
    const char* expected = "No hay memoria suficiente para ejecutar la operación\r\n\r\nEl programa de cerrará.";
    try {
        // Growth that memory cannot satisfy raises an exception, whereas an impossible position is
        // answered with false.
        s.SetWritePos(200000);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, expected);
    }
    Bytes big(100000, 1);
    EXPECT_THROW(s.Write(big.data(), big.size()), Exception);
    MemSetHeapFailureForTest(false);
    // Both failed attempts must leave the size, position and bytes as they were.
    EXPECT_EQ(s.GetSize(), 3000u);
    EXPECT_EQ(s.WritePos, 5);
    EXPECT_EQ(s.Compare("keep", 4), 0);
}

TEST(StreamFiles, SaveLoadAndFailures)
{
    std::string dir = TempDir("files");
    AnsiString path = AnsiString(dir + "/data.bin");
    CMemoryStream s;
    s.WriteStr("GBD ").WriteDouble(3.5);
    ASSERT_TRUE(s.SaveToFile(path));

    CMemoryStream old;
    old.WriteStr("previous");
    old.ReadPos = 3;
    old.WritePos = 2;
    // Loading replaces the content and sets both positions to 0. The write position is therefore
    // not at the end, and a write right after loading would overwrite the start.
    ASSERT_TRUE(old.LoadFromFile(path));
    EXPECT_EQ(Content(old), Content(s));
    EXPECT_EQ(old.ReadPos, 0);
    EXPECT_EQ(old.WritePos, 0);

    // Replacing keeps no temporary file beside the target.
    s.WriteInt(1);
    ASSERT_TRUE(s.SaveToFile(path));
    // Counts the folder's entries: after two saves only the target may be there. Its 17 bytes are
    // 5 for the tag, 8 for the double and 4 for the integer.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(std::filesystem::file_size(dir + "/data.bin"), 17u);

    // Failures answer false and never raise.
    EXPECT_FALSE(s.SaveToFile(AnsiString(dir + "/missing/folder/x.bin")));
    EXPECT_FALSE(s.SaveToFile(AnsiString(dir)));  // a folder
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    CMemoryStream empty;
    ASSERT_TRUE(empty.SaveToFile(AnsiString(dir + "/empty.bin")));
    EXPECT_EQ(std::filesystem::file_size(dir + "/empty.bin"), 0u);

    old.ReadPos = 4;
    EXPECT_FALSE(old.LoadFromFile(AnsiString(dir + "/nothing.bin")));
    // A failed load still resets the read position although the old 13 bytes remain.
    EXPECT_EQ(old.ReadPos, 0);
    EXPECT_EQ(old.GetSize(), 13u);  // the content stays
    EXPECT_FALSE(old.LoadFromFile(AnsiString(dir)));
    EXPECT_TRUE(old.LoadFromFile(AnsiString(dir + "/empty.bin")));
    EXPECT_EQ(old.GetSize(), 0u);
}

TEST(StreamResources, EmbeddedResourceBecomesTheContent)
{
    CMemoryStream s;
    s.WriteStr("old");
    s.ReadPos = 2;
    ASSERT_TRUE(s.LoadFromResource("SELFTEST", RT_RCDATA));
    const char expect[] = "Tellurion resource table check\r\n";
    // The literal's own NUL is not part of the resource, hence the size less one.
    EXPECT_EQ(Content(s), FromText(expect, sizeof expect - 1));
    EXPECT_EQ(s.ReadPos, 0);
    EXPECT_EQ(s.WritePos, 0);

    EXPECT_FALSE(s.LoadFromResource("NO_SUCH_RESOURCE", RT_RCDATA));
    // The name exists, but under another type, so both must match. The content loaded before
    // survives either failure.
    EXPECT_FALSE(s.LoadFromResource("SELFTEST", "STRING"));
    EXPECT_EQ(s.GetSize(), sizeof expect - 1);
}

namespace {

// Gives the bytes of a text in order and counts its pulls; it can be told to
// fail once a given number of bytes went out.
class TextSource : public CStreamSource {
public:
    explicit TextSource(std::string text, size_t failAt = SIZE_MAX) : text_(std::move(text)), failAt_(failAt) {}
    bool Pull(uint8_t* dst, size_t n) override
    {
        // Counts each request, including those that fail.
        ++pulls;
        // A pull is all or nothing: one that would cross the limit delivers no bytes, so fewer
        // than failAt_ may have gone out when it fails. Asking beyond the text also fails, so a
        // stream may not request more than remains.
        if (at_ + n > text_.size() || at_ + n > failAt_) return false;
        std::memcpy(dst, text_.data() + at_, n);
        at_ += n;
        return true;
    }
    int pulls = 0;
    size_t Given() const { return at_; }

private:
    std::string text_;
    size_t failAt_;
    size_t at_ = 0;
};

std::string Patterned(size_t n)
{
    std::string s(n, '\0');
    // Produces letters only, so a text ends just where a test places a NUL. The i / 251 term
    // breaks the plain repetition every 26 letters, so misplaced data shows up.
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

} // namespace

// Content that arrives on demand: readers pull only what they reach, a text
// longer than one pull is found across pulls, bytes read through go straight
// to the caller, and emptying the stream pulls nothing more.
TEST(StreamSource, ReadersPullWhatTheyReach)
{
    std::string text = "DGMT";
    text += '\0';
    text += Patterned(200000);  // one text across several pulls
    text += '\0';
    const size_t block = text.size();
    text += Patterned(3u << 20);  // a block read through
    text += "tail";
    // Declared before the stream, so it is destroyed after it. The stream is given only a pointer
    // and pulls from this object later.
    TextSource src(text);
    CMemoryStream ms;
    ASSERT_TRUE(ms.AttachSource(&src, uint32_t(text.size())));
    // The announced size counts at once, although no byte has been pulled yet.
    EXPECT_EQ(ms.GetSize(), text.size());
    EXPECT_EQ(src.pulls, 0);
    EXPECT_EQ(ms.Compare("DGMT", 4), 0);
    EXPECT_EQ(src.pulls, 1);
    ms.ReadPos = 5;
    AnsiString s;
    ASSERT_TRUE(ms.ReadString(s));
    EXPECT_EQ(size_t(s.Length()), 200000u);
    EXPECT_TRUE(std::string(s.c_str()) == text.substr(5, 200000));
    // The tag, the long text and their two NULs make 200006 bytes, the position at which the large
    // block begins.
    ASSERT_EQ(ms.ReadPos, int32_t(block));

    std::string through(3u << 20, '\0');
    const size_t before = src.Given();
    ASSERT_TRUE(ms.ReadThrough(through.data(), through.size()));
    EXPECT_TRUE(through == text.substr(block, through.size()));
    // An exact match shows that nothing past the request was pulled, so the last four bytes are
    // still with the source.
    EXPECT_EQ(src.Given(), block + through.size());
    // Earlier pulls may have brought the start of the block into the stream already. The margin
    // allows for up to 70000 such bytes.
    EXPECT_GT(src.Given() - before, through.size() - 70000);  // most came straight
    char tail[4];
    ASSERT_TRUE(ms.Read(tail, 4));
    EXPECT_EQ(std::string(tail, 4), "tail");
    EXPECT_FALSE(ms.Read(tail, 1));
    // True because the whole content arrived; after a failed source the same call answers false.
    EXPECT_TRUE(ms.DetachSource());
    EXPECT_FALSE(ms.HasSource());

    // Emptied early, the stream asks nothing more.
    TextSource lazy(text);
    CMemoryStream other;
    ASSERT_TRUE(other.AttachSource(&lazy, uint32_t(text.size())));
    ASSERT_TRUE(other.ReadString(s));
    const int pulls = lazy.pulls;
    // Dropping the content also lets go of the source, so the bytes not yet pulled are never
    // requested.
    other.SetSize(0);
    EXPECT_EQ(lazy.pulls, pulls);
    EXPECT_EQ(other.GetSize(), 0u);
    EXPECT_FALSE(other.HasSource());
}

// A failing source: reads past the bytes that came fail and leave the read
// position; writing, copying or GetData first pull the rest.
TEST(StreamSource, FailuresAndChangesOfTheContent)
{
    const std::string text = Patterned(300000);
    {
        // The source stops short of 100000 bytes out of 300000. The first read of 90000 fits,
        // while the next would need up to 180000.
        TextSource src(text, 100000);
        CMemoryStream ms;
        ASSERT_TRUE(ms.AttachSource(&src, uint32_t(text.size())));
        std::string buf(90000, '\0');
        ASSERT_TRUE(ms.Read(buf.data(), buf.size()));
        EXPECT_FALSE(ms.ReadThrough(buf.data(), buf.size()));
        EXPECT_EQ(ms.ReadPos, 90000);
        EXPECT_TRUE(ms.SourceFailed());
        // A shorter read fails too, since 90000 + 20000 still passes the limit.
        EXPECT_FALSE(ms.Read(buf.data(), 20000));
        EXPECT_NE(ms.Compare("x", 1), 0);
        AnsiString s;
        EXPECT_FALSE(ms.ReadString(s));
        EXPECT_FALSE(ms.DetachSource());
    }
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE(change);
        TextSource src(text);
        CMemoryStream ms;
        ASSERT_TRUE(ms.AttachSource(&src, uint32_t(text.size())));
        char c;
        // One byte is read first, so each of the three changes meets a content that has arrived
        // only in part.
        ASSERT_TRUE(ms.Read(&c, 1));
        std::string now;
        if (change == 0) {
            // The write position is moved to the announced end, so the "!" must land behind the
            // full text and not behind the bytes pulled so far.
            ms.WritePos = int32_t(text.size());
            ASSERT_TRUE(ms.Write("!", 1));
            now = std::string(reinterpret_cast<const char*>(ms.GetData()), ms.GetSize());
            EXPECT_TRUE(now == text + "!");
        } else if (change == 1) {
            // The copy must own the complete text, which means the original has to be filled
            // before its bytes are duplicated.
            CMemoryStream copy(ms);
            now = std::string(reinterpret_cast<const char*>(copy.GetData()), copy.GetSize());
            EXPECT_TRUE(now == text);
        } else {
            now = std::string(reinterpret_cast<const char*>(ms.GetData()), ms.GetSize());
            EXPECT_TRUE(now == text);
        }
        // Whichever way was taken, the source has handed out each of its bytes once and no more.
        EXPECT_EQ(src.Given(), text.size());
    }
}
