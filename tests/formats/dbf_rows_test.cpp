// The in-place field writers the row writer uses for every row (the number
// shortcut, text copies), and the row writer's blocks when the file refuses
// them or the table is edited between its rows.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "MonTestUtil.h"
#include "formats/Dbf.h"
#include "formats/DbfBytes.h"
#include "formats/DbfNumber.h"
#include "common/XorShift.h"

using namespace fmt_test;

namespace {

// The field's bytes between guard bytes, so that a write outside the field
// shows.
struct Guarded {
    static constexpr size_t kGuard = 8;
    std::vector<uint8_t> bytes;
    explicit Guarded(uint32_t width) : bytes(width + 2 * kGuard, 'X') {}
    uint8_t* Field() { return bytes.data() + kGuard; }
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

void AddSeedingColumns(CDBF& t)
{
    ASSERT_FALSE(t.AddField("Densidad", CDBF::kNumber, 3, 0).IsNull());
    ASSERT_FALSE(t.AddField("Velocidad", CDBF::kNumber, 5, 1).IsNull());
    ASSERT_FALSE(t.AddField("Hora", CDBF::kChar, 8, 0).IsNull());
    ASSERT_FALSE(t.AddField("Fecha", CDBF::kChar, 10, 0).IsNull());
}

std::string Text(const CDBF& t, uint32_t i)
{
    char buf[300];
    int n = t.GetField(i).GetText(buf, sizeof buf);
    return std::string(buf, size_t(n));
}

}  // namespace

// The shortcut for short right-aligned numbers writes exactly the bytes of
// the general path: edge values, halves and their neighbours (where double
// arithmetic could round the other way), texts exactly as wide as the field
// and one wider, the limit of the scaled magnitude, and many random values.
TEST(DbfNumber, ShortcutWritesTheBytesOfTheGeneralPath)
{
    CommaLocale comma;
    std::vector<double> values = {0.0, -0.0, 1, -1, 9, 10, 99, 100, 999, 1000, -9, -10, -99, -100, 0.5, 1.5, 2.5,
        -0.5, -2.5, 0.05, 0.15, 0.25, 0.35, 0.45, 0.95, 9.95, 99.95, 999.95, -999.95, 1.005, 2.675, 0.125, 0.375,
        0.0005, 0.0015, -0.0004, -0.04, 6.2, 6.0 + 29 * 0.1, 0.1 + 0.2, 0.49999999999999994, 123.456, 4294967.295,
        4294967.2955, 429496729.5, 4294967294.0, 4294967294.5, 4294967295.0, 4294967296.0, 1e10, -1e10, 1e300,
        DBL_MIN, 5e-324, -5e-324, DBL_MAX, NAN, -NAN, INFINITY, -INFINITY};
    // Halves at every scale the shortcut takes, and the doubles next to them.
    for (double scale : {1.0, 0.1, 0.01, 0.001}) {
        for (double k : {0.0, 1.0, 2.0, 7.0, 40.0, 99.0, 999.0, 12345.0, 4294967.0}) {
            const double half = (k + 0.5) * scale;
            for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)}) {
                values.push_back(v);
                values.push_back(-v);
            }
        }
    }
    XorShift64 next(0x2545F4914F6CDD1Du);
    for (int i = 0; i < 2000; ++i) {
        // Decimal-looking values of a few digits, and any fraction.
        const double scale = std::pow(10.0, double(next() % 5));
        values.push_back(double(int64_t(next() % 2000001) - 1000000) / scale);
        values.push_back(std::ldexp(double(next() >> 11), -int(next() % 60)) * (next() & 1 ? -1 : 1));
    }

    const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 8, 9, 15, 16, 17, 32, 33};
    size_t shortcuts = 0, failures = 0;
    for (uint32_t width : widths) {
        for (uint32_t decimals = 0; decimals <= 4 && decimals < width; ++decimals) {
            for (double v : values) {
                Guarded general(width), fast(width), shortcut(width);
                dbf::FormatNumberGeneral(general.Field(), width, decimals, v, false);
                dbf::FormatNumber(fast.Field(), width, decimals, v, false);
                if (dbf::detail::FormatShort(shortcut.Field(), width, decimals, v)) {
                    ++shortcuts;
                    if (shortcut.Text() != general.Text() && ++failures <= 10)
                        ADD_FAILURE() << v << " in " << width << "." << decimals << ": shortcut \"" << shortcut.Text()
                                      << "\", general \"" << general.Text() << "\"";
                }
                if (fast.Text() != general.Text() && ++failures <= 10)
                    ADD_FAILURE() << v << " in " << width << "." << decimals << ": \"" << fast.Text()
                                  << "\", general \"" << general.Text() << "\"";
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    // Most values here are short: the shortcut was taken, not bypassed.
    EXPECT_GT(shortcuts, values.size() * std::size(widths) * 2);
}

// Which values the shortcut takes, and the bytes it writes for them; values
// it leaves to the general path answer false and write nothing.
TEST(DbfNumber, ShortcutTakesShortValuesOnly)
{
    const struct {
        double v;
        uint32_t width, decimals;
        const char* want;  // null: left to the general path
    } cases[] = {
        {40, 3, 0, " 40"},
        {6.2, 5, 1, "  6.2"},
        {0.0, 5, 1, "  0.0"},
        {-0.0, 5, 1, " -0.0"},
        {-0.04, 5, 1, " -0.0"},
        {999.94, 5, 1, "999.9"},
        {999.95, 5, 1, nullptr},       // 9999.5 after scaling: a half in double arithmetic
        {99.94, 5, 1, " 99.9"},
        {-99.94, 5, 1, "-99.9"},
        {-999.9, 5, 1, "*****"},
        {1000, 3, 0, "***"},
        {4294967294.0, 10, 0, "4294967294"},
        {4294967294.0, 9, 0, "*********"},
        {0.999, 3, 2, "***"},          // 1.00
        {0.994, 4, 2, "0.99"},
        {12.3456, 8, 3, "  12.346"},
        {0.25, 3, 1, nullptr},         // an exact half: rounds to even the general way
        {4294967295.0, 12, 0, nullptr},
        {1.5, 8, 4, nullptr},          // more decimals
        {NAN, 5, 1, nullptr},
        {INFINITY, 5, 1, nullptr},
    };
    for (const auto& c : cases) {
        Guarded g(c.width);
        const bool taken = dbf::detail::FormatShort(g.Field(), c.width, c.decimals, c.v);
        const std::string field = g.Text().substr(Guarded::kGuard, c.width);
        if (!c.want) {
            EXPECT_FALSE(taken) << c.v;
            EXPECT_EQ(field, std::string(c.width, 'X')) << c.v;
        } else {
            EXPECT_TRUE(taken) << c.v;
            EXPECT_EQ(field, c.want) << c.v << " in " << c.width << "." << c.decimals;
        }
        EXPECT_EQ(g.Text().substr(0, Guarded::kGuard) + g.Text().substr(Guarded::kGuard + c.width),
                  std::string(2 * Guarded::kGuard, 'X'))
            << c.v;
    }
}

// Texts into C fields: every text length around every field length, cut at
// the field's length or at the text's end, blank-filled, cp1252 bytes kept,
// nothing written outside the field.
TEST(DbfBytes, PutTextCutsAndFills)
{
    const std::string source = "\xD1" "and\xFA 05/03/2024 \x80 largo";
    size_t failures = 0;
    for (uint32_t length = 1; length <= 13; ++length) {
        for (size_t n = 0; n <= 15; ++n) {
            const std::string text = source.substr(0, n);
            std::string want = text.substr(0, length);
            want += std::string(length - want.size(), ' ');
            Guarded g(length);
            dbf::PutText(g.Field(), length, text.c_str());
            const std::string all = g.Text();
            if (all != std::string(Guarded::kGuard, 'X') + want + std::string(Guarded::kGuard, 'X') && ++failures <= 5)
                ADD_FAILURE() << "text of " << n << " in " << length << ": \"" << all << "\"";
        }
    }
    // A NUL inside the text ends it, as in the field handles.
    Guarded g(6);
    dbf::PutText(g.Field(), 6, "ab\0cd");
    EXPECT_EQ(g.Text().substr(Guarded::kGuard, 6), "ab    ");
    EXPECT_EQ(failures, 0u);
}

// A block of rows that the file refuses: the failure is answered by the
// writer (at the NewRow that writes the block, or at Flush) and by Close,
// and the target file stays as it was. Rows still held when the table is
// closed fail the close the same way.
TEST(DbfRows, RefusedBlocksAreReportedAndTheTargetKept)
{
    const std::string dir = ScratchDir("dbf_rows_refused");
    const std::string path = dir + "/siembra.dbf";
    const std::string old = "the table before";
    for (uint32_t rowCount : {200000u, 1000u}) {
        WriteFile(path, old);
        bool newRowsOk = true, flushed = true, closed = true;
        {
            CDBF t;
            ASSERT_TRUE(t.Create(path.c_str()));
            AddSeedingColumns(t);
            CDBF::RowWriter rows(t, {t.GetField(0), t.GetField(1), t.GetField(2), t.GetField(3)});
            ASSERT_TRUE(rows.IsValid());
            // Room for the header and a few rows, not for a block of rows.
            mon_test::FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.Ok());
            for (uint32_t i = 0; i < rowCount && newRowsOk; ++i) {
                newRowsOk = rows.NewRow();
                if (newRowsOk) {
                    ASSERT_TRUE(rows.SetNumber(0, i % 100) && rows.SetNumber(1, 6.5) && rows.SetText(2, "12:00:00") &&
                                rows.SetText(3, "05/03/2024"));
                }
            }
            flushed = rows.Flush();
            closed = t.Close();
        }
        // Rows that fill a block fail at the NewRow or Flush that writes
        // them; fewer may wait in the file's buffer until the close.
        if (rowCount > 100000) {
            EXPECT_FALSE(newRowsOk && flushed);
        }
        EXPECT_FALSE(closed) << rowCount << " rows";
        EXPECT_EQ(ReadFile(path), old) << rowCount << " rows";
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"siembra.dbf"}) << rowCount << " rows";
    }
}

