// The allocator behind the containers: small requests are rounded up to eight
// size classes and recycled through lock-free per-class caches; everything
// else comes from one private heap that lives while blocks are out.
//
// Every block handed out is preceded by a 16-byte header holding the requested
// size and the rounded size (two 32-bit values, then padding), so that blocks
// keep 16-byte alignment. Exhausted memory, and requests whose rounded size
// does not fit in 32 bits, are answered with null; nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>

// Size classes: 16, 32, ... 2048 bytes; larger blocks are multiples of 4096.
constexpr unsigned kMemClassCount = 8;
constexpr unsigned kMemCacheSlots = 32;
constexpr uint32_t kMemLargestClass = 2048;
constexpr unsigned kMemNoClass = 255;
// The largest request that can be served (its rounding still fits 32 bits).
constexpr size_t kMemMaxRequest = 0xFFFFF000u;

// The rounded size of a request, 0 when it is above kMemMaxRequest. When
// sizeClass is given it receives the class index, or kMemNoClass.
uint32_t RoundAllocSize(size_t n, unsigned* sizeClass = nullptr);
// Class index 0..7, or kMemNoClass for requests above 2048 bytes.
unsigned GetSizeClass(size_t n);

// Asks the system to back a large block (4 MiB and more) with huge pages, so
// that touching it for the first time takes a fraction of the page faults.
// Advice only: nothing changes for smaller blocks or where it is refused.
void AdviseLargeBlock(void* p, size_t n);

void* MemAlloc(size_t n);
// Null on failure, the old block then still valid. A null pointer allocates.
void* MemRealloc(void* p, size_t n);
// p must not be null.
void MemFree(void* p);
// Asks the system to back n bytes at p, about to be written whole, at once
// and in large pages where it can (a block of megabytes then costs a few
// page faults instead of one per 4 KiB). A hint only: small ranges, and
// systems that cannot, are left alone; the content is not changed.
void MemPrepareForWrite(void* p, size_t n);
// Backs the whole pages inside n bytes at p at once, whatever their number
// (the content is not changed); false where the system cannot.
bool MemBackPages(void* p, size_t n);
// Gives every cached block back to the heap.
void CacheFlush();

// What tests look at.
struct MemStats {
    int64_t liveCount;        // blocks handed to callers and not yet freed
    int64_t heapBlockCount;   // blocks taken from the heap (cached ones included)
    bool heapAlive;           // the private heap exists
    uint64_t heapGeneration;  // how many times the heap has been created
    unsigned cached[kMemClassCount];  // occupied cache slots per class
};
MemStats MemGetStats();
// The requested and rounded sizes recorded in the header of a block.
void MemGetBlockSizes(const void* p, uint32_t* requested, uint32_t* rounded);
// Test hook: while set, every request to the heap (allocation and
// reallocation) fails, as when memory is exhausted. Cached blocks are still
// served.
void MemSetHeapFailureForTest(bool fail);
