/*
 * Checks the clock, module path, folder, file and resource calls that offer Windows API behaviour
 * on a Unix-style file system. Much of this depends on process-wide state, so the tests steer it
 * through an installed clock, path overrides and environment variables. The manual clock gives way
 * to the system clock when its scope object is destroyed, while the path overrides are reset by an
 * explicit call. File tests pass cp1252 names with backslashes and then look at the disk through
 * std::filesystem.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/EnvVar.h"
#include "common/TestDirs.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Clock.h"
#include "platform/win/Paths.h"
#include "platform/win/Windows.h"

namespace fs = std::filesystem;

namespace {
fs::path scratch(const char* name) { return test_common::ScratchDir("win", name); }

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask keeps the
// permission bits along with setuid, setgid and sticky, so a comparison with 0700 also fails if
// one of those is set.
mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
} // namespace


TEST(Clock, ManualClockDrivesTicksAndLocalTime)
{
    TManualClock c;
    // Declared after the clock, so it is destroyed first and the clock outlives its installation.
    TClockScope scope(c);
    c.SetTicks(0xFFFFFFF0u);
    // The third field is the day of the week, given here as 0 although the date is a Tuesday. The
    // 3 expected further down must therefore be worked out from the date.
    c.SetLocalTime(SYSTEMTIME {2005, 3, 0, 15, 23, 59, 59, 0});
    c.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u); // wraps as a 32-bit count
    SYSTEMTIME st {};
    GetLocalTime(&st);
    // 32 ms later; then past midnight into Wednesday 16 March.
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wMilliseconds, 32);
    // 32 + 1500 ms after 23:59:59 is 00:00:00.532 on the next day.
    c.Advance(1500);
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2005);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 16);
    EXPECT_EQ(st.wDayOfWeek, 3);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(st.wMilliseconds, 532);
    // Day 38427 is 16/03/2005. The tolerance of 1e-9 day is about 0.09 ms, fine enough to notice a
    // lost millisecond.
    EXPECT_NEAR(Now(), 38427 + 0.532 / 86400, 1e-9);
}

TEST(Clock, SystemClockIsBackWhenNoneInstalled)
{
    {
        TManualClock c;
        TClockScope scope(c);
        EXPECT_EQ(GetTickCount(), 0u);
    }
    SYSTEMTIME st {};
    GetLocalTime(&st);
    // The manual clock starts at tick 0, and its scope has ended by now; a current year shows that
    // real time is being read again.
    EXPECT_GE(st.wYear, 2024);
}


TEST(Module, FileNameFromHookAndBufferLimits)
{
    char buf[MAX_PATH];
    ASSERT_GT(GetModuleFileName(nullptr, buf, sizeof buf), 0u);
    EXPECT_TRUE(std::string(buf).find("platform_tests") != std::string::npos) << buf;

    SetExecutablePathForTest("/opt/tellurion/bin/tellurion");
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(GetModuleFileName(GetModuleHandle(nullptr), buf, sizeof buf), 28u);
    EXPECT_STREQ(buf, "/opt/tellurion/bin/tellurion");
    char small[10];
    // A buffer that is too short gives 0, yet it still receives the first nine characters and a
    // terminator.
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 0u);
    EXPECT_STREQ(small, "/opt/tell");
    // The override is not tied to a scope and would otherwise carry over into later tests.
    SetExecutablePathForTest("");
}

TEST(TempFolder, PrivateFolderIsMadeSafe)
{
    fs::path root = scratch("temproot");
    SetTempRootForTest(FromSystemPath(root.string()));
    AnsiString t = GetPrivateTempFolder();
    EXPECT_EQ(t.str(), (root / "tellurion").string() + "/");
    EXPECT_EQ(modeOf(root / "tellurion"), 0700u);

    // Loose permissions are tightened.
    chmod((root / "tellurion").c_str(), 0777);
    EXPECT_FALSE(GetPrivateTempFolder().IsEmpty());
    EXPECT_EQ(modeOf(root / "tellurion"), 0700u);

    // A symbolic link (planted by anyone) is refused.
    fs::remove_all(root / "tellurion");
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "tellurion");
    EXPECT_TRUE(GetPrivateTempFolder().IsEmpty());
    char buf[MAX_PATH];
    // GetTempPath reports the refusal as length 0, so callers must check for it before using the
    // buffer.
    EXPECT_EQ(GetTempPath(sizeof buf, buf), 0u);
    SetTempRootForTest("");

    AnsiString real = GetPrivateTempFolder();
    ASSERT_FALSE(real.IsEmpty());
    EXPECT_EQ(real.str().back(), '/');
    EXPECT_EQ(modeOf(ToSystemPath(real)), 0700u);
}

// Climbs the order of precedence from the bottom: the home folder, then an existing Documents
// folder in it, then the entry in user-dirs.dirs, and finally the XDG_DOCUMENTS_DIR variable. Each
// step adds a source that must win over the earlier ones.
TEST(Documents, XdgThenDocumentsThenHome)
{
    fs::path home = scratch("home");
    fs::path cfg = home / ".config";
    EnvVar h("HOME", home.c_str());
    EnvVar x("XDG_DOCUMENTS_DIR", nullptr);
    EnvVar c("XDG_CONFIG_HOME", cfg.c_str());
    EXPECT_EQ(GetDocumentsFolder().str(), home.string());
    fs::create_directories(home / "Documents");
    EXPECT_EQ(GetDocumentsFolder().str(), (home / "Documents").string());
    fs::create_directories(cfg);
    fs::create_directories(home / "Documentos");
    {
        // The inner block closes the stream, so the text is on disk before the next lookup reads
        // it.
        std::ofstream f(cfg / "user-dirs.dirs");
        // The comment and the desktop entry must be skipped, and $HOME inside the quotes must be
        // expanded.
        f << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
    }
    EXPECT_EQ(GetDocumentsFolder().str(), (home / "Documentos").string());
    // Both folders exist and the file still names Documentos, so this result can only come from
    // the variable.
    EnvVar x2("XDG_DOCUMENTS_DIR", (home / "Documents").c_str());
    EXPECT_EQ(GetDocumentsFolder().str(), (home / "Documents").string());
}

TEST(FileSystem, WindowsStylePathsAndAttributes)
{
    fs::path dir = scratch("fsys");
    // A cp1252 name with backslashes lands on disk as UTF-8 with slashes.
    AnsiString sub = FromSystemPath(dir.string()) + "\\a\xF1o";
    EXPECT_TRUE(CreateDirectory(sub.c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(dir / "a\xC3\xB1o"));
    EXPECT_FALSE(CreateDirectory(sub.c_str(), nullptr));
    // Read straight after the failing call, because a later call may replace the error code.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileAttributes(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    AnsiString file = sub + "\\x.txt";
    // The temporary stream closes at the end of this statement, so the file is complete for the
    // calls below.
    std::ofstream(dir / "a\xC3\xB1o" / "x.txt") << "hi";
    EXPECT_EQ(GetFileAttributes(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    AnsiString copy = sub + "\\y.txt";
    // TRUE means fail if the target exists: the first copy succeeds and the second is refused.
    // MoveFile does not overwrite an existing target either.
    EXPECT_TRUE(CopyFile(file.c_str(), copy.c_str(), TRUE));
    EXPECT_FALSE(CopyFile(file.c_str(), copy.c_str(), TRUE));
    EXPECT_FALSE(MoveFile(file.c_str(), copy.c_str()));
    EXPECT_TRUE(DeleteFile(copy.c_str()));
    EXPECT_TRUE(DeleteFile(file.c_str()));
    EXPECT_EQ(GetFileAttributes(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Comes last because a folder must be empty to be removed, and both files are gone by now.
    EXPECT_TRUE(RemoveDirectory(sub.c_str()));
}

TEST(Resources, EmbeddedTableLookup)
{
    // The embedded bytes are compared with the source file itself, so editing that file needs no
    // change here.
    const std::string expected =
        test_common::ReadFileBytes(std::string(TELLURION_SOURCE_DIR) + "/resources/RCDATA/SELFTEST.txt");
    ASSERT_FALSE(expected.empty());

    HRSRC r = FindResource(nullptr, "selftest", RT_RCDATA);
    ASSERT_NE(r, nullptr);
    // Type comes before name here, the reverse of FindResource. Both are matched without regard to
    // case, and the same entry yields the same handle.
    EXPECT_EQ(FindResourceEx(HInstance, "RcData", "SELFTEST", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)), r);
    DWORD n = SizeofResource(nullptr, r);
    const char* p = static_cast<const char*>(LockResource(LoadResource(nullptr, r)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, n), expected);
    // A zero byte follows the data and is not counted in the size, so text resources can be read
    // as C strings.
    EXPECT_EQ(p[n], '\0');

    // The name exists, but under another type, so the lookup must fail.
    EXPECT_EQ(FindResource(nullptr, "SELFTEST", "BITMAP"), nullptr);
    EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
    // Null handles give 0 or null, so the result of a failed lookup can be passed along these
    // calls.
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}
