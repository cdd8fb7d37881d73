/*
 * Reads whole files, and replaces files by way of a temporary neighbour. A replacement runs Open,
 * writes to the descriptor, then Commit; a descriptor of 0 or more marks the object as open, and
 * Commit and Abort both reset it together with the two paths. WriteFileAtomic is that sequence for
 * a block already in memory. Error causes travel in errno, which Commit and Abort carry across
 * their own cleanup calls.
 */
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
// Closes the descriptor on every way out of ReadWholeFile; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

} // namespace

bool WriteAllFd(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            // Interrupted before any byte was written: p and size have not moved, so the same
            // bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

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
        // Refuses an oversized file before memory is reserved for it. The loop below checks again,
        // because the file can grow while it is read and other file types skip this test.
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
    // out is touched only after the whole file has arrived in buf, which is what leaves it
    // unchanged on a failed read.
    try {
        out += buf;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool TAtomicFile::Open(const AnsiString& name)
{
    Abort();
    target_ = ToSystemPath(name);
    if (target_.empty() || target_.back() == '/') {
        target_.clear();
        errno = ENOENT;
        return false;
    }
    // Replace the file a symbolic link points at, not the link.
    struct stat lst {};
    if (::lstat(target_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(target_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        target_.clear();
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = (uint64_t(::getpid()) << 32) ^ (uint64_t(attempt) * 0x9E3779B97F4A7C15ull) ^
                uint64_t(reinterpret_cast<uintptr_t>(&r));
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".~%016llx", static_cast<unsigned long long>(r));
        tmp_ = target_ + suffix;
        // O_EXCL refuses a name that already exists, so no other file is overwritten; only that
        // failure is worth another name. The temporary file shares the target's folder because
        // rename cannot cross file systems.
        fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    int err = errno;
    tmp_.clear();
    target_.clear();
    errno = err;
    return false;
}

bool TAtomicFile::Commit()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    struct stat old {};
    // Keeping the old mode is best effort (the file may belong to another user).
    if (::stat(target_.c_str(), &old) == 0) (void)::fchmod(fd_, old.st_mode & 07777);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content. errno is saved at once since close may change it.
    bool ok = ::fsync(fd_) == 0;
    int err = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    fd_ = -1;
    if (ok && ::rename(tmp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) ::unlink(tmp_.c_str());
    tmp_.clear();
    target_.clear();
    if (!ok) errno = err;
    return ok;
}

void TAtomicFile::Abort()
{
    if (fd_ < 0) return;
    // Keeps the caller's error: after a failed write, WriteFileAtomic calls Abort and still has to
    // report the errno of the write.
    int err = errno;
    ::close(fd_);
    ::unlink(tmp_.c_str());
    fd_ = -1;
    tmp_.clear();
    target_.clear();
    errno = err;
}

bool WriteFileAtomic(const AnsiString& name, const void* data, size_t size)
{
    TAtomicFile f;
    if (!f.Open(name)) return false;
    if (!WriteAllFd(f.Fd(), data, size)) {
        f.Abort();
        return false;
    }
    return f.Commit();
}
