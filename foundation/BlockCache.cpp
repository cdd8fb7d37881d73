/*
 * Keeps large returned blocks in a small table ordered by age, and backs the pages of large blocks
 * on a helper thread. TakeBlock and GiveBackBlock pass ownership between caller and table under
 * one mutex, and the byte total follows each change of the table. CBackAhead does not use the
 * table: its constructor starts the thread, and Stop, Wait or the destructor joins it.
 */
#include "foundation/BlockCache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "foundation/Memory.h"

namespace {

constexpr size_t kKeepFrom = size_t(4) << 20;
constexpr unsigned kMaxKept = 8;

struct Kept {
    void* p;
    size_t size;
};

std::mutex g_lock;
Kept g_kept[kMaxKept];  // oldest first
unsigned g_count = 0;
uint64_t g_bytes = 0;

uint64_t KeepLimit()
{
    // Computed once. 4 GiB of memory gives 512 MiB, 16 GiB is capped at 1 GiB, and a failed query
    // gives 0, so that nothing is kept.
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        const uint64_t eighth = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) / 8 : 0;
        return std::min<uint64_t>(eighth, uint64_t(1) << 30);
    }();
    return limit;
}

// Removes entry i (the lock held).
Kept Remove(unsigned i)
{
    const Kept k = g_kept[i];
    // Closing the gap in order keeps the oldest entry at index 0, where eviction takes it.
    for (unsigned j = i + 1; j < g_count; ++j) g_kept[j - 1] = g_kept[j];
    --g_count;
    g_bytes -= k.size;
    return k;
}

} // namespace

void* TakeBlock(size_t n, size_t* size)
{
    // malloc(0) may answer null, which callers would take for lack of memory.
    if (n == 0) n = 1;
    if (n >= kKeepFrom) {
        std::lock_guard<std::mutex> guard(g_lock);
        int best = -1;
        // Picks the smallest fit and refuses blocks over about twice the request: 10 MiB may get a
        // 20 MiB block but not one of 24.
        for (unsigned i = 0; i < g_count; ++i)
            if (g_kept[i].size >= n && g_kept[i].size / 2 <= n && (best < 0 || g_kept[i].size < g_kept[best].size))
                best = int(i);
        if (best >= 0) {
            const Kept k = Remove(unsigned(best));
            if (size) *size = k.size;
            return k.p;
        }
    }
    void* p = std::malloc(n);
    if (p) AdviseLargeBlock(p, n);
    if (size) *size = p ? n : 0;
    return p;
}

void GiveBackBlock(void* p, size_t size)
{
    if (!p) return;
    // A block above the limit would not fit even an empty table, so the eviction below can always
    // make room.
    if (size < kKeepFrom || size > KeepLimit()) {
        std::free(p);
        return;
    }
    // Evicted blocks are collected here and freed after the lock is released, so other threads do
    // not wait for free.
    Kept drop[kMaxKept + 1];
    unsigned dropped = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        while (g_count > 0 && (g_count == kMaxKept || g_bytes + size > KeepLimit())) drop[dropped++] = Remove(0);
        g_kept[g_count++] = {p, size};
        g_bytes += size;
    }
    for (unsigned i = 0; i < dropped; ++i) std::free(drop[i].p);
}

void FlushBlocks()
{
    Kept drop[kMaxKept];
    unsigned dropped = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        while (g_count > 0) drop[dropped++] = Remove(0);
    }
    for (unsigned i = 0; i < dropped; ++i) std::free(drop[i].p);
}

BlockCacheStats GetBlockCacheStats()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return {g_count, g_bytes};
}

// ---------------------------------------------------------------------------
// Backing ahead of the writer

namespace {

// Backed per system call: the stop is seen within one step.
constexpr size_t kBackStep = size_t(4) << 20;

} // namespace

CBackAhead::CBackAhead(void* p, size_t n, Order order)
{
    if (!p || n < kKeepFrom) return;
    try {
        m_Thread = std::thread(&CBackAhead::run, this, static_cast<uint8_t*>(p), n, order);
    } catch (const std::system_error&) {
        // No thread: the writer backs the pages itself.
    }
}

CBackAhead::~CBackAhead() { Stop(); }

void CBackAhead::Stop()
{
    // Relaxed order is enough: the flag only asks for an early end, and the join does the
    // synchronizing.
    m_Stop.store(true, std::memory_order_relaxed);
    if (m_Thread.joinable()) m_Thread.join();
}

bool CBackAhead::Wait()
{
    // The join makes the plain m_Backed readable here. It stays false if no thread ran or the
    // helper ended early.
    if (m_Thread.joinable()) m_Thread.join();
    return m_Backed;
}

void CBackAhead::run(uint8_t* p, size_t n, Order order)
{
    // Steps between page boundaries, so that each backs whole pages and none
    // is left between two of them.
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uintptr_t page = pageSize > 0 ? uintptr_t(pageSize) : 4096u;
    // Rounds inwards, leaving partly covered edge pages alone: with 4096-byte pages, address 5000
    // and 20000 bytes give 8192 to 24576.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    const uintptr_t step = std::max<uintptr_t>(kBackStep / page, 1) * page;
    // Rounds up: 10 MiB in 4 MiB steps makes 3, the last of 2 MiB. From the back, that short step
    // comes first.
    const uintptr_t steps = end > begin ? (end - begin + step - 1) / step : 0;
    for (uintptr_t k = 0; k < steps; ++k) {
        if (m_Stop.load(std::memory_order_relaxed)) return;
        const uintptr_t at = begin + (order == FromFront ? k : steps - 1 - k) * step;
        if (!MemBackPages(reinterpret_cast<void*>(at), std::min<uintptr_t>(step, end - at))) return;
    }
    m_Backed = true;
}
