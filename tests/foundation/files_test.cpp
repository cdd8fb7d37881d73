/*
 * Checks the path and folder helpers against real scratch folders: names derived from the
 * executable path, private temporary files, creating and searching folder trees, and the folder
 * dialog. The executable path, temp root and dialog hook are set through global setters, so the
 * tests that change them also reset them. ExePath does that from its destructor; the other two
 * need an explicit call at the end of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "common/TestDirs.h"
#include "foundation/Files.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {
fs::path scratch(const char* name) { return test_common::ScratchDir("files", name); }

AnsiString A(const fs::path& p) { return FromSystemPath(p.string()); }

// Holds the override for one scope. The destructor does not bring back an earlier override, so two
// of these must not be nested.
struct ExePath {
    explicit ExePath(const AnsiString& p) { SetExecutablePathForTest(p); }
    ~ExePath() { SetExecutablePathForTest(""); }
};
} // namespace

TEST(Files, ProgramFileNameTable)
{
    // Only a dot after the last separator, and not leading the name, starts an extension:
    // "/opt/my.dir/tellurion" gains ".ini", while "app.tar.gz" loses just ".gz". A null extension,
    // or one without its dot, adds nothing.
    struct Case {
        const char* exe;
        const char* ext;
        const char* out;
    } cases[] = {
        {"/usr/bin/tellurion", ".ini", "/usr/bin/tellurion.ini"},
        {"/opt/my.dir/tellurion", ".ini", "/opt/my.dir/tellurion.ini"},
        {"/opt/x/app.exe", ".rep", "/opt/x/app.rep"},
        {"/opt/x/app.tar.gz", ".ini", "/opt/x/app.tar.ini"},
        {"/opt/x/.hidden", ".ini", "/opt/x/.hidden.ini"},
        {"C:\\Prog\\app.exe", ".ini", "C:\\Prog\\app.ini"},
        {"C:\\my.dir\\app", ".ini", "C:\\my.dir\\app.ini"},
        {"/usr/bin/tellurion", nullptr, "/usr/bin/tellurion"},
        {"/usr/bin/tellurion", "ini", "/usr/bin/tellurion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        ExePath e(c.exe);
        EXPECT_EQ(GetProgramFileName(c.ext), c.out);
    }
    ExePath e("/usr/lib/tellurion/tellurion");
    EXPECT_EQ(GetProgramFolder(), "/usr/lib/tellurion");
}

TEST(Files, TempFileIsCreatedExclusivelyAndKept)
{
    fs::path root = scratch("temp");
    SetTempRootForTest(A(root));
    AnsiString folder = GetTempFolder();
    EXPECT_EQ(folder.str(), (root / "tellurion").string() + "/");

    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        AnsiString name;
        ASSERT_TRUE(MakeTempFileName(name, "~TZlong", i % 2 ? ".bsm" : nullptr));
        // SubString counts from 1, so folder.Length() + 1 is the first character after the folder.
        // Only three characters of the longer prefix are checked there.
        EXPECT_EQ(name.SubString(1, folder.Length()), folder);
        EXPECT_EQ(name.SubString(folder.Length() + 1, 3), "~TZ");
        EXPECT_EQ(name.SubString(name.Length() - 3, 4), i % 2 ? ".bsm" : ".tmp");
        struct stat st {};
        ASSERT_EQ(stat(ToSystemPath(name).c_str(), &st), 0); // the file stays ours
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(name.str());
    }
    EXPECT_EQ(names.size(), 20u);

    // No private folder possible: the program folder, and no file made.
    fs::remove_all(root / "tellurion");
    // The link leads to an existing folder, yet it must not be accepted as the private one.
    fs::create_directory_symlink(root, root / "tellurion");
    ExePath e(A(root / "bin" / "tellurion"));
    EXPECT_EQ(GetTempFolder().str(), (root / "bin").string() + "/");
    AnsiString name;
    // The name is filled in even on failure, from the program name and the extension; the prefix
    // plays no part.
    EXPECT_FALSE(MakeTempFileName(name, "~TQ", ".bsm"));
    EXPECT_EQ(name.str(), (root / "bin" / "tellurion.bsm").string());
    SetTempRootForTest("");
}

TEST(Files, FolderTrees)
{
    fs::path root = scratch("tree");
    AnsiString deep = A(root) + "\\a\\b\\c";
    EXPECT_TRUE(CreateFolderTree("  " + deep + "\\  "));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    EXPECT_TRUE(CreateFolderTree(deep + "/"));
    EXPECT_FALSE(CreateFolderTree("x"));

    struct Case {
        AnsiString in;
        bool ok;
        AnsiString out;
    } cases[] = {
        {A(root) + "\\a\\missing\\deeper", true, A(root) + "\\a"},
        {A(root) + "/a/b/", true, A(root) + "/a/b"},
        {" " + A(root) + "/a ", true, A(root) + "/a"},
        {"x", false, "x"},
        {"missing-relative", false, "missing-relative"},
    };
    // FindExistingFolder shortens its argument in place, hence the copy. The first case is cut
    // back to "a", which exists because of the CreateFolderTree calls above.
    for (auto& c : cases) {
        SCOPED_TRACE(c.in.str());
        AnsiString p = c.in;
        EXPECT_EQ(FindExistingFolder(p), c.ok);
        EXPECT_EQ(p, c.out);
    }
}

TEST(Files, FolderWalksOverVeryLongPaths)
{
    // A path of a hundred thousand levels, as a damaged settings line may
    // hold: the walk must neither exhaust the stack nor copy every level.
    fs::path root = scratch("long");
    std::string tail;
    for (int i = 0; i < 100000; ++i) tail += "/x";
    AnsiString p = A(root) + AnsiString(tail) + "  ";
    EXPECT_TRUE(FindExistingFolder(p));
    EXPECT_EQ(p, A(root));

    AnsiString q = A(root) + "/a/b " + AnsiString(tail);
    fs::create_directories(root / "a");
    EXPECT_TRUE(FindExistingFolder(q));
    EXPECT_EQ(q, A(root) + "/a");

    // The path has 200000 characters below the root, and the refusal must come before even the
    // first level is made.
    EXPECT_FALSE(CreateFolderTree(A(root) + AnsiString(tail)));
    EXPECT_FALSE(fs::exists(root / "x"));
}

TEST(Files, BrowseForFolderGoesThroughTheHook)
{
    fs::path root = scratch("browse");
    AnsiString folder = A(root) + "/gone/deeper";
    EXPECT_FALSE(BrowseForFolder(nullptr, folder, "Carpeta"));
    EXPECT_EQ(folder, A(root) + "/gone/deeper");

    AnsiString seen;
    // The hook sees the folder already cut back to its nearest existing parent, here the root.
    SetBrowseForFolderHook([&](void*, AnsiString& f, const char* title) {
        seen = f + "|" + title;
        f = "/chosen";
        return true;
    });
    EXPECT_TRUE(BrowseForFolder(nullptr, folder, "Carpeta"));
    EXPECT_EQ(seen, A(root) + "|Carpeta");
    EXPECT_EQ(folder, "/chosen");
    // A hook answering false stands for a cancelled dialog, and the caller's folder must stay as
    // it was.
    SetBrowseForFolderHook([](void*, AnsiString&, const char*) { return false; });
    EXPECT_FALSE(BrowseForFolder(nullptr, folder, "x"));
    EXPECT_EQ(folder, "/chosen");
    SetBrowseForFolderHook(nullptr);
}
