/*
 * Finds the program's own path, its private temporary folder and the user's documents folder. Each
 * lookup tries its sources in a fixed order and takes the first usable one, with the test
 * overrides ahead of the real system. Environment values count only when they are absolute paths.
 * Paths are handled as system strings inside and converted with FromSystemPath on the way out.
 */
#include "platform/win/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/Cp1252.h"
#include "platform/vcl/FileIO.h"
#include "platform/win/Windows.h"

struct ModuleRecord {
    int unused;
};

namespace {
// Only the address matters here: it is the handle of the main module, the one module
// GetModuleFileName accepts besides null.
ModuleRecord g_main_module {0};

// Guards both overrides below. Readers hold it just long enough to copy the value, not during file
// system work.
std::mutex g_mutex;
AnsiString g_exe_override;
AnsiString g_temp_root_override;

std::string readExe()
{
    std::string buf(4096, '\0');
    for (int i = 0; i < 4; ++i) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        // readlink cuts a long path without an error and adds no terminator, so a completely
        // filled buffer may hold a partial path. Only a shorter result is accepted; otherwise the
        // buffer doubles, from 4096 up to 32768 bytes on the fourth and last try.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
    return std::string();
}

std::string homeFolder()
{
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return h;
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir == '/')
        return res->pw_dir;
    return std::string();
}

bool isDir(const std::string& p)
{
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes path a folder of ours with mode 0700; false when it is a link, not a
// folder, or belongs to someone else.
bool ensurePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // mkdir also passes when something already has this name, so what is there must be checked.
    // lstat is needed because stat would follow a link and approve its target.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Permissions are reset only if group or others have some: 0755 & 077 gives 055, so the folder
    // becomes 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Stops at one character so that the root "/" survives.
std::string stripTrailingSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documentos".
std::string documentsFromUserDirs(const std::string& home)
{
    std::string cfg;
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x == '/') cfg = x;
    else if (!home.empty()) cfg = home + "/.config";
    else return std::string();
    std::string text;
    if (!ReadWholeFile(FromSystemPath(cfg + "/user-dirs.dirs"), text, 1 << 20)) return std::string();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const char key[] = "XDG_DOCUMENTS_DIR=";
        size_t k = line.find_first_not_of(" \t");
        // sizeof counts the terminator, hence the minus 1: 18 characters are compared. Comment
        // lines in the file fail here, as their first non-blank character is '#'.
        if (k == std::string::npos || line.compare(k, sizeof key - 1, key) != 0) continue;
        std::string v = line.substr(k + sizeof key - 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
        v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) {
            if (home.empty()) continue;
            // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Documentos"
            // becomes "/home/u/Documentos".
            v = home + v.substr(5);
        }
        if (!v.empty() && v.front() == '/') return stripTrailingSlashes(v);
    }
    return std::string();
}
} // namespace

const HINSTANCE HInstance = &g_main_module;

HMODULE GetModuleHandle(const char* name) { return name ? nullptr : &g_main_module; }

AnsiString GetExecutablePath()
{
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (!g_exe_override.IsEmpty()) return g_exe_override;
    }
    return FromSystemPath(readExe());
}

void SetExecutablePathForTest(const AnsiString& path)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_exe_override = path;
}

DWORD GetModuleFileName(HMODULE module, char* buf, DWORD size)
{
    if (module && module != &g_main_module) {
        SetLastError(EINVAL);
        return 0;
    }
    AnsiString p = GetExecutablePath();
    if (!buf || size == 0) {
        SetLastError(EINVAL);
        return 0;
    }
    size_t n = p.str().size();
    if (n == 0) {
        buf[0] = '\0';
        SetLastError(ENOENT);
        return 0;
    }
    // Unlike GetTempPath, a short buffer gets a cut but terminated path and the result is 0: with
    // size 10, nine bytes and the terminator are stored.
    if (n >= size) {
        std::memcpy(buf, p.c_str(), size - 1);
        buf[size - 1] = '\0';
        SetLastError(ENAMETOOLONG);
        return 0;
    }
    std::memcpy(buf, p.c_str(), n + 1);
    SetLastError(0);
    return static_cast<DWORD>(n);
}

void SetTempRootForTest(const AnsiString& root)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_temp_root_override = root;
}

AnsiString GetPrivateTempFolder()
{
    AnsiString rootOverride;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        rootOverride = g_temp_root_override;
    }
    std::string folder;
    if (!rootOverride.IsEmpty()) {
        folder = stripTrailingSlashes(ToSystemPath(rootOverride)) + "/tellurion";
        // With an override set there is no fallback: a folder that cannot be made private gives an
        // empty result.
        if (!ensurePrivateFolder(folder)) return AnsiString();
        return FromSystemPath(folder + "/");
    }
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/') {
        folder = stripTrailingSlashes(run) + "/tellurion";
        if (ensurePrivateFolder(folder)) return FromSystemPath(folder + "/");
    }
    // /tmp is shared by all users, so the user id keeps their folders apart. If another user
    // already owns this name, the ownership check fails and the result is empty, which GetTempPath
    // reports as EACCES.
    folder = "/tmp/tellurion-" + std::to_string(::getuid());
    if (ensurePrivateFolder(folder)) return FromSystemPath(folder + "/");
    return AnsiString();
}

AnsiString GetDocumentsFolder()
{
    std::string home = homeFolder();
    const char* env = std::getenv("XDG_DOCUMENTS_DIR");
    // The order is the environment, the user-dirs file, "Documents" under home, then home itself.
    // The first three must be existing folders; home is returned without that check.
    if (env && *env == '/' && isDir(env)) return FromSystemPath(stripTrailingSlashes(env));
    std::string fromFile = documentsFromUserDirs(home);
    if (isDir(fromFile)) return FromSystemPath(fromFile);
    if (home.empty()) return AnsiString();
    if (isDir(home + "/Documents")) return FromSystemPath(stripTrailingSlashes(home) + "/Documents");
    return FromSystemPath(stripTrailingSlashes(home));
}

bool FolderExists(const AnsiString& path) { return isDir(ToSystemPath(path)); }

bool FileExists(const AnsiString& path)
{
    struct stat st {};
    std::string p = ToSystemPath(path);
    // Whatever is not a folder counts as a file, devices included. stat follows links, so a
    // dangling link does not exist here.
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
