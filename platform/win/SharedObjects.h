// Named objects shared between the processes of one user: the per-user
// runtime folder, named shared memory and named mutexes. Every object is
// created with mode 0600 under a name scoped to the user, and an existing
// object is used only when the user owns it and nobody else may open it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Windows.h"

// $XDG_RUNTIME_DIR/tellurion (else /tmp/tellurion-<uid>), created with mode
// 0700 when missing. Empty when it cannot be made or is not the user's own
// private folder (a link, another owner, open to others).
std::string GetUserRuntimeFolder();

// True when fd is a regular file or socket owned by the effective user with
// no permission for group or others.
bool IsPrivateObject(int fd);

// Where a named object lives.
enum class SharedObjectScope {
    // Private to this program's session: named after the runtime folder and
    // removed by the process that created it.
    Session,
    // Known to other programs of the user by a fixed name (UserObjectName):
    // the block is shared memory "/<name>.<uid>", the mutex a POSIX named
    // semaphore of the same form; both are left in place at exit.
    User,
};

// "/<name>.<uid>", the system name of a user-scoped object. When the
// environment variable TELLURION_OBJECT_SCOPE holds a tag (1 to 32 letters,
// digits, '_' or '-') a dot and the tag follow, so test runs keep clear of
// the user's own objects.
std::string UserObjectName(const char* name);

// A named block of shared memory: shm_open under "/tellurion.<uid>.<hash of
// the runtime folder>.<name>" (none without a usable runtime folder), or
// under UserObjectName for the user scope.
class PosixSharedMemory {
public:
    PosixSharedMemory() = default;
    ~PosixSharedMemory() { Close(); }
    PosixSharedMemory(const PosixSharedMemory&) = delete;
    PosixSharedMemory& operator=(const PosixSharedMemory&) = delete;

    // Creates the block with size bytes, or opens it when it exists (growing
    // it to size when smaller), and maps all of it read/write. With
    // openExisting a missing block fails instead of being created, and the
    // size is not changed. False (and nothing held) on failure.
    bool Open(const char* name, uint64_t size, bool openExisting = false,
              SharedObjectScope scope = SharedObjectScope::Session);
    // Unmaps; removes the name when this object created a session block.
    void Close();

    void* Data() const { return data_; }
    // The mapped size: the block's real size, which may exceed the request.
    uint64_t Size() const { return size_; }
    bool Created() const { return created_; }
    // The system name of the block (for checks).
    const std::string& SystemName() const { return name_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    uint64_t size_ = 0;
    bool created_ = false;
    bool keep_ = false;
    std::string name_;
};

// A named mutex. In the session scope a lock file in the runtime folder,
// held with flock (released when its holder closes it or ends); in the user
// scope a POSIX named semaphore of initial value 1 (mode 0600) that other
// programs can take as well.
class PosixNamedMutex {
public:
    PosixNamedMutex() = default;
    ~PosixNamedMutex() { Close(); }
    PosixNamedMutex(const PosixNamedMutex&) = delete;
    PosixNamedMutex& operator=(const PosixNamedMutex&) = delete;

    // Creates or opens the mutex, unowned. False on failure, also for an
    // existing object that is not the user's own or is open to others.
    bool Open(const char* name, SharedObjectScope scope = SharedObjectScope::Session);
    void Close();
    // Waits at most ms milliseconds (INFINITE: no limit) for the mutex:
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    DWORD Wait(DWORD ms);
    // Releases a mutex this object holds; false when it holds none.
    bool Release();
    bool IsOpen() const { return fd_ >= 0 || sem_ != nullptr; }
    // The system name of a user-scoped semaphore (for checks).
    const std::string& SystemName() const { return name_; }

private:
    int fd_ = -1;
    void* sem_ = nullptr;  // sem_t* of the user scope
    bool held_ = false;    // the semaphore was taken through this object
    std::string name_;
};

// The user-scoped form of a name: characters other than letters, digits,
// '_' and '-' are written as "%XX".
std::string ScopedObjectName(const char* name);
