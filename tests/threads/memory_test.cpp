// The allocator and the shared containers used from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/WaitUntil.h"
#include "foundation/Containers.h"
#include "foundation/Memory.h"

// Eight threads allocate, write, hand blocks to each other and free them.
TEST(AllocStress, EightThreadsAllocateAndFree)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::vector<std::thread> threads;
    // Each thread fills only its own slot, so no lock is needed; the joins put these writes before
    // the second batch of threads reads them.
    std::vector<std::vector<void*>> handoff(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &handoff] {
            std::vector<void*> mine;
            uint32_t seed = 12345u + uint32_t(t);
            for (int i = 0; i < kRounds; ++i) {
                seed = seed * 1103515245u + 12345u;
                size_t n = (seed >> 8) % 3000;
                // Multiples of 10 move up to the range 5000 to 7990, the rest stay below 3000: 0
                // becomes 5000, 2990 becomes 7990.
                if (n % 10 == 0)
                    n = 5000 + n;
                auto* p = static_cast<uint8_t*>(MemAlloc(n));
                ASSERT_NE(p, nullptr);
                if (n)
                    p[0] = p[n - 1] = uint8_t(t);
                if (seed & 0x10000) {
                    auto* q = static_cast<uint8_t*>(MemRealloc(p, n / 2 + 1));
                    ASSERT_NE(q, nullptr);
                    p = q;
                }
                mine.push_back(p);
                // The oldest goes first, so blocks are not freed in the reverse of allocation
                // order, and each thread hands over its last 64.
                if (mine.size() > 64) {
                    MemFree(mine.front());
                    mine.erase(mine.begin());
                }
            }
            handoff[t] = std::move(mine);
        });
    }
    for (auto& th : threads)
        th.join();
    // Blocks freed on another thread than the one that allocated them.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &handoff] {
            for (void* p : handoff[(t + 1) % kThreads])
                MemFree(p);
        });
    for (auto& th : threads)
        th.join();
    MemStats s = MemGetStats();
    EXPECT_GE(s.liveCount, 0);
    EXPECT_GE(s.heapBlockCount, s.liveCount);
}

TEST(Array, CopiesOnManyThreads)
{
    CArray<int32_t> shared;
    for (int32_t v = 0; v < 100; ++v)
        shared.Add(v);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        CArray<int32_t> mine = shared;  // shared before the thread starts
        threads.emplace_back([mine, t, &wrong]() mutable {
            for (int round = 0; round < 200; ++round) {
                const CArray<int32_t> copy = mine;  // shared and released here
                // Rounds 0, 50, 100 and 150 add one element each, hence 104 at the end with t at
                // index 103. copy still shares the data at that moment, so the add must leave
                // copy's values alone.
                if (round % 50 == 0)
                    mine.Add(t);  // separates this thread's copy
                if (copy[0] != 0 || copy[99] != 99)
                    ++wrong;
            }
            if (mine.GetCount() != 104 || mine[103] != t)
                ++wrong;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shared.GetCount(), 100u);
    // By now the threads' handles and loop copies are gone, so the count must be back to the one
    // held by shared.
    EXPECT_EQ(shared.GetAtom()->GetRefCount(), 1);
}

namespace {

int32_t g_busy = 0;

// Answers -1 when another call is running; calls itself once from inside.
int Guarded(bool reenter, int* inner)
{
    // The guard is built before the question is asked, so a refused call also runs its destructor;
    // g_busy must come back to 0 on that path as well.
    CAutoDec guard(g_busy);
    if (guard.Busy())
        return -1;
    // The inner call runs while this guard is alive, so it gets -1; passing false ends the
    // recursion there.
    if (reenter)
        *inner = Guarded(false, inner);
    return 1;
}

} // namespace

TEST(Ownership, ReentrancyGuard)
{
    int inner = 0;
    EXPECT_EQ(Guarded(true, &inner), 1);
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(g_busy, 0);

    // Another thread arriving while a call runs is refused.
    std::atomic<bool> entered{false}, release{false};
    std::thread holder([&] {
        CAutoDec guard(g_busy);
        entered = true;
        test_common::WaitUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(test_common::WaitUntil([&] { return entered.load(); }));
    EXPECT_EQ(Guarded(false, &inner), -1);
    release = true;
    holder.join();
    // The join comes first: the holder's guard is then gone, and the same call that got -1 is let
    // in.
    EXPECT_EQ(Guarded(false, &inner), 1);
    EXPECT_EQ(g_busy, 0);
}
