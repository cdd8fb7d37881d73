/*
 * Opens the mapping, then the mutex, and fills the members only when both succeeded, so an object
 * holds either both of them or neither.
 */
#include "foundation/SharedMem.h"

CSharedMem::CSharedMem(const char* name, uint64_t size, const char* mutexName, bool openExisting,
                       SharedObjectScope scope)
{
    auto* map = new PosixSharedMemory;
    if (!map->Open(name, size, openExisting, scope)) {
        delete map;
        return;
    }
    auto* mutex = new PosixNamedMutex;
    if (!mutex->Open(mutexName, scope)) {
        delete mutex;
        delete map;
        return;
    }
    hMap = map;
    pView = map->Data();
    hMutex = mutex;
}

CSharedMem::~CSharedMem()
{
    delete hMutex;
    hMutex = nullptr;
    // The view points into the mapping and must not outlive it.
    pView = nullptr;
    delete hMap;
    hMap = nullptr;
}
