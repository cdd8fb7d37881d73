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

// A file over a copy of a buffer reads as the file with the same bytes would,
// sequentially and at offsets, and refuses every write.
TEST(BinFile, MemoryFileReadsLikeAFile)
{
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    CBinFile m;
    ASSERT_TRUE(m.OpenMemory(bytes.data(), bytes.size()));
    bytes[0] = 'x';  // a copy: later changes of the buffer do not show
    EXPECT_TRUE(m.IsOpen());
    EXPECT_FALSE(m.IsReplacement());
    EXPECT_EQ(m.GetSize(), 300000);
    char b[8] = {};
    EXPECT_EQ(m.ReadAt(1, b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), bytes.substr(1, 3));
    EXPECT_EQ(m.ReadAt(299998, b, 8), 2u);
    EXPECT_EQ(m.ReadAt(300000, b, 8), 0u);
    EXPECT_EQ(m.ReadAt(UINT64_MAX, b, 8), 0u);
    std::string seq(299990, '\0');
    m.Skip(10);
    EXPECT_EQ(m.Read(seq.data(), seq.size()), seq.size());
    EXPECT_EQ(seq, bytes.substr(10, seq.size()));
    EXPECT_EQ(m.Read(b, 8), 0u);
    EXPECT_FALSE(m.WriteAt(0, "y", 1));
    EXPECT_FALSE(m.Append("y", 1));
    EXPECT_TRUE(m.Close());
    EXPECT_FALSE(m.IsOpen());

    CBinFile empty;
    ASSERT_TRUE(empty.OpenMemory(nullptr, 0));
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.Read(b, 1), 0u);
}

// Opening with create makes a missing file (and says so), Truncate cuts
// bytes still waiting in the write buffer as well as those on disk, and the
// exclusive lock keeps a second opener out until the first closes.
TEST(BinFile, CreateTruncateAndLock)
{
    std::string dir = ScratchDir("binfile_truncate");
    std::string path = dir + "/m.gbm";
    bool created = false;
    CBinFile f;
    EXPECT_FALSE(f.Open(path.c_str(), false));
    ASSERT_TRUE(f.Open(path.c_str(), false, true, &created));
    EXPECT_TRUE(created);
    ASSERT_TRUE(f.LockExclusive());
    ASSERT_TRUE(f.WriteAt(0, "0123456789", 10));
    ASSERT_TRUE(f.Flush());
    ASSERT_TRUE(f.WriteAt(10, "abcdef", 6));  // pending
    ASSERT_TRUE(f.Truncate(13));
    EXPECT_EQ(f.GetSize(), 13);
    ASSERT_TRUE(f.Truncate(4));
    EXPECT_EQ(f.GetSize(), 4);
    ASSERT_TRUE(f.WriteAt(4, "XY", 2));

    CBinFile other;
    ASSERT_TRUE(other.Open(path.c_str(), false, true, &created));
    EXPECT_FALSE(created);
    EXPECT_FALSE(other.LockExclusive());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadFile(path), "0123XY");
    EXPECT_TRUE(other.LockExclusive());
}
