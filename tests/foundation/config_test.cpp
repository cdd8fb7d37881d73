/*
 * Checks how configuration objects travel between memory, string lists and files. TextCfg stands
 * in for a real object, and IObjCfgArray walks the added objects in order, passing one list and
 * one running index from object to object. A named object owns a heading line followed by its
 * values, while one added under an empty name has values only. The file tests load, save and
 * compare raw bytes, so line ends and non-ASCII characters count too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/EnvVar.h"
#include "common/TestDirs.h"
#include "foundation/Config.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {

// A configuration object of n text values; it refuses the text "?".
class TextCfg : public IObjCfg {
public:
    explicit TextCfg(int n, const char* initial = "def") : values(size_t(n), AnsiString(initial)) {}
    int GetCount() const override { return int(values.size()); }
    AnsiString GetValue(unsigned i) const override { return values[i]; }
    // A refused text returns false before the store, so the former value stays. The reading table
    // relies on this to tell a skipped value from one that was read.
    bool SetValue(const AnsiString& text, unsigned i) override
    {
        if (text == "?") return false;
        values[i] = text;
        return true;
    }
    std::vector<AnsiString> values;
};

using test_common::ReadFileBytes;

void SetLines(TStringList& list, const std::vector<const char*>& lines)
{
    list.Clear();
    for (const char* l : lines) list.Add(l);
}

std::vector<std::string> Lines(const TStrings& list)
{
    std::vector<std::string> v;
    for (int i = 0; i < list.Count(); ++i) v.push_back(list.Get(i).str());
    return v;
}

fs::path TestDir() { return test_common::TestScratchDir("config"); }

const fs::path kFixture = fs::path(TELLURION_SOURCE_DIR) / "tests/foundation/fixtures/settings.ini";

} // namespace

TEST(ConfigTest, SettingsFileRoundTripIsByteIdentical)
{
    fs::path dir = TestDir();
    // Six, two and one values give the 9 expected below: GetValueCount adds up values and leaves
    // the heading lines out.
    TextCfg map(6), server(2), loose(1);
    IObjCfgArray cfg;
    cfg.Add(&map, "GBDMap");
    cfg.Add(&server, "Servidor");
    cfg.Add(&loose, "");
    EXPECT_EQ(cfg.GetValueCount(), 9);

    ASSERT_TRUE(cfg.LoadFile(AnsiString(kFixture.string())));
    EXPECT_EQ(map.values[1], "-34.6037");
    // The literal is split because a hex escape takes as many hex digits as follow it; unsplit,
    // the "a" of "and" would become part of the escape.
    EXPECT_EQ(map.values[3], "Campo \xD1" "and\xFA");
    EXPECT_EQ(map.values[4], "");
    EXPECT_EQ(server.values[1], "80");
    EXPECT_EQ(loose.values[0], "valor sin secci\xF3n");

    // Nothing is changed between load and save, so byte equality shows that headings, order, empty
    // values and line ends all survive.
    ASSERT_TRUE(cfg.SaveFile(AnsiString((dir / "out.ini").string())));
    EXPECT_TRUE(ReadFileBytes(dir / "out.ini") == ReadFileBytes(kFixture));
}

TEST(ConfigTest, ReadingWalksTheObjectsInOrder)
{
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        bool arrayOk;
        std::vector<std::string> a; // values of "GBDMap" (2 values) afterwards
        std::vector<std::string> b; // values of the unnamed object (1 value)
    };
    // The two objects hold 2 + 1 = 3 values. The list {"GBDMap", "1"} has 2 lines, fewer than 3,
    // and is turned down whole; otherwise the unnamed object would have picked up "GBDMap" as its
    // value. Three lines pass that test, although the heading uses one of them and the last object
    // is left without a line.
    const Case cases[] = {
        {"exact", {"GBDMap", "1", "2", "3"}, true, {"1", "2"}, {"3"}},
        {"name in other case", {"gbdmap", "1", "2", "3"}, true, {"1", "2"}, {"3"}},
        {"other name: the next object tries the same line", {"Otro", "1", "2", "3"}, true, {"def", "def"}, {"Otro"}},
        {"refused value is skipped", {"GBDMap", "?", "2", "3"}, true, {"def", "2"}, {"3"}},
        {"fewer lines than values: nothing read", {"GBDMap", "1"}, false, {"def", "def"}, {"def"}},
        {"unnamed block cut short", {"GBDMap", "1", "2"}, true, {"1", "2"}, {"def"}},
        {"empty file", {}, false, {"def", "def"}, {"def"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextCfg a(2), b(1);
        IObjCfgArray cfg;
        cfg.Add(&a, "GBDMap");
        cfg.Add(&b, "");
        TStringList list;
        SetLines(list, c.lines);
        int index = 0;
        EXPECT_EQ(cfg.ReadFrom(&list, &index), c.arrayOk);
        std::vector<std::string> av, bv;
        for (auto& v : a.values) av.push_back(v.str());
        for (auto& v : b.values) bv.push_back(v.str());
        EXPECT_EQ(av, c.a);
        EXPECT_EQ(bv, c.b);
    }

    // A wrong name leaves the index where it was.
    TextCfg a(2);
    a.SetSection("GBDMap");
    TStringList list;
    SetLines(list, {"x", "Otro", "1", "2"});
    int index = 1;
    EXPECT_FALSE(a.ReadFrom(&list, &index));
    EXPECT_EQ(index, 1);
    // The index now equals the line count, so there is no line left to compare with the name.
    index = 4;
    EXPECT_FALSE(a.ReadFrom(&list, &index));
    EXPECT_FALSE(a.ReadFrom(nullptr, &index));
}

TEST(ConfigTest, WriteToInsertsAtTheIndex)
{
    TextCfg a(2, "v");
    a.SetSection("GBDMap");
    TStringList list;
    SetLines(list, {"first", "last"});
    int index = 1;
    // The heading and two values go in at 1, 2 and 3, which pushes "last" down to 4, and the index
    // ends just behind the block.
    ASSERT_TRUE(a.WriteTo(&list, &index));
    EXPECT_EQ(index, 4);
    // A negative index appends: the list holds 5 lines, three more are added, and the index
    // becomes 8.
    index = -1;
    ASSERT_TRUE(a.WriteTo(&list, &index));
    EXPECT_EQ(index, 8);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"first", "GBDMap", "v", "v", "last", "GBDMap", "v", "v"}));
    EXPECT_FALSE(a.WriteTo(nullptr, &index));

    TextCfg unnamed(1, "u");
    // Without a section name no heading is written, so the count rises by just one, from 8 to 9.
    ASSERT_TRUE(unnamed.AddTo(&list));
    EXPECT_EQ(list.Count(), 9);
    EXPECT_EQ(list.Get(8), "u");
}

TEST(ConfigTest, MissingFileAndNothingToSave)
{
    fs::path dir = TestDir();
    TextCfg a(1);
    IObjCfgArray cfg;
    cfg.Add(&a, "GBDMap");
    EXPECT_FALSE(cfg.LoadFile(AnsiString((dir / "missing.ini").string())));
    EXPECT_EQ(a.values[0], "def");

    std::ofstream(dir / "keep.ini", std::ios::binary) << "old\r\n";
    IObjCfgArray empty;
    // With no objects the save must fail before it opens the file for writing, or the old contents
    // would be cut to nothing.
    EXPECT_FALSE(empty.SaveFile(AnsiString((dir / "keep.ini").string())));
    EXPECT_EQ(ReadFileBytes(dir / "keep.ini"), "old\r\n");
}

TEST(ConfigTest, DefaultFileLiesBesideTheProgramOrInTheConfigFolder)
{
    fs::path dir = TestDir();
    fs::create_directories(dir / "prog");
    SetExecutablePathForTest(AnsiString((dir / "prog" / "app.exe").string()));
    EXPECT_EQ(IObjCfgArray::GetDefaultFileName().str(), (dir / "prog" / "app.ini").string());

    TextCfg a(1, "guardado");
    IObjCfgArray cfg;
    cfg.Add(&a, "GBDMap");
    ASSERT_TRUE(cfg.SaveFile(""));
    EXPECT_EQ(ReadFileBytes(dir / "prog" / "app.ini"), "GBDMap\r\nguardado\r\n");

    // This program folder is never created, which makes the lookup turn to the configuration
    // folder.
    SetExecutablePathForTest(AnsiString((dir / "missing" / "app.exe").string()));
    AnsiString name;
    {
        EnvVar configHome("XDG_CONFIG_HOME", (dir / "cfg").c_str());
        name = IObjCfgArray::GetDefaultFileName();
    }
    SetExecutablePathForTest("");
    EXPECT_EQ(name.str(), (dir / "cfg" / "tellurion" / "app.ini").string());
    // The test merely asks for the name, so the lookup itself is expected to create the folder,
    // ready for a later save.
    EXPECT_TRUE(fs::is_directory(dir / "cfg" / "tellurion"));
}
