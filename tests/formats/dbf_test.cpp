#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FormatsTestUtil.h"
#include "formats/Dbf.h"
#include "platform/win/Clock.h"

using namespace fmt_test;

namespace {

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
    uint16_t recordLength = 1;
    for (const Desc& d : fields)
        recordLength = uint16_t(recordLength + d.length);
    recordLength = uint16_t(recordLength + recordLengthAdjust);
    uint16_t headerLength = uint16_t(33 + 32 * fields.size());
    std::string b(32, '\0');
    b[0] = char(version);
    b[1] = 124;
    b[2] = 1;
    b[3] = 2;
    uint32_t n = uint32_t(records.size());
    std::memcpy(&b[4], &n, 4);
    std::memcpy(&b[8], &headerLength, 2);
    std::memcpy(&b[10], &recordLength, 2);
    for (const Desc& d : fields) {
        std::string desc(32, '\0');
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

std::string Field(const CDBF& t, uint32_t i)
{
    char buf[300];
    int n = t.GetField(i).GetText(buf, sizeof buf);
    return std::string(buf, size_t(n));
}

// The four columns of the seeding-map export.
void AddSeedingColumns(CDBF& t)
{
    ASSERT_FALSE(t.AddField("Densidad", CDBF::kNumber, 3, 0).IsNull());
    ASSERT_FALSE(t.AddField("Velocidad", CDBF::kNumber, 5, 1).IsNull());
    ASSERT_FALSE(t.AddField("Hora", CDBF::kChar, 8, 0).IsNull());
    ASSERT_FALSE(t.AddField("Fecha", CDBF::kChar, 10, 0).IsNull());
}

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
    ASSERT_EQ(b.size(), 161u + 27u + 1u);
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
        EXPECT_EQ(d.substr(0, 11), want[i].name);
        EXPECT_EQ(d[11], want[i].type);
        EXPECT_EQ(uint8_t(d[16]), want[i].length);
        EXPECT_EQ(uint8_t(d[17]), want[i].decimals);
        EXPECT_EQ(d.substr(12, 4) + d.substr(18), std::string(18, '\0'));
    }
    EXPECT_EQ(b[160], '\x0D');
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
    EXPECT_EQ(t.GetField(0).GetNumber(), 12);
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
    CDBF::Field l = t.AddField("logico", CDBF::kLogical, 5, 0);
    EXPECT_EQ(l.GetLength(), 1);
    EXPECT_EQ(l.GetName(), "LOGICO");
    CDBF::Field longName = t.AddField("abcdefghijklmn", CDBF::kChar, 4, 0);
    EXPECT_EQ(longName.GetName(), "ABCDEFGHIJK");
    ASSERT_TRUE(t.AppendRecord());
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
    EXPECT_DOUBLE_EQ(t.GetField(1).GetNumber(), 1.5);
    EXPECT_TRUE(t.GetField(2).GetLogical());
    DBFDATE d = t.GetField(3).GetDate();
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 5);
    EXPECT_EQ(t.GetField(4).GetInteger(), 7);
    EXPECT_EQ(t.GetField(5).GetDouble(), 1.5);
    EXPECT_EQ(t.GetField(6).GetShort(), -2);
    // A getter of another kind answers 0.
    EXPECT_EQ(t.GetField(1).GetFloat(), 0);
    EXPECT_EQ(t.GetField(0).GetNumber(), 0);
    ASSERT_TRUE(t.GoTo(1));
    EXPECT_DOUBLE_EQ(t.GetField(1).GetNumber(), -2.25);
    EXPECT_FALSE(t.GetField(2).GetLogical());
    EXPECT_FALSE(t.GoTo(2));
    // A null field.
    CDBF::Field none = t.GetField(8);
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
    std::memset(buf, '#', sizeof buf);
    for (size_t cap : {0, 9, 10})
        EXPECT_EQ(t.GetField(0).GetText(buf, cap), 0) << cap;
    EXPECT_EQ(std::string(buf, 12), std::string(12, '#'));
    EXPECT_EQ(t.GetField(0).GetText(nullptr, 11), 0);
    EXPECT_EQ(t.GetField(0).GetText(buf, 11), 10);
    EXPECT_EQ(std::string(buf, 12), std::string("0123456789\0#", 12));
}

