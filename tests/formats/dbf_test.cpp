/*
 * Checks the dBASE table class from both sides: tables it creates or edits are compared byte by
 * byte with expected files, and tables built by hand or by the shapelib and GDAL tools are opened
 * and read through it. A table goes through a fixed order of calls: Create, AddField for the
 * columns, AppendRecord and field setters for each row, then Close, after which the file is read
 * back raw. Field handles act on the table's current record, so GoTo and AppendRecord decide which
 * row a setter or getter touches. MakeTable supplies the foreign and damaged files, FixedDate pins
 * the date stamped in the header, and NumberField gives the expected bytes of number columns. The
 * last test runs the same rows through handles and through the row writer and requires identical
 * files.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/Dbf.h"
#include "foundation/Refusal.h"
#include "platform/win/Clock.h"
#include "common/XorShift.h"

using namespace fmt_test;

namespace {

// One column as MakeTable writes it. Nothing is validated here, so a test can describe columns
// that AddField would refuse, such as a lower-case type letter or a memo column.
struct Desc {
    std::string name;  // raw 11 bytes at most, padded with NUL
    char type;
    uint8_t length;
    uint8_t decimals;
};

// A table file as other programs write it: header, descriptors, 0x0D, the
// records (each with its deletion byte) and 0x1A.
std::string MakeTable(uint8_t version, const std::vector<Desc>& fields, const std::vector<std::string>& records,
                      int recordLengthAdjust = 0)
{
    // The count starts at 1 for the deletion byte that leads each record. Columns of 5 and 3 bytes
    // therefore give a record length of 9.
    uint16_t recordLength = 1;
    for (const Desc& d : fields)
        recordLength = uint16_t(recordLength + d.length);
    // The adjustment changes just the length stated in the header; the records stay as passed.
    // With 1, a single 4-byte column states 6 where its fields and deletion byte add up to 5.
    recordLength = uint16_t(recordLength + recordLengthAdjust);
    // 32 bytes of file header, 32 for each descriptor and one for the 0x0D that ends them: two
    // columns give 97, the offset of the first record.
    uint16_t headerLength = uint16_t(33 + 32 * fields.size());
    std::string b(32, '\0');
    b[0] = char(version);
    // The date is held as years since 1900, month and day, so these three bytes say 2 January
    // 2024. It differs from the day FixedDate sets, which lets the editing tests see that a
    // changed table gets a new stamp.
    b[1] = 124;
    b[2] = 1;
    b[3] = 2;
    uint32_t n = uint32_t(records.size());
    // The numbers are copied in the machine's own byte order, which matches the little-endian file
    // format on a little-endian host.
    std::memcpy(&b[4], &n, 4);
    std::memcpy(&b[8], &headerLength, 2);
    std::memcpy(&b[10], &recordLength, 2);
    for (const Desc& d : fields) {
        std::string desc(32, '\0');
        // Replacing exactly as many bytes as the name has keeps the descriptor at 32 bytes and
        // leaves NULs behind a short name. A name above 11 bytes would run into the type at byte
        // 11 and the bytes after it.
        desc.replace(0, d.name.size(), d.name);
        desc[11] = d.type;
        desc[16] = char(d.length);
        desc[17] = char(d.decimals);
        b += desc;
    }
    b += '\x0D';
    for (const std::string& r : records)
        b += r;
    b += '\x1A';
    return b;
}

// Text of a column in the current record, trailing blanks included. The buffer has room for the
// longest column, 255 bytes, and its NUL; a getter that answers 0 gives an empty string.
std::string Field(const CDBF& t, uint32_t i)
{
    char buf[300];
    int n = t.GetField(i).GetText(buf, sizeof buf);
    return std::string(buf, size_t(n));
}

// The four columns of the seeding-map export.
void AddSeedingColumns(CDBF& t)
{
    // The widths 3, 5, 8 and 10 add up to 26, so a record takes 27 bytes with its deletion byte
    // and the header 33 + 4 * 32 = 161. The offsets and sizes in the tests below rest on these
    // numbers. A failed assertion here leaves just this helper, and the calling test goes on.
    ASSERT_FALSE(t.AddField("Densidad", CDBF::kNumber, 3, 0).IsNull());
    ASSERT_FALSE(t.AddField("Velocidad", CDBF::kNumber, 5, 1).IsNull());
    ASSERT_FALSE(t.AddField("Hora", CDBF::kChar, 8, 0).IsNull());
    ASSERT_FALSE(t.AddField("Fecha", CDBF::kChar, 10, 0).IsNull());
}

// Holds the local time at 5 March 2024 while it lives, so header dates and whole-file comparisons
// do not depend on the day of the run. It must be declared before the table is written.
class FixedDate {
public:
    FixedDate()
    {
        SYSTEMTIME st {};
        st.wYear = 2024;
        st.wMonth = 3;
        st.wDay = 5;
        m_clock.SetLocalTime(st);
    }

private:
    TManualClock m_clock;
    // Built from m_clock, so it has to be declared after it: members are constructed in this order
    // and destroyed in reverse, which ends the scope while the clock still exists.
    TClockScope m_scope {m_clock};
};

}  // namespace

TEST(Dbf, CreatedTableLayout)
{
    FixedDate date;
    std::string dir = ScratchDir("dbf_layout");
    std::string path = dir + "/t.dbf";
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        AddSeedingColumns(t);
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    // Header of 161 bytes, one record of 27 and the closing 0x1A.
    ASSERT_EQ(b.size(), 161u + 27u + 1u);
    // Version 3, then the fixed date: 0x7C is 124, which is 2024 - 1900, followed by month 3 and
    // day 5.
    EXPECT_EQ(b.substr(0, 4), std::string("\x03\x7C\x03\x05", 4));
    EXPECT_EQ(LE32(b, 4), 1);
    EXPECT_EQ(LE16(b, 8), 161);
    EXPECT_EQ(LE16(b, 10), 27);
    EXPECT_EQ(b.substr(12, 20), std::string(20, '\0'));
    const struct {
        const char* name;
        char type;
        uint8_t length, decimals;
    } want[] = {{"DENSIDAD   ", 'N', 3, 0}, {"VELOCIDAD  ", 'N', 5, 1}, {"HORA       ", 'C', 8, 0},
                {"FECHA      ", 'C', 10, 0}};
    for (int i = 0; i < 4; ++i) {
        std::string d = b.substr(32 + 32 * size_t(i), 32);
        // Names come out in upper case and padded with blanks to the full 11 bytes, with no NUL,
        // although they were added in mixed case.
        EXPECT_EQ(d.substr(0, 11), want[i].name);
        EXPECT_EQ(d[11], want[i].type);
        EXPECT_EQ(uint8_t(d[16]), want[i].length);
        EXPECT_EQ(uint8_t(d[17]), want[i].decimals);
        // Bytes 12 to 15 and 18 to 31 are 4 + 14 = 18 bytes of the descriptor that must stay zero.
        EXPECT_EQ(d.substr(12, 4) + d.substr(18), std::string(18, '\0'));
    }
    EXPECT_EQ(b[160], '\x0D');
    // An appended record that nobody fills already holds valid values: a blank deletion byte, "
    // 0" and "  0.0" for the numbers, and 8 + 10 blanks for the texts. Taking the rest of the file
    // also shows that nothing follows the 0x1A.
    EXPECT_EQ(b.substr(161), std::string("   0  0.0") + std::string(18, ' ') + "\x1A");
}

// Values as the export writes them, under a comma-decimal locale: numbers too
// wide for their field become asterisks and never spill into the next field.
// The GIS tools read the table with the right types and values.
TEST(Dbf, ValuesReadByRealTools)
{
    CommaLocale comma;
    std::string dir = ScratchDir("dbf_tools");
    std::string path = dir + "/siembra.dbf";
    // Each row carries its expected 26 bytes. 7.96 rounds to "  8.0"; 1000 needs four characters
    // in a column of three and -9999 becomes "-9999.0", seven in a column of five, so both turn
    // into asterisks, as does NaN. Texts are cut at 8 and 10 bytes or filled with blanks.
    const struct {
        double density, speed;
        const char* time;
        const char* date;
        const char* record;
    } rows[] = {
        {12, 12.34, "08:15:00", "05/03/2024", " 12 12.3" "08:15:00" "05/03/2024"},
        {1000, 7.96, "23:59:59", "31/12/2023", "***  8.0" "23:59:59" "31/12/2023"},
        {-5, -9999, "00:00:00x", "01/01/2000 extra", " -5*****" "00:00:00" "01/01/2000"},
        {3, NAN, "1", "", "  3*****" "1       " "          "},
    };
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        AddSeedingColumns(t);
        for (const auto& r : rows) {
            ASSERT_TRUE(t.AppendRecord());
            // The texts go in before the numbers on purpose of the check: if "-9999.0" ran past
            // its five bytes, it would damage the time already stored next to it, whereas the
            // opposite order would cover the damage up.
            EXPECT_TRUE(t.GetField(2).SetText(r.time));
            EXPECT_TRUE(t.GetField(3).SetText(r.date));
            EXPECT_TRUE(t.GetField(0).SetNumber(r.density));
            EXPECT_TRUE(t.GetField(1).SetNumber(r.speed));
        }
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(b.substr(161 + 27 * i + 1, 26), rows[i].record) << i;

    std::string out;
    ASSERT_EQ(RunTool({"ogrinfo", "-ro", "-al", "-so", path}, &out), 0) << out;
    for (const char* line : {"Feature Count: 4", "DENSIDAD: Integer (3.0)", "VELOCIDAD: Real (5.1)",
                             "HORA: String (8.0)", "FECHA: String (10.0)"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    ASSERT_EQ(RunTool({"dbfdump", path}, &out), 0) << out;
    for (const char* text : {"DENSIDAD VELOCIDAD HORA     FECHA", "12.3     08:15:00 05/03/2024",
                             "8.0     23:59:59 31/12/2023"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;

    // And back through our reader.
    CDBF t;
    ASSERT_TRUE(t.Open(path.c_str(), true));
    ASSERT_EQ(t.GetRecordCount(), 4u);
    // Open leaves record 0 current, so values can be read without a GoTo first.
    EXPECT_EQ(t.GetField(0).GetNumber(), 12);
    // The file holds what fitted the column, so 12.34 comes back as 12.3.
    EXPECT_DOUBLE_EQ(t.GetField(1).GetNumber(), 12.3);
    EXPECT_EQ(Field(t, 3), "05/03/2024");
    ASSERT_TRUE(t.GoTo(2));
    EXPECT_EQ(t.GetField(0).GetNumber(), -5);
}

TEST(Dbf, AddFieldRefusals)
{
    std::string dir = ScratchDir("dbf_addfield");
    CDBF t;
    ASSERT_TRUE(t.Create((dir + "/t.dbf").c_str()));
    // Each row breaks one rule: no length, decimals not below the length, a name that is blank at
    // the start, empty or null, kinds that cannot be created, a kind number that is not accepted,
    // and a length of 256, which does not fit the descriptor's single length byte.
    const struct {
        const char* name;
        uint32_t kind, length, decimals;
    } refused[] = {
        {"A", CDBF::kChar, 0, 0},      {"A", CDBF::kNumber, 3, 3},  {" A", CDBF::kChar, 5, 0},
        {"", CDBF::kChar, 5, 0},       {nullptr, CDBF::kChar, 5, 0}, {"F", CDBF::kFloat, 8, 2},
        {"B", CDBF::kBinary, 8, 0},    {"I", CDBF::kInteger, 4, 0}, {"X", 11, 4, 0},
        {"U", CDBF::kUnknown, 4, 0},   {"LARGO", CDBF::kChar, 256, 0},
    };
    for (const auto& r : refused)
        EXPECT_TRUE(t.AddField(r.name, r.kind, r.length, r.decimals).IsNull()) << (r.name ? r.name : "null");
    // A logical column has length 1 whatever length is asked for; the 5 is ignored, not refused.
    CDBF::Field l = t.AddField("logico", CDBF::kLogical, 5, 0);
    EXPECT_EQ(l.GetLength(), 1);
    EXPECT_EQ(l.GetName(), "LOGICO");
    // A long name is cut to the 11 bytes a descriptor holds, not refused.
    CDBF::Field longName = t.AddField("abcdefghijklmn", CDBF::kChar, 4, 0);
    EXPECT_EQ(longName.GetName(), "ABCDEFGHIJK");
    ASSERT_TRUE(t.AppendRecord());
    // The columns are fixed once a record exists, since another one would change the length of
    // rows already appended. The count of 2 below also shows that none of the refused calls left a
    // column behind.
    EXPECT_TRUE(t.AddField("TARDE", CDBF::kChar, 4, 0).IsNull());
    EXPECT_EQ(t.GetFieldCount(), 2u);
}

TEST(Dbf, OpenDecodesForeignTables)
{
    std::string dir = ScratchDir("dbf_open");
    std::string path = dir + "/f.dbf";
    // First record deleted; names in lower case with trailing blanks.
    WriteFile(path, MakeTable(0x30,
                              {{"nombre   ", 'c', 10, 0},
                               {"dosis", 'N', 6, 2},
                               {"ok", 'L', 1, 0},
                               {"dia", 'D', 8, 0},
                               {"entero", 'I', 4, 0},
                               {"real", 'O', 8, 0},
                               {"corto", 'V', 2, 0},
                               {"memo", 'M', 10, 0}},
                              {std::string("*") + "Lote A    " + "   1,5" + "s" + "20240305" +
                                   std::string("\x07\x00\x00\x00", 4) +
                                   std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8) + std::string("\xFE\xFF", 2) +
                                   "0000000001",
                               std::string(" ") + "Lote B    " + " -2.25" + "?" + "20010101" + std::string(24, '\0')}));
    CDBF t;
    ASSERT_TRUE(t.Open(path.c_str(), true));
    EXPECT_EQ(t.GetVersion(), 0x30);
    ASSERT_EQ(t.GetFieldCount(), 8u);
    ASSERT_EQ(t.GetRecordCount(), 2u);
    // Names are reported in upper case without their trailing blanks, and the type letter 'c'
    // counts as 'C'. The memo column is reported as unknown with length 0, yet its 10 bytes still
    // count in the record: 1 + 10 + 6 + 1 + 8 + 4 + 8 + 2 + 10 = 50.
    const struct {
        const char* name;
        uint32_t kind;
        int length, decimals;
    } want[] = {{"NOMBRE", CDBF::kChar, 10, 0},   {"DOSIS", CDBF::kNumber, 6, 2}, {"OK", CDBF::kLogical, 1, 0},
                {"DIA", CDBF::kDate, 8, 0},       {"ENTERO", CDBF::kInteger, 4, 0}, {"REAL", CDBF::kDouble, 8, 0},
                {"CORTO", CDBF::kShort, 2, 0},    {"MEMO", CDBF::kUnknown, 0, 0}};
    for (uint32_t i = 0; i < 8; ++i) {
        CDBF::Field f = t.GetField(i);
        EXPECT_EQ(f.GetName(), want[i].name);
        EXPECT_EQ(f.GetKind(), want[i].kind) << i;
        EXPECT_EQ(f.GetLength(), want[i].length) << i;
        EXPECT_EQ(f.GetDecimals(), want[i].decimals) << i;
    }
    // Record 0 is current although it is deleted.
    EXPECT_EQ(Field(t, 0), "Lote A    ");
    // The field holds "   1,5": a decimal comma is read like a point.
    EXPECT_DOUBLE_EQ(t.GetField(1).GetNumber(), 1.5);
    // The byte 's' counts as true, while '?' in the second record counts as false.
    EXPECT_TRUE(t.GetField(2).GetLogical());
    DBFDATE d = t.GetField(3).GetDate();
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(t.GetField(4).GetInteger(), 7);
    EXPECT_EQ(t.GetField(5).GetDouble(), 1.5);
    // The bytes FE FF are a signed little-endian 16-bit value, hence -2 and not 65534.
    EXPECT_EQ(t.GetField(6).GetShort(), -2);
    // A getter of another kind answers 0.
    EXPECT_EQ(t.GetField(1).GetFloat(), 0);
    EXPECT_EQ(t.GetField(0).GetNumber(), 0);
    ASSERT_TRUE(t.GoTo(1));
    EXPECT_DOUBLE_EQ(t.GetField(1).GetNumber(), -2.25);
    EXPECT_FALSE(t.GetField(2).GetLogical());
    // Records are numbered from 0, so in a table of two the index 2 is already past the end.
    EXPECT_FALSE(t.GoTo(2));
    // A null field.
    CDBF::Field none = t.GetField(8);
    // A column index past the end gives a null field whose getters still answer, here with
    // "(NULL)" and 0, so callers may chain calls without checking first.
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetName(), "(NULL)");
    EXPECT_EQ(none.GetNumber(), 0);
}

// The text buffer's capacity counts the terminating NUL: nothing is ever
// written past it.
TEST(Dbf, GetTextStaysInsideItsBuffer)
{
    std::string dir = ScratchDir("dbf_text");
    std::string path = dir + "/t.dbf";
    WriteFile(path, MakeTable(3, {{"T", 'C', 10, 0}}, {" 0123456789"}));
    CDBF t;
    ASSERT_TRUE(t.Open(path.c_str(), true));
    char buf[12];
    // The '#' filling makes a stray write visible, including one into the last byte, which lies
    // beyond the largest capacity passed below.
    std::memset(buf, '#', sizeof buf);
    // Ten characters need eleven bytes. A capacity of 10 is refused outright: the answer is 0 and
    // the buffer is not touched, with no shortened text and not even a NUL.
    for (size_t cap : {0, 9, 10})
        EXPECT_EQ(t.GetField(0).GetText(buf, cap), 0) << cap;
    EXPECT_EQ(std::string(buf, 12), std::string(12, '#'));
    EXPECT_EQ(t.GetField(0).GetText(nullptr, 11), 0);
    EXPECT_EQ(t.GetField(0).GetText(buf, 11), 10);
    // The NUL lands at index 10 and the '#' at index 11 survives. The explicit count of 12 keeps
    // the NUL inside the expected string.
    EXPECT_EQ(std::string(buf, 12), std::string("0123456789\0#", 12));
}

TEST(Dbf, OpenRefusesDamagedHeaders)
{
    std::string dir = ScratchDir("dbf_refuse");
    // The base for most cases: descriptors at 32 and 64, header length 97, record length 8. Each
    // case below changes a few of its bytes or cuts it short, so one rule at a time is broken.
    std::string good = MakeTable(3, {{"A", 'C', 4, 0}, {"B", 'N', 3, 0}}, {" abcd123"});
    struct Case {
        const char* what;
        std::string bytes;
        const char* why;  // the refusal noted
    };
    std::vector<Case> cases;
    cases.push_back({"lengths one short of the record", MakeTable(3, {{"A", 'C', 4, 0}}, {" abcd"}, 1),
                     "dbf: field lengths differ from the record length"});
    cases.push_back({"truncated header", good.substr(0, 20), "dbf: file header"});
    // 50 bytes cover the file header and 18 bytes of the first descriptor, though the header still
    // states 97.
    cases.push_back({"truncated descriptor", good.substr(0, 50), "dbf: descriptor beyond the file"});
    std::string v1 = good;
    v1[0] = 1;
    cases.push_back({"version 1", v1, "dbf: version"});
    std::string hl = good;
    // 32 leaves no room for a descriptor or for the 0x0D.
    hl[8] = 32;
    hl[9] = 0;
    cases.push_back({"header length 32", hl, "dbf: header length"});
    std::string blankName = good;
    blankName[32] = ' ';
    cases.push_back({"name starting with a blank", blankName, "dbf: field name"});
    std::string highName = good;
    highName[32] = char(0xC1);
    cases.push_back({"name byte above 0x7F", highName, "dbf: field name"});
    std::string decimals = good;
    // Byte 17 of the second descriptor. Column B is 3 long, so 3 decimals is the smallest value
    // that breaks the rule.
    decimals[64 + 17] = 3;
    cases.push_back({"decimals not below length", decimals, "dbf: decimals not below the length"});
    std::string zeroLength = good;
    // This also makes the lengths disagree with the record length, 1 + 0 + 3 against 8. The reason
    // expected is still the zero length, so the check of each column has to come before the check
    // of the sum.
    zeroLength[32 + 16] = 0;
    cases.push_back({"field of length 0", zeroLength, "dbf: field length 0"});
    std::string noRecord = good;
    noRecord[10] = 0;
    noRecord[11] = 0;
    cases.push_back({"record length 0", noRecord, "dbf: record length"});
    cases.push_back({"empty file", "", "dbf: file header"});
    for (const Case& c : cases) {
        std::string path = dir + "/bad.dbf";
        WriteFile(path, c.bytes);
        CDBF t;
        // Clearing first ties the reason read below to this Open; a note left from the previous
        // case could otherwise pass for it.
        ClearRefusal();
        EXPECT_FALSE(t.Open(path.c_str(), true)) << c.what;
        if (kRefusalsNoted) {
            EXPECT_STREQ(LastRefusal().reason, c.why) << c.what;
        }
        // The same bytes from memory must be refused for the same reason as from disk, and a
        // refused table must be left without columns.
        CDBF m;
        ClearRefusal();
        EXPECT_FALSE(m.OpenMemory(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(m.GetFieldCount(), 0u) << c.what;
        if (kRefusalsNoted) {
            EXPECT_STREQ(LastRefusal().reason, c.why) << c.what;
        }
        EXPECT_FALSE(t.IsOpen()) << c.what;
        EXPECT_EQ(t.GetFieldCount(), 0u) << c.what;
    }
    WriteFile(dir + "/good.dbf", good);
    CDBF t;
    EXPECT_TRUE(t.Open((dir + "/good.dbf").c_str(), true));
    // The table is still open on the good file here; asking for a missing one must answer false
    // all the same.
    EXPECT_FALSE(t.Open((dir + "/missing.dbf").c_str(), true));

    // The good table from memory: the same fields and values, read-only.
    CDBF m;
    ASSERT_TRUE(m.OpenMemory(good.data(), good.size()));
    ASSERT_EQ(m.GetFieldCount(), 2u);
    ASSERT_EQ(m.GetRecordCount(), 1u);
    EXPECT_EQ(Field(m, 0), "abcd");
    EXPECT_EQ(m.GetField(1).GetNumber(), 123.0);
    // A table opened from memory takes no edits and no new rows, but Close still succeeds because
    // there is nothing to write.
    EXPECT_FALSE(m.GetField(0).SetText("zz"));
    EXPECT_FALSE(m.AppendRecord());
    EXPECT_TRUE(m.Close());
}

// Values written into an opened table reach the file; a read-only table
// changes nothing on disk.
TEST(Dbf, EditingAnOpenedTable)
{
    FixedDate date;
    std::string dir = ScratchDir("dbf_edit");
    std::string path = dir + "/t.dbf";
    std::string original = MakeTable(3, {{"N", 'N', 5, 1}, {"C", 'C', 3, 0}}, {"   1.0abc", "   2.0def"});
    WriteFile(path, original);
    {
        CDBF t;
        ASSERT_TRUE(t.Open(path.c_str(), true));
        // On a read-only table the setter reports false although the value lands in the record
        // buffer. The answer tells whether the edit can reach the file, not whether a getter will
        // show it.
        EXPECT_FALSE(t.GetField(0).SetNumber(9));
        EXPECT_FALSE(t.AppendRecord());
        EXPECT_EQ(t.GetField(0).GetNumber(), 9);  // the buffer changed
    }
    EXPECT_EQ(ReadFile(path), original);
    {
        CDBF t;
        ASSERT_TRUE(t.Open(path.c_str(), false));
        ASSERT_TRUE(t.GoTo(1));
        // 4.25 is exact in binary and lies halfway between 4.2 and 4.3, so it rounds to the even
        // digit and is stored as "  4.2".
        EXPECT_TRUE(t.GetField(0).SetNumber(4.25));
        EXPECT_TRUE(t.GetField(1).SetText("xy"));
        // Leaving the edited record must not lose its changes; the bytes compared below hold them
        // although nothing was saved explicitly between the two GoTo calls.
        ASSERT_TRUE(t.GoTo(0));
        EXPECT_EQ(t.GetField(0).GetNumber(), 1);
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    // One more record of 1 + 5 + 3 = 9 bytes. The old 0x1A is overwritten by the new record and
    // written again after it, so the marker adds nothing to the size.
    ASSERT_EQ(b.size(), original.size() + 9);
    EXPECT_EQ(LE32(b, 4), 3);
    EXPECT_EQ(b.substr(1, 3), std::string("\x7C\x03\x05", 3));
    // Three records of 9 bytes from offset 97 and the end marker, 28 in all. The appended one
    // holds the empty values "  0.0" and three blanks.
    EXPECT_EQ(b.substr(97, 28), std::string("   1.0abc   4.2xy    0.0   \x1A"));
    EXPECT_EQ(b.back(), '\x1A');
}

// Tables made by shapelib's tools and by GDAL read value for value.
TEST(Dbf, ReadsTablesOfRealTools)
{
    std::string dir = ScratchDir("dbf_fixtures");
    std::string shapelib = dir + "/shapelib.dbf";
    std::string out;
    // dbfcreate takes -s with a name and width for a text column, and -n with a name, width and
    // decimals for a number.
    ASSERT_EQ(RunTool({"dbfcreate", shapelib, "-s", "Nombre", "12", "-n", "Dosis", "6", "2", "-n", "Cant", "4", "0"},
                      &out),
              0)
        << out;
    ASSERT_EQ(RunTool({"dbfadd", shapelib, "Lote 1", "12.5", "7"}, &out), 0) << out;
    ASSERT_EQ(RunTool({"dbfadd", shapelib, "Lote 2", "-3.25", "1234"}, &out), 0) << out;
    {
        CDBF t;
        ASSERT_TRUE(t.Open(shapelib.c_str(), true));
        ASSERT_EQ(t.GetFieldCount(), 3u);
        ASSERT_EQ(t.GetRecordCount(), 2u);
        EXPECT_EQ(t.GetField(0).GetName(), "NOMBRE");
        EXPECT_EQ(t.GetField(1).GetKind(), CDBF::kNumber);
        EXPECT_EQ(t.GetField(1).GetDecimals(), 2);
        EXPECT_EQ(Field(t, 0), "Lote 1      ");
        EXPECT_EQ(t.GetField(1).GetNumber(), 12.5);
        EXPECT_EQ(t.GetField(2).GetNumber(), 7);
        ASSERT_TRUE(t.GoTo(1));
        EXPECT_EQ(Field(t, 0), "Lote 2      ");
        EXPECT_EQ(t.GetField(1).GetNumber(), -3.25);
        EXPECT_EQ(t.GetField(2).GetNumber(), 1234);
    }

    std::string csv = dir + "/in.csv";
    WriteFile(csv, "nombre,dosis,cantidad,fecha\n\"Lote, 1\",80.5,3,2024/03/05\nLote 2,-0.125,-12,1999/12/31\n");
    std::string gdal = dir + "/gdal.dbf";
    // AUTODETECT_TYPE makes the CSV driver infer column types; without it the columns would all
    // arrive as text and the date and number checks below would fail.
    ASSERT_EQ(RunTool({"ogr2ogr", "-f", "ESRI Shapefile", gdal, csv, "-oo", "AUTODETECT_TYPE=YES"}, &out), 0) << out;
    CDBF t;
    ASSERT_TRUE(t.Open(gdal.c_str(), true));
    ASSERT_EQ(t.GetFieldCount(), 4u);
    ASSERT_EQ(t.GetRecordCount(), 2u);
    EXPECT_EQ(t.GetField(0).GetName(), "NOMBRE");
    EXPECT_EQ(t.GetField(3).GetKind(), CDBF::kDate);
    // The width of the text column is the tool's choice, so the blanks behind the value are
    // trimmed before comparing.
    EXPECT_EQ(AnsiString(Field(t, 0)).TrimRight(), "Lote, 1");
    EXPECT_EQ(t.GetField(1).GetNumber(), 80.5);
    EXPECT_EQ(t.GetField(2).GetNumber(), 3);
    DBFDATE d = t.GetField(3).GetDate();
    // Year, month and day are folded into one number, so that one comparison covers all three:
    // 2024 * 10000 + 3 * 100 + 5 = 20240305.
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20240305);
    ASSERT_TRUE(t.GoTo(1));
    EXPECT_EQ(t.GetField(1).GetNumber(), -0.125);
    EXPECT_EQ(t.GetField(2).GetNumber(), -12);
    d = t.GetField(3).GetDate();
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 19991231);
}

// A created table replaces its file only when it is closed with everything
// written; a table that cannot be created leaves nothing.
TEST(Dbf, CreateReplacesOnClose)
{
    std::string dir = ScratchDir("dbf_replace");
    std::string path = dir + "/t.dbf";
    WriteFile(path, "old");
    CDBF t;
    ASSERT_TRUE(t.Create(path.c_str()));
    AddSeedingColumns(t);
    ASSERT_TRUE(t.AppendRecord());
    EXPECT_EQ(ReadFile(path), "old");
    CDBF copy = t;  // handles share the table
    EXPECT_TRUE(copy.IsOpen());
    ASSERT_TRUE(t.Close());
    EXPECT_FALSE(copy.IsOpen());
    // 161 + 27 + 1 bytes. Closing one handle closes the table for its copy too, and the single
    // directory entry checked next shows that no temporary file remains.
    EXPECT_EQ(ReadFile(path).size(), 189u);
    EXPECT_EQ(ListDir(dir).size(), 1u);
    EXPECT_FALSE(t.Create((dir + "/none/t.dbf").c_str()));
    // After a failed Create the object holds no table, so adding columns or records must fail
    // quietly; it must not go on with the table closed before.
    EXPECT_TRUE(t.AddField("A", CDBF::kChar, 1, 0).IsNull());
    EXPECT_FALSE(t.AppendRecord());
}

namespace {

// Two lower-case digits a byte, high half first. The loop variable is unsigned so that bytes above
// 0x7F give an index from 0 to 15 after the shift.
std::string Hex(const std::string& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : b) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// The bytes a number field must hold: the text right-aligned, or asterisks
// across the field where "*" stands.
std::string NumberField(const std::string& text, uint32_t length)
{
    if (text == "*")
        return std::string(length, '*');
    // A text wider than the field is returned whole, which also keeps the subtraction from
    // wrapping around. Callers see the longer string: a wrong entry in a table of expected values
    // fails its comparison, and the fixed notation test turns it into asterisks.
    return text.size() > length ? text : std::string(length - text.size(), ' ') + text;
}

}  // namespace

// Number texts in fields of many widths and decimals: exact binary values
// rounded half to even, "-0", texts exactly as wide as the field, asterisks
// for wider ones and for values that are not finite, the exact digits of huge
// and tiny doubles.
TEST(Dbf, NumberTextsKeepTheirBytes)
{
    CommaLocale comma;
    std::string dir = ScratchDir("dbf_numbers");
    std::string path = dir + "/n.dbf";
    // The pairs run from a single digit to the 255-byte limit. 60.50 shows the exact binary digits
    // behind a value, and 24.0 holds large whole numbers such as 1e22 with its 23 digits.
    const struct {
        uint32_t length, decimals;
    } kFormats[] = {{1, 0}, {3, 0}, {5, 1}, {6, 2}, {8, 3}, {12, 2}, {24, 0}, {60, 50}, {255, 2}};
    // Many of these decimals are not exact in binary: 2.675 is stored slightly below itself and
    // gives 2.67, while 0.45 is slightly above and gives 0.5 at one decimal. True halves go to the
    // even digit: 0.125 gives 0.12 and 0.375 gives 0.38. 9007199254740993.0 has no double of its
    // own and is already ...992 when it is formatted.
    const double kValues[] = {
        0, -0.0, 1, -1, 7, 9, 10, -9, 42, 99.5, 999, 1000, -99, -100, 0.05, 0.15, 0.25, 0.35, 0.45, 2.675, 1.005,
        0.125, 0.375, 2.5, 3.5, -0.5, -0.05, -0.004, 9.95, 99.95, 999.95, 0.1 + 0.2, 0.49999999999999994, 123.456,
        -123.456, 6.2, 12345.678, 99999.995, 4503599627370495.5, 9007199254740993.0, 9223372036854775808.0,
        18446744073709551616.0, 1e22, -1e20, 1e250, DBL_MAX, 1e-7, 1e-45, 5e-324, DBL_MIN, NAN, INFINITY, -INFINITY};
    // One row for each entry of kValues and one column for each of kFormats, in the same order, so
    // a value added there needs its row here at the same place. "*" stands for a field full of
    // asterisks; other texts are given without their leading blanks. 99.5 in 3.0 is "100", a half
    // rounded to even that still fits, while 999.95 in 5.1 would be six characters and overflows.
    const char* const want[][std::size(kFormats)] = {
        {"0", "0", "0.0", "0.00", "0.000", "0.00", "0", "0.00000000000000000000000000000000000000000000000000", "0.00"},
        {"*", "-0", "-0.0", "-0.00", "-0.000", "-0.00", "-0", "-0.00000000000000000000000000000000000000000000000000", "-0.00"},
        {"1", "1", "1.0", "1.00", "1.000", "1.00", "1", "1.00000000000000000000000000000000000000000000000000", "1.00"},
        {"*", "-1", "-1.0", "-1.00", "-1.000", "-1.00", "-1", "-1.00000000000000000000000000000000000000000000000000", "-1.00"},
        {"7", "7", "7.0", "7.00", "7.000", "7.00", "7", "7.00000000000000000000000000000000000000000000000000", "7.00"},
        {"9", "9", "9.0", "9.00", "9.000", "9.00", "9", "9.00000000000000000000000000000000000000000000000000", "9.00"},
        {"*", "10", "10.0", "10.00", "10.000", "10.00", "10", "10.00000000000000000000000000000000000000000000000000", "10.00"},
        {"*", "-9", "-9.0", "-9.00", "-9.000", "-9.00", "-9", "-9.00000000000000000000000000000000000000000000000000", "-9.00"},
        {"*", "42", "42.0", "42.00", "42.000", "42.00", "42", "42.00000000000000000000000000000000000000000000000000", "42.00"},
        {"*", "100", "99.5", "99.50", "99.500", "99.50", "100", "99.50000000000000000000000000000000000000000000000000", "99.50"},
        {"*", "999", "999.0", "999.00", "999.000", "999.00", "999", "999.00000000000000000000000000000000000000000000000000", "999.00"},
        {"*", "*", "*", "*", "1000.000", "1000.00", "1000", "1000.00000000000000000000000000000000000000000000000000", "1000.00"},
        {"*", "-99", "-99.0", "-99.00", "-99.000", "-99.00", "-99", "-99.00000000000000000000000000000000000000000000000000", "-99.00"},
        {"*", "*", "*", "*", "-100.000", "-100.00", "-100", "-100.00000000000000000000000000000000000000000000000000", "-100.00"},
        {"0", "0", "0.1", "0.05", "0.050", "0.05", "0", "0.05000000000000000277555756156289135105907917022705", "0.05"},
        {"0", "0", "0.1", "0.15", "0.150", "0.15", "0", "0.14999999999999999444888487687421729788184165954590", "0.15"},
        {"0", "0", "0.2", "0.25", "0.250", "0.25", "0", "0.25000000000000000000000000000000000000000000000000", "0.25"},
        {"0", "0", "0.3", "0.35", "0.350", "0.35", "0", "0.34999999999999997779553950749686919152736663818359", "0.35"},
        {"0", "0", "0.5", "0.45", "0.450", "0.45", "0", "0.45000000000000001110223024625156540423631668090820", "0.45"},
        {"3", "3", "2.7", "2.67", "2.675", "2.67", "3", "2.67499999999999982236431605997495353221893310546875", "2.67"},
        {"1", "1", "1.0", "1.00", "1.005", "1.00", "1", "1.00499999999999989341858963598497211933135986328125", "1.00"},
        {"0", "0", "0.1", "0.12", "0.125", "0.12", "0", "0.12500000000000000000000000000000000000000000000000", "0.12"},
        {"0", "0", "0.4", "0.38", "0.375", "0.38", "0", "0.37500000000000000000000000000000000000000000000000", "0.38"},
        {"2", "2", "2.5", "2.50", "2.500", "2.50", "2", "2.50000000000000000000000000000000000000000000000000", "2.50"},
        {"4", "4", "3.5", "3.50", "3.500", "3.50", "4", "3.50000000000000000000000000000000000000000000000000", "3.50"},
        {"*", "-0", "-0.5", "-0.50", "-0.500", "-0.50", "-0", "-0.50000000000000000000000000000000000000000000000000", "-0.50"},
        {"*", "-0", "-0.1", "-0.05", "-0.050", "-0.05", "-0", "-0.05000000000000000277555756156289135105907917022705", "-0.05"},
        {"*", "-0", "-0.0", "-0.00", "-0.004", "-0.00", "-0", "-0.00400000000000000008326672684688674053177237510681", "-0.00"},
        {"*", "10", "9.9", "9.95", "9.950", "9.95", "10", "9.94999999999999928945726423989981412887573242187500", "9.95"},
        {"*", "100", "100.0", "99.95", "99.950", "99.95", "100", "99.95000000000000284217094304040074348449707031250000", "99.95"},
        {"*", "*", "*", "999.95", "999.950", "999.95", "1000", "999.95000000000004547473508864641189575195312500000000", "999.95"},
        {"0", "0", "0.3", "0.30", "0.300", "0.30", "0", "0.30000000000000004440892098500626161694526672363281", "0.30"},
        {"0", "0", "0.5", "0.50", "0.500", "0.50", "0", "0.49999999999999994448884876874217297881841659545898", "0.50"},
        {"*", "123", "123.5", "123.46", "123.456", "123.46", "123", "123.45600000000000306954461848363280296325683593750000", "123.46"},
        {"*", "*", "*", "*", "-123.456", "-123.46", "-123", "-123.45600000000000306954461848363280296325683593750000", "-123.46"},
        {"6", "6", "6.2", "6.20", "6.200", "6.20", "6", "6.20000000000000017763568394002504646778106689453125", "6.20"},
        {"*", "*", "*", "*", "*", "12345.68", "12346", "12345.67799999999988358467817306518554687500000000000000", "12345.68"},
        {"*", "*", "*", "*", "*", "99999.99", "100000", "99999.99499999999534338712692260742187500000000000000000", "99999.99"},
        {"*", "*", "*", "*", "*", "*", "4503599627370496", "*", "4503599627370495.50"},
        {"*", "*", "*", "*", "*", "*", "9007199254740992", "*", "9007199254740992.00"},
        {"*", "*", "*", "*", "*", "*", "9223372036854775808", "*", "9223372036854775808.00"},
        {"*", "*", "*", "*", "*", "*", "18446744073709551616", "*", "18446744073709551616.00"},
        {"*", "*", "*", "*", "*", "*", "10000000000000000000000", "*", "10000000000000000000000.00"},
        {"*", "*", "*", "*", "*", "*", "-100000000000000000000", "*", "-100000000000000000000.00"},
        {"*", "*", "*", "*", "*", "*", "*", "*", "9999999999999999210968330832147026575540427693752222372866517696718412616639336002780474141705354144110364081118142324010404785714541315284281257752757291623642503417072967859774120474650369161140553335192009630674782085554695972153397552576515276800.00"},
        {"*", "*", "*", "*", "*", "*", "*", "*", "*"},
        {"0", "0", "0.0", "0.00", "0.000", "0.00", "0", "0.00000009999999999999999547481118258862586856139387", "0.00"},
        {"0", "0", "0.0", "0.00", "0.000", "0.00", "0", "0.00000000000000000000000000000000000000000000100000", "0.00"},
        {"0", "0", "0.0", "0.00", "0.000", "0.00", "0", "0.00000000000000000000000000000000000000000000000000", "0.00"},
        {"0", "0", "0.0", "0.00", "0.000", "0.00", "0", "0.00000000000000000000000000000000000000000000000000", "0.00"},
        {"*", "*", "*", "*", "*", "*", "*", "*", "*"},
        {"*", "*", "*", "*", "*", "*", "*", "*", "*"},
        {"*", "*", "*", "*", "*", "*", "*", "*", "*"}
    };
    // Catches a value added without its row, or the reverse, when compiling. It compares counts
    // only, not the order.
    static_assert(std::size(want) == std::size(kValues));
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        for (size_t i = 0; i < std::size(kFormats); ++i) {
            std::string name = "N" + std::to_string(i);
            ASSERT_FALSE(t.AddField(name.c_str(), CDBF::kNumber, kFormats[i].length, kFormats[i].decimals).IsNull());
        }
        for (double v : kValues) {
            ASSERT_TRUE(t.AppendRecord());
            for (uint32_t i = 0; i < std::size(kFormats); ++i)
                EXPECT_TRUE(t.GetField(i).SetNumber(v));
        }
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    // The offsets come from the file's own header, so the walk over the records follows the
    // lengths the table actually wrote.
    size_t headerLength = LE16(b, 8), recordLength = LE16(b, 10);
    ASSERT_EQ(b.size(), headerLength + std::size(kValues) * recordLength + 1);
    for (size_t r = 0; r < std::size(kValues); ++r) {
        size_t at = headerLength + r * recordLength;
        EXPECT_EQ(b[at], ' ');
        ++at;
        for (size_t i = 0; i < std::size(kFormats); ++i) {
            EXPECT_EQ(b.substr(at, kFormats[i].length), NumberField(want[r][i], kFormats[i].length))
                << "value " << kValues[r] << " in " << kFormats[i].length << "." << kFormats[i].decimals;
            at += kFormats[i].length;
        }
    }
}

// Whole files of every kind the writer knows: the empty values a new row
// starts with, texts with cp1252 bytes cut at the field's length, a row
// changed again after others were appended, and the left-aligned empty value
// of an F column of an opened table.
TEST(Dbf, RowsOfEveryKindKeepTheirBytes)
{
    FixedDate date;
    std::string dir = ScratchDir("dbf_kinds");
    std::string path = dir + "/k.dbf";
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        // The column lengths add up to 56, so a record is 57 bytes (0x39) and the header 33 + 8 *
        // 32 = 289 (0x121), as the expected header bytes show.
        const struct {
            const char* name;
            uint32_t kind, length, decimals;
        } columns[] = {{"nombre", CDBF::kChar, 12, 0}, {"dosis", CDBF::kNumber, 7, 2}, {"ok", CDBF::kLogical, 1, 0},
                       {"dia", CDBF::kDate, 8, 0},     {"corto", CDBF::kShort, 2, 0},  {"hora", CDBF::kTimestamp, 8, 0},
                       {"real", CDBF::kDouble, 8, 0},  {"fecha", CDBF::kChar, 10, 0}};
        for (const auto& c : columns)
            ASSERT_FALSE(t.AddField(c.name, c.kind, c.length, c.decimals).IsNull()) << c.name;
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(t.AppendRecord());
        // The literal is split after \xD1 because a hex escape takes in every hex digit that
        // follows and would swallow the "a". The text is longer than its 12-byte column and is cut
        // after "rbo".
        EXPECT_TRUE(t.GetField(0).SetText("\xD1" "and\xFA \x80 \xE1rbol largo"));
        EXPECT_TRUE(t.GetField(1).SetNumber(-12.345));
        EXPECT_TRUE(t.GetField(7).SetText("05/03/2024"));
        ASSERT_TRUE(t.AppendRecord());
        EXPECT_TRUE(t.GetField(0).SetText(""));
        EXPECT_TRUE(t.GetField(1).SetNumber(1e10));
        EXPECT_TRUE(t.GetField(7).SetText("31/12"));
        // Going back to the first row leaves the third with edits just made, and then the first
        // row is changed after later ones exist. The two rows must not mix: the expected bytes
        // hold "   0.01" in row one and seven asterisks for 1e10 in row three.
        ASSERT_TRUE(t.GoTo(0));
        EXPECT_TRUE(t.GetField(1).SetNumber(0.005));
        EXPECT_TRUE(t.GetField(0).Clear());
        ASSERT_TRUE(t.Close());
    }
    // Compares the whole file: 289 + 3 * 57 + 1 = 461 bytes. Unset columns show their empty
    // values: 'N' for the logical, 20010101 for the date, and zero bytes for the short, timestamp
    // and double.
    EXPECT_EQ(Hex(ReadFile(path)),
        "037c0305030000002101390000000000000000000000000000000000000000004e4f4d42524520202020204300000000"
        "0c000000000000000000000000000000444f5349532020202020204e0000000007020000000000000000000000000000"
        "4f4b2020202020202020204c000000000100000000000000000000000000000044494120202020202020204400000000"
        "08000000000000000000000000000000434f52544f202020202020560000000002000000000000000000000000000000"
        "484f5241202020202020204000000000080000000000000000000000000000005245414c202020202020204f00000000"
        "08000000000000000000000000000000464543484120202020202043000000000a000000000000000000000000000000"
        "0d20202020202020202020202020202020302e30314e3230303130313031000000000000000000000000000000000000"
        "2020202020202020202020d1616e64fa208020e172626f202d31322e33354e3230303130313031000000000000000000"
        "00000000000000000030352f30332f32303234202020202020202020202020202a2a2a2a2a2a2a4e3230303130313031"
        "00000000000000000000000000000000000033312f313220202020201a");

    WriteFile(path, MakeTable(0x30,
                              {{"F", 'F', 9, 3},
                               {"B", 'B', 8, 0},
                               {"I", 'I', 4, 0},
                               {"N", 'N', 4, 1},
                               {"M", 'M', 3, 0},
                               {"C", 'C', 4, 0}},
                              {std::string(" ") + "1.5      " + "abcdefgh" + "wxyz" + " 2.5" + "mmm" + "cccc"}));
    {
        CDBF t;
        ASSERT_TRUE(t.Open(path.c_str(), false));
        // The new row's empty values depend on the column type: "0.000" followed by blanks in F,
        // zero bytes in B and I, and blanks in the memo and text columns. These kinds cannot be
        // added by AddField, so a foreign table is the way to reach them.
        ASSERT_TRUE(t.AppendRecord());
        // -7.25 is an exact half and becomes "-7.2", which fills the four bytes with no blank to
        // spare.
        EXPECT_TRUE(t.GetField(3).SetNumber(-7.25));
        ASSERT_TRUE(t.Close());
    }
    EXPECT_EQ(Hex(ReadFile(path)),
        "307c030502000000e1002100000000000000000000000000000000000000000046000000000000000000004600000000"
        "090300000000000000000000000000004200000000000000000000420000000008000000000000000000000000000000"
        "49000000000000000000004900000000040000000000000000000000000000004e000000000000000000004e00000000"
        "040100000000000000000000000000004d000000000000000000004d0000000003000000000000000000000000000000"
        "43000000000000000000004300000000040000000000000000000000000000000d20312e352020202020206162636465"
        "6667687778797a20322e356d6d6d6363636320302e303030202020200000000000000000000000002d372e3220202020"
        "2020201a");
}

// Numbers of every magnitude, and halves at many decimals, against the
// standard library's exact fixed notation.
TEST(Dbf, NumbersMatchFixedNotation)
{
    CommaLocale comma;
    std::string dir = ScratchDir("dbf_fixed");
    std::string path = dir + "/f.dbf";
    const uint32_t kLength = 30, kNarrow = 6, kRows = 20000;
    // The last entry is the narrow column of 6 bytes, which many values overflow; the others are
    // 30 wide. The code finds it by position, so it has to stay last.
    const uint32_t decimals[] = {0, 1, 2, 3, 4, 5, 6, 9, 15, 2};
    std::vector<double> values;
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    XorShift64 next(0x9E3779B97F4A7C15u);
    for (uint32_t r = 0; r < kRows; ++r) {
        uint64_t u = next();
        double v;
        switch (r % 4) {
        case 0:  // any bit pattern of a finite double up to 1e30
            // Draws again until the bits form a finite number within the limit; random bits often
            // give huge exponents, infinities or NaN. Near 1e30 the digits can no longer fit 30
            // bytes, so the wide columns are tested for overflow as well.
            do {
                uint64_t bits = next();
                std::memcpy(&v, &bits, sizeof v);
            } while (!std::isfinite(v) || std::fabs(v) > 1e30);
            break;
        case 1:  // exact binary fractions: halves at many decimals
            // A whole number over a power of two is exact in a double, so true ties occur: 5 / 8 =
            // 0.625 must become 0.62 at two decimals.
            v = std::ldexp(double(int64_t(u % 2000001) - 1000000), -int(next() % 30));
            break;
        case 2:  // decimal-looking values
            v = double(int64_t(u % 20000001) - 10000000) / std::pow(10.0, double(next() % 9));
            break;
        default:  // every magnitude
            // The top 53 bits give a fraction from 0 up to but not including 1, scaled by a power
            // of two from -100 to 99. The sign comes from the lowest bit, which the shift drops,
            // so it does not depend on the magnitude.
            v = std::ldexp(double(u >> 11) / double(uint64_t(1) << 53), int(next() % 200) - 100);
            if (u & 1)
                v = -v;
            break;
        }
        values.push_back(v);
    }
    {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        for (size_t i = 0; i < std::size(decimals); ++i) {
            std::string name = "F" + std::to_string(i);
            uint32_t length = i + 1 == std::size(decimals) ? kNarrow : kLength;
            ASSERT_FALSE(t.AddField(name.c_str(), CDBF::kNumber, length, decimals[i]).IsNull());
        }
        for (double v : values) {
            ASSERT_TRUE(t.AppendRecord());
            for (uint32_t i = 0; i < std::size(decimals); ++i)
                ASSERT_TRUE(t.GetField(i).SetNumber(v));
        }
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    size_t headerLength = LE16(b, 8), recordLength = LE16(b, 10);
    ASSERT_EQ(b.size(), headerLength + values.size() * recordLength + 1);
    size_t failures = 0;
    // Stops after the row in which the tenth failure falls, so one rounding fault does not flood
    // the log with thousands of lines.
    for (size_t r = 0; r < values.size() && failures < 10; ++r) {
        size_t at = headerLength + r * recordLength + 1;
        for (size_t i = 0; i < std::size(decimals); ++i) {
            uint32_t length = i + 1 == std::size(decimals) ? kNarrow : kLength;
            char text[400];
            // to_chars ignores the locale and rounds the exact binary value, so it is an
            // independent reference with a decimal point. 400 bytes are ample for values up to
            // 1e30 with 15 decimals.
            auto res = std::to_chars(text, text + sizeof text, values[r], std::chars_format::fixed, int(decimals[i]));
            ASSERT_EQ(res.ec, std::errc());
            std::string want = NumberField(std::string(text, res.ptr), length);
            if (want.size() > length)
                want = std::string(length, '*');
            if (b.compare(at, length, want) != 0) {
                ADD_FAILURE() << "value " << values[r] << " with " << decimals[i] << " decimals: \""
                              << b.substr(at, length) << "\", want \"" << want << "\"";
                ++failures;
            }
            at += length;
        }
    }
}

// The row writer against the field handles: the same rows make the same
// file, across blocks of rows, with handle edits before, between and after
// the writer's rows; refused columns and calls leave the table as it was.
TEST(Dbf, RowWriterWritesTheBytesOfTheFieldHandles)
{
    FixedDate date;
    std::string dir = ScratchDir("dbf_rows");
    // Enough rows of 27 bytes to fill a few blocks of about 4 MiB.
    const uint32_t kRows = 400000;
    char text[16];
    // The returned pointer is to the one shared buffer, so the text lasts until the next call.
    // Each row sets its time before asking for another.
    auto timeText = [&](uint32_t i) {
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", i / 3600 % 24, i / 60 % 60, i % 60);
        return text;
    };
    // Every seventh row gets 1e9, which overflows the 5.1 column and must give asterisks on both
    // paths; the others run from 6.0 to 8.9.
    auto speed = [](uint32_t i) { return i % 7 == 3 ? 1e9 : 6.0 + (i % 30) * 0.1; };
    auto viaHandles = [&](const std::string& path) {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        AddSeedingColumns(t);
        // The handles are taken once and used for the whole run: each names a column and follows
        // the current record as rows are appended.
        CDBF::Field density = t.GetField(0), v = t.GetField(1), time = t.GetField(2), day = t.GetField(3);
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(time.SetText("first"));
        for (uint32_t i = 0; i < kRows; ++i) {
            ASSERT_TRUE(t.AppendRecord());
            if (i % 1000 == 17) continue;  // a row left with its empty values
            ASSERT_TRUE(time.SetText(timeText(i)) && day.SetText(i % 2 ? "05/03/2024" : "") &&
                        density.SetNumber(40 + i % 50) && v.SetNumber(speed(i)));
            if (i == kRows / 2) {
                ASSERT_TRUE(t.AppendRecord());
                ASSERT_TRUE(day.SetText("handle, and a long text"));
            }
        }
        // Record 0 is the "first" row, so index 1 is the first row of the loop. In the other path
        // this same row was made by the writer and lies many blocks back.
        ASSERT_TRUE(t.GoTo(1));
        ASSERT_TRUE(density.SetNumber(999));
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(time.SetText("last"));
        ASSERT_TRUE(t.Close());
    };
    auto viaWriter = [&](const std::string& path) {
        CDBF t;
        ASSERT_TRUE(t.Create(path.c_str()));
        AddSeedingColumns(t);
        CDBF::Field density = t.GetField(0), time = t.GetField(2), day = t.GetField(3);
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(time.SetText("first"));
        // The writer numbers its columns by their place in this list, not in the table: 0 is the
        // time, 1 the date, 2 the density and 3 the speed.
        CDBF::RowWriter rows(t, {t.GetField(2), t.GetField(3), t.GetField(0), t.GetField(1)});
        ASSERT_TRUE(rows.IsValid());
        // Values need a row, so setters fail until the first NewRow.
        EXPECT_FALSE(rows.SetText(0, "no row"));
        for (uint32_t i = 0; i < kRows; ++i) {
            ASSERT_TRUE(rows.NewRow());
            // The skipped rows must hold their empty values and nothing left over from the row
            // before in the writer's block.
            if (i % 1000 == 17) continue;
            ASSERT_TRUE(rows.SetText(0, timeText(i)) && rows.SetText(1, i % 2 ? "05/03/2024" : "") &&
                        rows.SetNumber(2, 40 + i % 50) && rows.SetNumber(3, speed(i)));
            // Wrong kinds and columns are refused and change nothing.
            ASSERT_FALSE(rows.SetNumber(0, 1) || rows.SetText(2, "x") || rows.SetText(4, "x") ||
                         rows.SetText(0, nullptr));
            if (i == kRows / 2) {
                // The handles see no current record while the writer holds rows.
                EXPECT_FALSE(day.SetText("lost"));
                // Appending through the table places this row after those the writer holds and
                // makes it current, so the handle works again. It also ends the writer's row: its
                // setters fail until the next NewRow.
                ASSERT_TRUE(t.AppendRecord());
                ASSERT_TRUE(day.SetText("handle, and a long text"));
                EXPECT_FALSE(rows.SetText(0, "no row"));
            }
        }
        // The first row, the rows of the loop and the one added halfway. Rows the writer still
        // holds count too, although they may not be in the file yet.
        EXPECT_EQ(t.GetRecordCount(), kRows + 2);
        ASSERT_TRUE(t.GoTo(1));
        ASSERT_TRUE(density.SetNumber(999));
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(time.SetText("last"));
        // Closed while the writer lives: its rows are all in the file.
        ASSERT_TRUE(t.Close());
        // The writer outlives its table here, so a call on it after Close must be refused.
        EXPECT_FALSE(rows.NewRow());
    };
    viaHandles(dir + "/handles.dbf");
    viaWriter(dir + "/writer.dbf");
    const std::string a = ReadFile(dir + "/handles.dbf"), b = ReadFile(dir + "/writer.dbf");
    // 400003 records: the loop's 400000 plus the first, middle and last rows made through handles.
    // Checking the size first shows that both paths did not simply stop early in the same way.
    ASSERT_EQ(a.size(), size_t(33 + 4 * 32 + 27 * (kRows + 3) + 1));
    // Compared as a plain truth value, so a mismatch prints a short message and not two files of
    // nearly 11 MB.
    EXPECT_TRUE(a == b) << "files differ";

    // Rows held when the writer goes out of scope reach the file; the table
    // reads them back.
    {
        CDBF t;
        ASSERT_TRUE(t.Create((dir + "/scope.dbf").c_str()));
        AddSeedingColumns(t);
        {
            CDBF::RowWriter rows(t, {t.GetField(3)});
            ASSERT_TRUE(rows.NewRow() && rows.SetText(0, "31/12/2023"));
            // This row gets no values and is pending when the scope ends; it must still be stored,
            // with a blank date.
            ASSERT_TRUE(rows.NewRow());
        }
        ASSERT_TRUE(t.GoTo(0));
        EXPECT_EQ(Field(t, 3), "31/12/2023");
        ASSERT_TRUE(t.GoTo(1));
        EXPECT_EQ(Field(t, 3), "          ");
        ASSERT_TRUE(t.Close());
    }

    // Columns of another table, null columns and read-only tables are refused.
    CDBF other, ro;
    ASSERT_TRUE(other.Create((dir + "/other.dbf").c_str()));
    AddSeedingColumns(other);
    CDBF t;
    ASSERT_TRUE(t.Create((dir + "/refused.dbf").c_str()));
    AddSeedingColumns(t);
    // One foreign column makes the whole writer invalid, even though the first column is good.
    EXPECT_FALSE(CDBF::RowWriter(t, {t.GetField(0), other.GetField(1)}).IsValid());
    EXPECT_FALSE(CDBF::RowWriter(t, {CDBF::Field()}).IsValid());
    ASSERT_TRUE(ro.Open((dir + "/handles.dbf").c_str(), true));
    CDBF::RowWriter refused(ro, {ro.GetField(0)});
    EXPECT_FALSE(refused.IsValid());
    EXPECT_FALSE(refused.NewRow());
    // The refused NewRow must not have counted a row in the read-only table.
    EXPECT_EQ(ro.GetRecordCount(), kRows + 3);
}
