// Large blocks kept for reuse. Loading a project frees the point storage and
// tracks of the one before and asks for blocks of about the same size again:
// a block given back here keeps its pages in memory, so the next owner writes
// into it without a page fault or the system clearing it first.
//
// Blocks come from std::malloc (std::realloc and std::free work on them).
// Blocks below 4 MiB are not kept. At most eight blocks and at most an eighth
// of the physical memory (1 GiB at most) are kept; beyond that the oldest
// blocks are freed. Safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// A block of at least n bytes (n > 0): a kept block when one of between n and
// 2 n bytes is there, else a new one (advised for large pages). Null when
// memory is out. *size, when given, receives the block's usable size.
void* TakeBlock(size_t n, size_t* size = nullptr);
// Gives back a block from TakeBlock or std::malloc/std::realloc whose usable
// size is at least size bytes. Null is ignored.
void GiveBackBlock(void* p, size_t size);
// Frees every kept block.
void FlushBlocks();

// What tests look at: the blocks kept and their bytes.
struct BlockCacheStats {
    unsigned blocks;
    uint64_t bytes;
};
BlockCacheStats GetBlockCacheStats();

// Backs the pages of a large block on a helper thread, a few megabytes at a
// time, while the owner fills it from its front: a fresh block's pages are
// then taken and cleared by the system on another processor instead of one
// fault at a time in the writer's way (pages already backed, as in a kept
// block, cost almost nothing). From the front suits a writer slower than the
// helper, which then stays ahead of it; from the back one that is faster,
// which then meets the helper part way, each having backed its own part. The
// content is never changed. Blocks below 4 MiB are left alone. The block must
// outlive the object: destroying it stops the helper and waits for it.
class CBackAhead {
public:
    enum Order { FromFront, FromBack };
    CBackAhead(void* p, size_t n, Order order = FromFront);
    ~CBackAhead();
    CBackAhead(const CBackAhead&) = delete;
    CBackAhead& operator=(const CBackAhead&) = delete;

    // Waits for the helper; true when every page was backed.
    bool Wait();
    // Stops the helper and waits for it (before the block goes).
    void Stop();

private:
    void run(uint8_t* p, size_t n, Order order);

    std::atomic<bool> m_Stop{false};
    bool m_Backed = false;  // written by the helper, read after joining it
    std::thread m_Thread;
};
