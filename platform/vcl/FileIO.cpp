#include "platform/vcl/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/Cp1252.h"

namespace {
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}
} // namespace

bool ReadWholeFile(const AnsiString& name, std::string& out, size_t maxBytes)
{
    std::string path = ToSystemPath(name);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::string buf;
    if (S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > maxBytes) {
            errno = EFBIG;
            return false;
        }
        try {
            buf.reserve(static_cast<size_t>(st.st_size));
        } catch (...) {
            errno = ENOMEM;
            return false;
        }
    }
    char chunk[65536];
    for (;;) {
        ssize_t r = ::read(f.fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        if (buf.size() + static_cast<size_t>(r) > maxBytes) {
            errno = EFBIG;
            return false;
        }
        try {
            buf.append(chunk, static_cast<size_t>(r));
        } catch (...) {
            errno = ENOMEM;
            return false;
        }
    }
    try {
        out += buf;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool WriteFileAtomic(const AnsiString& name, const void* data, size_t size)
{
    std::string target = ToSystemPath(name);
    if (target.empty() || target.back() == '/') {
        errno = ENOENT;
        return false;
    }
    // Replace the file a symbolic link points at, not the link.
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (real) {
            target = real;
            std::free(real);
        }
    }
    struct stat old {};
    bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }

    std::string tmp;
    Fd f;
    for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&r)) + static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".~%016llx", static_cast<unsigned long long>(r));
        tmp = target + suffix;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f.fd < 0 && errno != EEXIST) return false;
    }
    if (f.fd < 0) return false;

    bool ok = writeAll(f.fd, data, size);
    // Keeping the old mode is best effort (the file may belong to another user).
    if (ok && existed) (void)::fchmod(f.fd, old.st_mode & 07777);
    if (ok) ok = ::fsync(f.fd) == 0;
    int err = errno;
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;
    }
    return ok;
}
