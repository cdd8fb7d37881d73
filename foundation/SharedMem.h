// A named block of shared memory guarded by a named mutex, both the user's
// own (see platform/win/SharedObjects.h). The single-instance hand-off uses
// it, and the map control's shared test-point block derives from it.
#pragma once

#include <cstdint>

#include "platform/win/SharedObjects.h"

class CSharedMem {
public:
    // Creates (or opens, when it exists) the block of size bytes and maps all
    // of it, then creates (or opens) the unowned mutex. With openExisting the
    // block must exist already and keeps its size. When a step fails the
    // object holds no block (hMap and pView null). The scope says whether the
    // names are this session's own or fixed names other programs of the user
    // open as well (see SharedObjectScope).
    CSharedMem(const char* name, uint64_t size, const char* mutexName, bool openExisting = false,
               SharedObjectScope scope = SharedObjectScope::Session);
    virtual ~CSharedMem();
    CSharedMem(const CSharedMem&) = delete;
    CSharedMem& operator=(const CSharedMem&) = delete;

    // The mapped size in bytes (the block's real size); 0 without a block.
    uint64_t Size() const { return hMap ? hMap->Size() : 0; }

    PosixSharedMemory* hMap = nullptr; // null when there is none
    void* pView = nullptr;              // the mapped bytes, null when none
    PosixNamedMutex* hMutex = nullptr;  // null when there is none
    uint8_t bFlag = 0;                  // left to the derived class
};
