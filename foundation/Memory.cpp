// The allocator: size classes, lock-free caches and the private heap.
#include "foundation/Memory.h"

#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Two 32-bit sizes padded to 16 bytes, so that the caller's address keeps the
// 16-byte alignment of the heap's blocks.
struct alignas(16) BlockHeader {
    uint32_t requested;
    uint32_t rounded;
    uint64_t reserved;
};
static_assert(sizeof(BlockHeader) == 16);
static_assert(alignof(std::max_align_t) >= 16, "the heap must hand out 16-byte aligned blocks");

constexpr uint32_t kClassSize[kMemClassCount] = {16, 32, 64, 128, 256, 512, 1024, 2048};

std::atomic<BlockHeader*> g_cache[kMemClassCount][kMemCacheSlots];

// The heap lock: -1 when free.
std::atomic<int32_t> g_heapLock{-1};
// Changed only under the heap lock; atomic so that the statistics can be read.
std::atomic<bool> g_heapAlive{false};
std::atomic<uint64_t> g_heapGeneration{0};
std::atomic<int64_t> g_heapBlocks{0};
std::atomic<int64_t> g_live{0};
std::atomic<bool> g_failHeap{false};

void LockHeap(bool freeing)
{
    while (g_heapLock.fetch_add(1, std::memory_order_acq_rel) + 1 != 0) {
        g_heapLock.fetch_sub(1, std::memory_order_acq_rel);
        if (freeing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            std::this_thread::yield();
    }
}

void UnlockHeap() { g_heapLock.fetch_sub(1, std::memory_order_acq_rel); }

BlockHeader* HeaderOf(const void* p)
{
    return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(p) - 1);
}

void* UserOf(BlockHeader* h) { return h + 1; }

// A cached block of n's class, or null.
BlockHeader* CacheTakeBlock(size_t n)
{
    unsigned cls = GetSizeClass(n);
    if (cls == kMemNoClass)
        return nullptr;
    for (auto& slot : g_cache[cls]) {
        // Empty slots are passed over with a plain read: an exchange on each
        // would cost a locked write per slot when the caches are empty. A
        // block put there meanwhile is only missed, never lost.
        if (!slot.load(std::memory_order_relaxed))
            continue;
        BlockHeader* h = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (h) {
            h->requested = static_cast<uint32_t>(n);
            return h;
        }
    }
    return nullptr;
}

// Pushes the block into slot 0 of its class, shifting the others down until
// a free slot takes the last one. Answers the block that must go to the heap,
// or null.
BlockHeader* CacheReturnBlock(BlockHeader* h)
{
    unsigned cls = GetSizeClass(h->rounded);
    if (cls == kMemNoClass)
        return h;
    for (auto& slot : g_cache[cls]) {
        h = slot.exchange(h, std::memory_order_acq_rel);
        if (!h)
            return nullptr;
    }
    return h;
}

BlockHeader* HeapBlockAlloc(size_t n)
{
    uint32_t rounded = RoundAllocSize(n);
    if (rounded == 0)
        return nullptr;
    LockHeap(false);
    if (!g_heapAlive.load(std::memory_order_relaxed)) {
        if (g_failHeap.load(std::memory_order_relaxed)) {
            UnlockHeap();
            return nullptr;
        }
        g_heapAlive.store(true, std::memory_order_relaxed);
        g_heapGeneration.fetch_add(1, std::memory_order_relaxed);
    }
    g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
    void* raw = g_failHeap.load(std::memory_order_relaxed)
        ? nullptr
        : std::malloc(static_cast<size_t>(rounded) + sizeof(BlockHeader));
    if (!raw) {
        if (g_heapBlocks.fetch_sub(1, std::memory_order_relaxed) == 1)
            g_heapAlive.store(false, std::memory_order_relaxed);
        UnlockHeap();
        return nullptr;
    }
    UnlockHeap();
    AdviseLargeBlock(raw, static_cast<size_t>(rounded) + sizeof(BlockHeader));
    auto* h = static_cast<BlockHeader*>(raw);
    h->requested = static_cast<uint32_t>(n);
    h->rounded = rounded;
    h->reserved = 0;
    return h;
}

// Resizes a heap block that the caller owns; the heap serialises itself, so
// no lock is taken. Null (block unchanged) on failure.
BlockHeader* HeapBlockRealloc(BlockHeader* h, size_t n)
{
    uint32_t rounded = RoundAllocSize(n);
    if (rounded == 0 || g_failHeap.load(std::memory_order_relaxed))
        return nullptr;
    void* raw = std::realloc(h, static_cast<size_t>(rounded) + sizeof(BlockHeader));
    if (!raw)
        return nullptr;
    AdviseLargeBlock(raw, static_cast<size_t>(rounded) + sizeof(BlockHeader));
    h = static_cast<BlockHeader*>(raw);
    h->requested = static_cast<uint32_t>(n);
    h->rounded = rounded;
    return h;
}