TEST(Dbf, OpenRefusesDamagedHeaders)
{
    std::string dir = ScratchDir("dbf_refuse");
    std::string good = MakeTable(3, {{"A", 'C', 4, 0}, {"B", 'N', 3, 0}}, {" abcd123"});
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"lengths one short of the record", MakeTable(3, {{"A", 'C', 4, 0}}, {" abcd"}, 1)});
    cases.push_back({"truncated header", good.substr(0, 20)});
    cases.push_back({"truncated descriptor", good.substr(0, 50)});
    std::string v1 = good;
    v1[0] = 1;
    cases.push_back({"version 1", v1});
    std::string hl = good;
    hl[8] = 32;
    hl[9] = 0;
    cases.push_back({"header length 32", hl});
    std::string blankName = good;
    blankName[32] = ' ';
    cases.push_back({"name starting with a blank", blankName});
    std::string highName = good;
    highName[32] = char(0xC1);
    cases.push_back({"name byte above 0x7F", highName});
    std::string decimals = good;
    decimals[64 + 17] = 3;
    cases.push_back({"decimals not below length", decimals});
    cases.push_back({"empty file", ""});
    for (const Case& c : cases) {
        std::string path = dir + "/bad.dbf";
        WriteFile(path, c.bytes);
        CDBF t;
        EXPECT_FALSE(t.Open(path.c_str(), true)) << c.what;
        EXPECT_FALSE(t.IsOpen()) << c.what;
        EXPECT_EQ(t.GetFieldCount(), 0u) << c.what;
    }
    WriteFile(dir + "/good.dbf", good);
    CDBF t;
    EXPECT_TRUE(t.Open((dir + "/good.dbf").c_str(), true));
    EXPECT_FALSE(t.Open((dir + "/missing.dbf").c_str(), true));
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
        EXPECT_FALSE(t.GetField(0).SetNumber(9));
        EXPECT_FALSE(t.AppendRecord());
        EXPECT_EQ(t.GetField(0).GetNumber(), 9);  // the buffer changed
    }
    EXPECT_EQ(ReadFile(path), original);
    {
        CDBF t;
        ASSERT_TRUE(t.Open(path.c_str(), false));
        ASSERT_TRUE(t.GoTo(1));
        EXPECT_TRUE(t.GetField(0).SetNumber(4.25));
        EXPECT_TRUE(t.GetField(1).SetText("xy"));
        ASSERT_TRUE(t.GoTo(0));
        EXPECT_EQ(t.GetField(0).GetNumber(), 1);
        ASSERT_TRUE(t.AppendRecord());
        ASSERT_TRUE(t.Close());
    }
    std::string b = ReadFile(path);
    ASSERT_EQ(b.size(), original.size() + 9);
    EXPECT_EQ(LE32(b, 4), 3);
    EXPECT_EQ(b.substr(1, 3), std::string("\x7C\x03\x05", 3));
    EXPECT_EQ(b.substr(97, 28), std::string("   1.0abc   4.2xy    0.0   \x1A"));
    EXPECT_EQ(b.back(), '\x1A');
}

// Tables made by shapelib's tools and by GDAL read value for value.
TEST(Dbf, ReadsTablesOfRealTools)
{
    std::string dir = ScratchDir("dbf_fixtures");
    std::string shapelib = dir + "/shapelib.dbf";
    std::string out;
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
    ASSERT_EQ(RunTool({"ogr2ogr", "-f", "ESRI Shapefile", gdal, csv, "-oo", "AUTODETECT_TYPE=YES"}, &out), 0) << out;
    CDBF t;
    ASSERT_TRUE(t.Open(gdal.c_str(), true));
    ASSERT_EQ(t.GetFieldCount(), 4u);
    ASSERT_EQ(t.GetRecordCount(), 2u);
    EXPECT_EQ(t.GetField(0).GetName(), "NOMBRE");
    EXPECT_EQ(t.GetField(3).GetKind(), CDBF::kDate);
    EXPECT_EQ(AnsiString(Field(t, 0)).TrimRight(), "Lote, 1");
    EXPECT_EQ(t.GetField(1).GetNumber(), 80.5);
    EXPECT_EQ(t.GetField(2).GetNumber(), 3);
    DBFDATE d = t.GetField(3).GetDate();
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
    EXPECT_EQ(ReadFile(path).size(), 189u);
    EXPECT_EQ(ListDir(dir).size(), 1u);
    EXPECT_FALSE(t.Create((dir + "/none/t.dbf").c_str()));
    EXPECT_TRUE(t.AddField("A", CDBF::kChar, 1, 0).IsNull());
    EXPECT_FALSE(t.AppendRecord());
}
