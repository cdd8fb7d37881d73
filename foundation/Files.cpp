#include "foundation/Files.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/Cp1252.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Paths.h"
#include "platform/win/Windows.h"

namespace {
// The longest path the system accepts, its terminating NUL included; no
// longer name can be a folder.
constexpr size_t kMaxPathLength = PATH_MAX;

bool isSep(char c) { return c == '\\' || c == '/'; }

// 0-based index of the last separator, npos when none.
size_t lastSep(const std::string& s)
{
    size_t p = s.find_last_of("\\/");
    return p;
}

// The parent of a path (the text before its last separator; the root "/"
// for a path directly under it); false when there is none.
bool parentOf(const AnsiString& path, AnsiString& parent)
{
    const std::string& s = path.str();
    size_t i = lastSep(s);
    if (i == std::string::npos) return false;
    if (i == 0) {
        if (s.size() <= 1) return false;
        parent = AnsiString("/");
        return true;
    }
    parent = AnsiString(s.substr(0, i));
    return true;
}

} // namespace

AnsiString ReplaceFileExtension(const AnsiString& path, const char* ext)
{
    const std::string& s = path.str();
    size_t sep = lastSep(s);
    size_t start = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = s.rfind('.');
    // A dot that opens the last component (".name") is not an extension.
    if (dot == std::string::npos || dot <= start) return AnsiString(s + ext);
    return AnsiString(s.substr(0, dot) + ext);
}

namespace {
std::mutex g_hook_mutex;
BrowseForFolderHook g_browse_hook;
} // namespace

AnsiString GetProgramFileName(const char* ext)
{
    AnsiString path = GetExecutablePath();
    if (!ext || ext[0] != '.' || path.IsEmpty()) return path;
    return ReplaceFileExtension(path, ext);
}

AnsiString GetProgramFolder()
{
    AnsiString path = GetExecutablePath();
    size_t i = lastSep(path.str());
    if (i == std::string::npos) return AnsiString();
    if (i == 0) return AnsiString("/");
    return AnsiString(path.str().substr(0, i));
}

AnsiString GetTempFolder()
{
    AnsiString t = GetPrivateTempFolder();
    if (!t.IsEmpty() && t.Length() <= 258) return t;
    AnsiString f = GetProgramFolder();
    if (f.IsEmpty() || !isSep(f.str().back())) f += '/';
    return f;
}

bool MakeTempFileName(AnsiString& out, const char* prefix, const char* ext)
{
    AnsiString folder = GetTempFolder();
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
    for (char& c : pre)
        if (isSep(c)) c = '_';
    const char* suffix = ext && *ext ? ext : ".tmp";
    std::string dir = ToSystemPath(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = static_cast<uint32_t>(GetTickCount() * 2654435761u + static_cast<uint32_t>(attempt) * 40503u + static_cast<uint32_t>(getpid()));
        AnsiString name = folder + AnsiString(pre) + IntToHex(r, 8) + suffix;
        int fd = ::open(ToSystemPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            out = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    AnsiString program = GetProgramFileName();
    size_t i = lastSep(program.str());
    AnsiString base = i == std::string::npos ? program : AnsiString(program.str().substr(i + 1));
    out = folder + base;
    if (ext && *ext) out = ReplaceFileExtension(out, ext);
    return false;
}

AnsiString GetMyDocumentsFolder(void*)
{
    AnsiString d = GetDocumentsFolder();
    if (!d.IsEmpty()) return d;
    // No home folder at all: the temporary folder is the one place of ours.
    AnsiString t = GetTempFolder();
    if (t.Length() > 1 && isSep(t.str().back())) t.SetLength(t.Length() - 1);
    return t;
}

bool CreateFolderTree(AnsiString path)
{
    // Each level is one call, so the depth is bounded by the length, which
    // no folder name can exceed.
    path = path.Trim();
    if (path.Length() <= 1) return false;
    if (isSep(path.str().back())) path.SetLength(path.Length() - 1);
    if (static_cast<size_t>(path.Length()) >= kMaxPathLength) return false;
    if (FolderExists(path)) return true;
    if (CreateDirectory(path.c_str(), nullptr)) return true;
    AnsiString parent;
    if (!parentOf(path, parent)) return false;
    if (!CreateFolderTree(parent)) return false;
    return CreateDirectory(path.c_str(), nullptr) || FolderExists(path);
}

bool FindExistingFolder(AnsiString& path)
{
    path = path.Trim();
    if (path.Length() < 2) return false;
    if (isSep(path.str().back())) path.SetLength(path.Length() - 1);
    // Walk up the parents in place: one pass over the text however long or
    // deep the path is. Each parent is trimmed and loses one trailing
    // separator, as the path itself did.
    std::string s = path.str();
    for (;;) {
        if (s.size() < kMaxPathLength && FolderExists(AnsiString(s))) {
            if (s.size() != path.str().size()) path = AnsiString(s);
            return true;
        }
        size_t i = lastSep(s);
        // No separator: no parent; the root "/" is too short to qualify.
        if (i == std::string::npos || i == 0) return false;
        s.resize(i);
        while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
        if (s.size() < 2) return false;
        if (isSep(s.back())) s.pop_back();
    }
}

void SetBrowseForFolderHook(BrowseForFolderHook hook)
{
    std::lock_guard<std::mutex> g(g_hook_mutex);
    g_browse_hook = std::move(hook);
}

bool BrowseForFolder(void* owner, AnsiString& folder, const char* title)
{
    BrowseForFolderHook hook;
    {
        std::lock_guard<std::mutex> g(g_hook_mutex);
        hook = g_browse_hook;
    }
    if (!hook) return false;
    AnsiString start = folder;
    if (!FindExistingFolder(start)) start = AnsiString();
    AnsiString chosen = start;
    if (!hook(owner, chosen, title ? title : "")) return false;
    if (chosen.IsEmpty()) return false;
    folder = chosen;
    return true;
}
