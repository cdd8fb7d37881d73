/*
 * Gives the processes of one user shared memory blocks and mutexes on top of POSIX shared memory,
 * flock and semaphores. Open turns the caller's name into a system name or a lock file path, opens
 * the object and refuses it unless PrivateStat accepts its owner and mode. Both classes begin Open
 * with Close, so an object can be opened again. What Close undoes depends on flags left by earlier
 * calls: created_ and keep_ decide whether a block's name is removed, held_ whether a semaphore is
 * given back.
 */
#include "platform/win/SharedObjects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <time.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

// The mask 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
// fails.
bool PrivateStat(const struct stat& st)
{
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::string ScopedObjectName(const char* name)
{
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            out += char(c);
        } else {
            // Room for '%', two digits and the NUL; a space becomes "%20". '%' itself is escaped
            // too, so different names never give the same text, and no '/' is left in the result.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string UserObjectName(const char* name)
{
    std::string out = "/";
    out += ScopedObjectName(name);
    out += '.';
    out += std::to_string(unsigned(geteuid()));
    const char* tag = std::getenv("TELLURION_OBJECT_SCOPE");
    if (!tag || !*tag || std::strlen(tag) > 32) return out;
    for (const char* p = tag; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return out;
    }
    return out + "." + tag;
}

std::string GetUserRuntimeFolder()
{
    std::string base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        base = std::string(xdg) + "/tellurion";
    } else {
        base = "/tmp/tellurion-" + std::to_string(unsigned(geteuid()));
    }
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st{};
    // An entry that already existed has to pass here. lstat does not follow links, so a link fails
    // S_ISDIR even when it leads to a private folder.
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !PrivateStat(st)) return {};
    return base;
}

bool IsPrivateObject(int fd)
{
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
    return PrivateStat(st);
}