// Writer rows around flushes and handle edits: rows read back while the
// writer goes on, a record edited between its rows, a flush in the middle of
// a block, and the writer's next row after each.
TEST(DbfRows, WriterRowsMixWithFlushesAndEdits)
{
    const std::string dir = ScratchDir("dbf_rows_mixed");
    const std::string path = dir + "/mixed.dbf";
    const uint32_t kRows = 120000;  // a few blocks of rows
    auto density = [](uint32_t i) { return double(40 + i % 50); };
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        AddSeedingColumns(t);
        CDBF::RowWriter rows(t, {t.GetField(0), t.GetField(2)});
        for (uint32_t i = 0; i < kRows; ++i) {
            ASSERT_TRUE(rows.NewRow() && rows.SetNumber(0, density(i)) && rows.SetText(1, "10:00:00"));
            if (i % 25000 == 7) {
                ASSERT_TRUE(rows.Flush());
            }
            if (i % 40000 == 123) {
                // Back to an earlier row: it reads as written, takes an edit,
                // and the writer starts its next row after the last one.
                const uint32_t back = i / 2;
                ASSERT_TRUE(t.GoTo(back));
                EXPECT_EQ(t.GetField(0).GetNumber(), density(back));
                EXPECT_EQ(Text(t, 2), "10:00:00");
                ASSERT_TRUE(t.GetField(3).SetText("editada"));
                EXPECT_FALSE(rows.SetText(1, "x"));  // no row started since
            }
        }
        EXPECT_EQ(t.GetRecordCount(), kRows);
        ASSERT_TRUE(rows.Flush());
        ASSERT_TRUE(t.Close());
    }
    CDBF t;
    ASSERT_TRUE(t.Open(path.c_str(), true));
    ASSERT_EQ(t.GetRecordCount(), kRows);
    for (uint32_t i = 0; i < kRows; i += 997) {
        ASSERT_TRUE(t.GoTo(i));
        EXPECT_EQ(t.GetField(0).GetNumber(), density(i)) << i;
        EXPECT_EQ(t.GetField(1).GetNumber(), 0.0) << i;
        EXPECT_EQ(Text(t, 2), "10:00:00") << i;
    }
    for (uint32_t i : {123u, 40123u, 80123u}) {
        ASSERT_TRUE(t.GoTo(i / 2));
        EXPECT_EQ(Text(t, 3), "editada   ") << i;
    }
    ASSERT_TRUE(t.GoTo(kRows - 1));
    EXPECT_EQ(Text(t, 3), "          ");
    const std::string b = ReadFile(path);
    ASSERT_EQ(b.size(), size_t(33 + 4 * 32 + 27 * kRows + 1));
    EXPECT_EQ(b.back(), '\x1A');
}