void HeapBlockFree(BlockHeader* h)
{
    LockHeap(true);
    std::free(h);
    if (g_heapBlocks.fetch_sub(1, std::memory_order_relaxed) == 1)
        g_heapAlive.store(false, std::memory_order_relaxed);
    UnlockHeap();
}

} // namespace

namespace {

// Blocks from this size on are worth the system calls of the hints below.
constexpr size_t kLargeBlock = size_t(4) << 20;

// The whole pages inside n bytes at p; false when there are none.
bool InnerPages(void* p, size_t n, void*& at, size_t& length)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uintptr_t page = pageSize > 0 ? uintptr_t(pageSize) : 4096u;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (end <= begin) return false;
    at = reinterpret_cast<void*>(begin);
    length = end - begin;
    return true;
}

} // namespace

void AdviseLargeBlock(void* p, size_t n)
{
    void* at = nullptr;
    size_t length = 0;
    if (!p || n < kLargeBlock || !InnerPages(p, n, at, length))
        return;
#ifdef MADV_HUGEPAGE
    ::madvise(at, length, MADV_HUGEPAGE);
#endif
}

uint32_t RoundAllocSize(size_t n, unsigned* sizeClass)
{
    unsigned cls = GetSizeClass(n);
    if (sizeClass)
        *sizeClass = cls;
    if (cls != kMemNoClass)
        return kClassSize[cls];
    if (n > kMemMaxRequest)
        return 0;
    return static_cast<uint32_t>((n + 4095) & ~size_t(4095));
}

unsigned GetSizeClass(size_t n)
{
    // Class i holds sizes up to 16 << i.
    if (n <= kClassSize[0])
        return 0;
    const unsigned cls = unsigned(std::bit_width(n - 1)) - 4;
    return cls < kMemClassCount ? cls : kMemNoClass;
}

void* MemAlloc(size_t n)
{
    if (n > kMemMaxRequest)
        return nullptr;
    BlockHeader* h = CacheTakeBlock(n);
    if (!h)
        h = HeapBlockAlloc(n);
    if (!h)
        return nullptr;
    g_live.fetch_add(1, std::memory_order_acq_rel);
    return UserOf(h);
}

void* MemRealloc(void* p, size_t n)
{
    if (!p)
        return MemAlloc(n);
    if (n > kMemMaxRequest)
        return nullptr;
    BlockHeader* h = HeaderOf(p);
    uint64_t r = h->rounded;
    if ((n <= r && r <= uint64_t(n) + 256) || RoundAllocSize(n) == r) {
        h->requested = static_cast<uint32_t>(n);
        return p;
    }
    uint32_t oldRequested = h->requested;
    if (BlockHeader* nh = CacheTakeBlock(n)) {
        std::memcpy(UserOf(nh), p, oldRequested < n ? oldRequested : n);
        if (BlockHeader* out = CacheReturnBlock(h))
            HeapBlockFree(out);
        return UserOf(nh);
    }
    BlockHeader* nh = HeapBlockRealloc(h, n);
    return nh ? UserOf(nh) : nullptr;
}

void MemFree(void* p)
{
    if (BlockHeader* out = CacheReturnBlock(HeaderOf(p)))
        HeapBlockFree(out);
    if (g_live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        CacheFlush();
}

void MemPrepareForWrite(void* p, size_t n)
{
    void* at = nullptr;
    size_t length = 0;
    if (!p || n < kLargeBlock || !InnerPages(p, n, at, length))
        return;
    // Failures are harmless: the pages are then backed one by one on first touch.
    AdviseLargeBlock(p, n);
    MemBackPages(at, length);
}

bool MemBackPages(void* p, size_t n)
{
    void* at = nullptr;
    size_t length = 0;
    if (!p || !InnerPages(p, n, at, length))
        return false;
#ifdef MADV_POPULATE_WRITE
    return ::madvise(at, length, MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

void CacheFlush()
{
    for (auto& cls : g_cache)
        for (auto& slot : cls)
            if (BlockHeader* h = slot.exchange(nullptr, std::memory_order_acq_rel))
                HeapBlockFree(h);
}

MemStats MemGetStats()
{
    MemStats s{};
    s.liveCount = g_live.load();
    s.heapBlockCount = g_heapBlocks.load();
    s.heapAlive = g_heapAlive.load();
    s.heapGeneration = g_heapGeneration.load();
    for (unsigned c = 0; c < kMemClassCount; ++c)
        for (auto& slot : g_cache[c])
            if (slot.load())
                ++s.cached[c];
    return s;
}

void MemGetBlockSizes(const void* p, uint32_t* requested, uint32_t* rounded)
{
    const BlockHeader* h = HeaderOf(p);
    if (requested)
        *requested = h->requested;
    if (rounded)
        *rounded = h->rounded;
}

void MemSetHeapFailureForTest(bool fail) { g_failHeap.store(fail); }