bool PosixSharedMemory::Open(const char* name, uint64_t size, bool openExisting, SharedObjectScope scope)
{
    Close();
    if (!name || !*name || size == 0 || size > (uint64_t(1) << 31)) return false;
    if (scope == SharedObjectScope::User) {
        name_ = UserObjectName(name);
    } else {
        // Scoped to the user and to the session's runtime folder, so separate
        // sessions (and tests with folders of their own) never share a block.
        const std::string folder = GetUserRuntimeFolder();
        if (folder.empty()) return false;
        uint64_t h = 1469598103934665603ull;
        // Folds the folder path into 64 bits, as its slashes could not stand in the object's name;
        // the 16 hex digits and the NUL fill hex.
        for (unsigned char c : folder) h = (h ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        name_ = "/tellurion." + std::to_string(unsigned(geteuid())) + "." + hex + "." + ScopedObjectName(name);
    }
    const bool keep = scope == SharedObjectScope::User;
    created_ = false;
    int fd = -1;
    if (!openExisting) {
        // O_EXCL makes this succeed only for a new block, so created_ is true just for the process
        // that made it and Close knows whose name to remove.
        fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) created_ = true;
    }
    if (fd < 0) fd = shm_open(name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    struct stat st{};
    if (!IsPrivateObject(fd) || fstat(fd, &st) != 0) {
        close(fd);
        created_ = false;
        return false;
    }
    uint64_t real = uint64_t(st.st_size);
    // A new block has size 0 and gets its size here. An existing larger one is kept whole: asking
    // for 4096 bytes of an 8192-byte block maps 8192.
    if (!openExisting && real < size) {
        if (ftruncate(fd, off_t(size)) != 0) {
            close(fd);
            if (created_) shm_unlink(name_.c_str());
            created_ = false;
            return false;
        }
        real = size;
    }
    // Reached only with openExisting, when the block's creator has not given it a size yet; a
    // mapping of length 0 would fail.
    if (real == 0) {
        close(fd);
        created_ = false;
        return false;
    }
    void* p = mmap(nullptr, size_t(real), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        if (created_) shm_unlink(name_.c_str());
        created_ = false;
        return false;
    }
    fd_ = fd;
    data_ = p;
    size_ = real;
    // A user-scoped block outlives this process: a reader may hold it.
    keep_ = keep;
    return true;
}

void PosixSharedMemory::Close()
{
    if (data_) munmap(data_, size_t(size_));
    if (fd_ >= 0) close(fd_);
    // Only the name goes; processes that still have the block mapped keep their memory.
    if (created_ && !keep_) shm_unlink(name_.c_str());
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
    created_ = false;
    keep_ = false;
}

namespace {

// Where the C library keeps a named semaphore.
std::string SemaphorePath(const std::string& systemName) { return "/dev/shm/sem." + systemName.substr(1); }

} // namespace

bool PosixNamedMutex::Open(const char* name, SharedObjectScope scope)
{
    Close();
    if (!name || !*name) return false;
    if (scope == SharedObjectScope::User) {
        const std::string sysName = UserObjectName(name);
        // The value 1 means free and applies only to a new semaphore. An existing one keeps its
        // count, so it may be opened while another program holds it.
        sem_t* s = sem_open(sysName.c_str(), O_CREAT | O_EXCL, 0600, 1);
        if (s == SEM_FAILED && errno == EEXIST) s = sem_open(sysName.c_str(), 0);
        if (s == SEM_FAILED) return false;
        // Used only when it is the user's own and grants nothing to others.
        struct stat st{};
        if (lstat(SemaphorePath(sysName).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !PrivateStat(st)) {
            sem_close(s);
            return false;
        }
        sem_ = s;
        name_ = sysName;
        return true;
    }
    const std::string folder = GetUserRuntimeFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + ScopedObjectName(name) + ".mutex";
    // Close leaves this file in place. If it were removed, a newcomer could lock a new file of the
    // same name while another process still held the old one.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (!IsPrivateObject(fd)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void PosixNamedMutex::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (sem_) {
        // Never leave the other program locked out.
        if (held_) sem_post(static_cast<sem_t*>(sem_));
        sem_close(static_cast<sem_t*>(sem_));
    }
    sem_ = nullptr;
    held_ = false;
    name_.clear();
}

DWORD PosixNamedMutex::Wait(DWORD ms)
{
    if (sem_) {
        if (held_) return WAIT_OBJECT_0;
        auto* s = static_cast<sem_t*>(sem_);
        int rc = 0;
        if (ms == 0) {
            rc = sem_trywait(s);
        } else if (ms == INFINITE) {
            while ((rc = sem_wait(s)) != 0 && errno == EINTR) {
            }
        } else {
            // sem_timedwait takes an absolute time, so a retry after EINTR keeps the same
            // deadline. tv_nsec must stay below one second: 1500 ms from 10.7 s gives 11 s and
            // 1200000000 ns, carried to 12 s and 200000000 ns.
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += time_t(ms / 1000);
            until.tv_nsec += long(ms % 1000) * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            while ((rc = sem_timedwait(s, &until)) != 0 && errno == EINTR) {
            }
        }
        if (rc == 0) {
            held_ = true;
            return WAIT_OBJECT_0;
        }
        return errno == EAGAIN || errno == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
    if (fd_ < 0) return WAIT_FAILED;
    if (ms == INFINITE) return flock(fd_, LOCK_EX) == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
    // A real deadline, whatever clock the program's ticks come from.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Tried before the deadline is looked at, so a wait of 0 ms still makes one attempt.
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return WAIT_OBJECT_0;
        if (errno != EWOULDBLOCK && errno != EINTR) return WAIT_FAILED;
        if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
        usleep(1000);
    }
}

bool PosixNamedMutex::Release()
{
    if (sem_) {
        // A post without holding would raise the count to 2 and let two programs in at once.
        if (!held_) return false;
        held_ = false;
        return sem_post(static_cast<sem_t*>(sem_)) == 0;
    }
    return fd_ >= 0 && flock(fd_, LOCK_UN) == 0;
}
