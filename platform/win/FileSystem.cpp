/*
 * File and folder calls carried out with POSIX ones. Each path goes through sysPath first, and an
 * empty result is refused with ENOENT before the disk is touched. Calls returning BOOL finish in
 * result(), which turns errno into the thread's last error, so errno has to hold the right cause
 * at that moment.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/Cp1252.h"
#include "platform/win/Paths.h"
#include "platform/win/Windows.h"

namespace {
BOOL result(bool ok)
{
    // Reads errno, so nothing that might change it may run between the failing call and this one.
    // Success resets the last error to 0.
    SetLastError(ok ? 0 : static_cast<DWORD>(errno));
    return ok ? TRUE : FALSE;
}

std::string sysPath(const char* p) { return p ? ToSystemPath(AnsiString(p)) : std::string(); }
} // namespace

DWORD GetTempPath(DWORD size, char* buf)
{
    AnsiString t = GetPrivateTempFolder();
    size_t n = t.str().size();
    if (n == 0) {
        SetLastError(EACCES);
        return 0;
    }
    // A missing or short buffer yields the size needed, terminator included: a 20-byte path
    // returns 21, while a successful copy returns 20.
    if (!buf || n >= size) return static_cast<DWORD>(n + 1);
    std::memcpy(buf, t.c_str(), n + 1);
    SetLastError(0);
    return static_cast<DWORD>(n);
}

DWORD GetFileAttributes(const char* path)
{
    std::string p = sysPath(path);
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        SetLastError(p.empty() ? ENOENT : static_cast<DWORD>(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (::access(p.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    // Starts before the last character so that a trailing slash is passed over: in "/a/.b/" the
    // search begins at index 4, finds the slash at 2 and leaves ".b/", which counts as hidden.
    size_t slash = p.find_last_of('/', p.size() > 1 ? p.size() - 2 : 0);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!last.empty() && last[0] == '.' && last != "." && last != ".." && last != "./" && last != "../")
        a |= FILE_ATTRIBUTE_HIDDEN;
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    SetLastError(0);
    return a;
}

BOOL CreateDirectory(const char* path, void*)
{
    std::string p = sysPath(path);
    if (p.empty()) {
        errno = ENOENT;
        return result(false);
    }
    return result(::mkdir(p.c_str(), 0777) == 0);
}

BOOL DeleteFile(const char* path)
{
    std::string p = sysPath(path);
    if (p.empty()) {
        errno = ENOENT;
        return result(false);
    }
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is unlinked rather than refused.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return result(false);
    }
    return result(::unlink(p.c_str()) == 0);
}

BOOL RemoveDirectory(const char* path)
{
    std::string p = sysPath(path);
    if (p.empty()) {
        errno = ENOENT;
        return result(false);
    }
    return result(::rmdir(p.c_str()) == 0);
}

BOOL MoveFile(const char* from, const char* to)
{
    std::string a = sysPath(from), b = sysPath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return result(false);
    }
    // The target must not exist, as on the original system.
    struct stat st {};
    // rename would silently replace an existing file. lstat makes even a dangling link count as
    // existing.
    if (::lstat(b.c_str(), &st) == 0) {
        errno = EEXIST;
        return result(false);
    }
    return result(::rename(a.c_str(), b.c_str()) == 0);
}

BOOL CopyFile(const char* from, const char* to, BOOL failIfExists)
{
    std::string a = sysPath(from), b = sysPath(to);
    if (a.empty() || b.empty()) {
        errno = ENOENT;
        return result(false);
    }
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return result(false);
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        // close may overwrite errno, so the cause is saved first. After a failed fstat, st is
        // still zeroed and errno is the one chosen.
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        errno = e;
        return result(false);
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    int out = ::open(b.c_str(), flags, st.st_mode & 0777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = e;
        return result(false);
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        char* p = buf;
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        while (r > 0) {
            ssize_t w = ::write(out, p, static_cast<size_t>(r));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            p += w;
            r -= w;
        }
        if (!ok) break;
    }
    int e = errno;
    ::close(in);
    // Closing can report a delayed write error, which fails the copy. An earlier error keeps
    // precedence.
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    errno = e;
    return result(ok);
}
