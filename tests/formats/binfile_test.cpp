#include <gtest/gtest.h>

#include "FormatsTestUtil.h"
#include "formats/BinFile.h"

using namespace fmt_test;

// A replacement reaches the target only through a successful Close; until
// then, and when it is dropped, the old file stays byte for byte and no
// temporary file is left behind.
TEST(BinFile, ReplacementIsAllOrNothing)
{
    std::string dir = ScratchDir("binfile_replace");
    std::string path = dir + "/t.dbf";
    WriteFile(path, "old contents");
    {
        CBinFile f;
        ASSERT_TRUE(f.CreateReplacement(path.c_str()));
        ASSERT_TRUE(f.WriteAt(4, "tail", 4));
        ASSERT_TRUE(f.WriteAt(0, "head", 4));
        EXPECT_EQ(ReadFile(path), "old contents");
    }
    EXPECT_EQ(ReadFile(path), "old contents");
    EXPECT_EQ(ListDir(dir).size(), 1u);

    CBinFile f;
    ASSERT_TRUE(f.CreateReplacement(path.c_str()));
    ASSERT_TRUE(f.Append("abc", 3));
    ASSERT_TRUE(f.Append("def", 3));
    ASSERT_TRUE(f.WriteAt(1, "X", 1));
    char back[6];
    ASSERT_EQ(f.ReadAt(0, back, 6), 6u);
    EXPECT_EQ(std::string(back, 6), "aXcdef");
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadFile(path), "aXcdef");
    EXPECT_EQ(ListDir(dir).size(), 1u);

    EXPECT_FALSE(f.CreateReplacement((dir + "/no/such/folder.shp").c_str()));
}

// Backslashes separate folders and names are cp1252: "año" is the UTF-8
// name on disk.
TEST(BinFile, WindowsStyleNames)
{
    std::string dir = ScratchDir("binfile_names");
    std::string win = dir + "\\a\xF1o.shp";
    CBinFile f;
    ASSERT_TRUE(f.CreateReplacement(win.c_str()));
    ASSERT_TRUE(f.Append("x", 1));
    ASSERT_TRUE(f.Close());
    EXPECT_TRUE(FileExists(dir + "/a\xC3\xB1o.shp"));
    CBinFile r;
    ASSERT_TRUE(r.Open(win.c_str(), true));
    char c = 0;
    EXPECT_EQ(r.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'x');
    EXPECT_FALSE(r.Open(dir.c_str(), true));  // a folder is not a file
}
