// The allocator: rounding, caches, reallocation in place, heap life and
// concurrent use.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "foundation/Memory.h"

namespace {

// Checks the allocator through the pointers it returns and two probes: MemGetBlockSizes for one
// block's requested and rounded sizes, and MemGetStats for the live, heap and cached counts. Those
// counts are shared by the whole process, so the AllocTest fixture holds one block and starts each
// test with flushed caches. The heap life test instead needs no block out at all and skips itself
// otherwise. Heap exhaustion is simulated by a switch that has to be turned off again before other
// tests allocate.
uint32_t Rounded(const void* p)
{
    uint32_t r = 0;
    MemGetBlockSizes(p, nullptr, &r);
    return r;
}

uint32_t Requested(const void* p)
{
    uint32_t r = 0;
    MemGetBlockSizes(p, &r, nullptr);
    return r;
}

// Keeps one block out for the duration of a test, so that the live count
// never falls to 0 (which would flush the caches) while the test frees.
class AllocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        anchor_ = MemAlloc(1);
        ASSERT_NE(anchor_, nullptr);
        CacheFlush();
    }
    void TearDown() override
    {
        // An ASSERT that fails returns from the test body at once, possibly with the failure
        // switch still on, so it is cleared here as well.
        MemSetHeapFailureForTest(false);
        MemFree(anchor_);
    }
    void* anchor_ = nullptr;
};

} // namespace

TEST(AllocRounding, SizeClassesAndPages)
{
    // Classes double from 16 bytes (class 0) to 2048 (class 7), so 65 rounds to 128 in class 3.
    // Above that, sizes round to pages of 4096 without a class: 5000 gives 8192. A rounded size of
    // 0 means the request is too large. 1 << 32 is listed because cut to 32 bits it would look
    // like a request for 0.
    struct Case {
        size_t n;
        uint32_t rounded;
        unsigned cls;
    } cases[] = {
        {0, 16, 0},       {1, 16, 0},       {16, 16, 0},       {17, 32, 1},      {64, 64, 2},
        {65, 128, 3},     {1024, 1024, 6},  {2048, 2048, 7},   {2049, 4096, kMemNoClass},
        {5000, 8192, kMemNoClass},          {kMemMaxRequest, uint32_t(kMemMaxRequest), kMemNoClass},
        {kMemMaxRequest + 1, 0, kMemNoClass},
        {size_t(1) << 32, 0, kMemNoClass},  {SIZE_MAX, 0, kMemNoClass},
    };
    for (const Case& c : cases) {
        unsigned cls = 99;
        EXPECT_EQ(RoundAllocSize(c.n, &cls), c.rounded) << c.n;
        EXPECT_EQ(cls, c.cls) << c.n;
        EXPECT_EQ(GetSizeClass(c.n), c.cls) << c.n;
    }
}

TEST_F(AllocTest, BlocksAreAlignedAndCarryTheirSizes)
{
    for (size_t n : {1u, 17u, 100u, 2048u, 2049u, 5000u, 70000u}) {
        void* p = MemAlloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        EXPECT_EQ(Requested(p), n);
        EXPECT_EQ(Rounded(p), RoundAllocSize(n));
        std::memset(p, 0xAB, Rounded(p));  // the whole rounded size is usable
        MemFree(p);
    }
}

TEST_F(AllocTest, OversizedRequestsAnswerNull)
{
    EXPECT_EQ(MemAlloc(size_t(1) << 32), nullptr);
    EXPECT_EQ(MemAlloc(kMemMaxRequest + 1), nullptr);
    EXPECT_EQ(MemAlloc(SIZE_MAX), nullptr);
    void* p = MemAlloc(10);
    ASSERT_NE(p, nullptr);
    // Ten bytes include the terminating zero, which the string comparison below relies on.
    std::memcpy(p, "abcdefghi", 10);
    EXPECT_EQ(MemRealloc(p, SIZE_MAX), nullptr);
    // 5 << 30 cut to 32 bits would be 1 GiB, so the full size_t has to be checked.
    EXPECT_EQ(MemRealloc(p, size_t(5) << 30), nullptr);
    EXPECT_STREQ(static_cast<char*>(p), "abcdefghi");  // still valid
    MemFree(p);
}

TEST_F(AllocTest, CacheKeepsThe32MostRecentBlocksOfAClass)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(MemAlloc(100));  // class 128
    MemStats before = MemGetStats();
    EXPECT_EQ(before.cached[3], 0u);
    for (void* p : blocks)
        MemFree(p);
    MemStats after = MemGetStats();
    EXPECT_EQ(after.cached[3], kMemCacheSlots);
    // Cached blocks still count as heap blocks: of 40 freed, 32 stay cached and 8 go back. The
    // live count drops by all 40.
    EXPECT_EQ(after.heapBlockCount, before.heapBlockCount - 8);
    EXPECT_EQ(after.liveCount, before.liveCount - 40);

    // Most recently freed first; the block takes its new requested size.
    void* again = MemAlloc(70);
    EXPECT_EQ(again, blocks.back());
    EXPECT_EQ(Requested(again), 70u);
    EXPECT_EQ(MemGetStats().cached[3], kMemCacheSlots - 1);
    MemFree(again);

    CacheFlush();
    EXPECT_EQ(MemGetStats().cached[3], 0u);
    EXPECT_EQ(MemGetStats().heapBlockCount, before.heapBlockCount - 40);
}

TEST_F(AllocTest, FreedBlockServesTheNextRequestOfItsClass)
{
    void* a = MemAlloc(60);
    MemFree(a);
    // 60 and 40 both round to 64, so the same block comes back and may be freed a second time.
    EXPECT_EQ(MemAlloc(40), a);
    MemFree(a);
    // A large block is never cached.
    void* big = MemAlloc(5000);
    int64_t heap = MemGetStats().heapBlockCount;
    MemFree(big);
    EXPECT_EQ(MemGetStats().heapBlockCount, heap - 1);
}

TEST_F(AllocTest, ReallocationKeepsOrMovesBlocks)
{
    // A block stays exactly when the new size rounds to what it already has: 1000 to 700 stays at
    // 1024, while 1000 to 500 needs 512 and moves.
    struct Case {
        size_t from, to;
        bool stays;
        uint32_t rounded;
    } cases[] = {
        {1000, 900, true, 1024},  {1000, 700, true, 1024},  {1000, 500, false, 512},
        {1000, 1024, true, 1024}, {1000, 1025, false, 2048}, {5000, 8000, true, 8192},
        {5000, 4500, true, 8192}, {5000, 4000, false, 4096}, {5000, 9000, false, 12288},
        {16, 0, true, 16},        {2048, 1800, true, 2048},  {3000, 100, false, 128},
    };
    for (const Case& c : cases) {
        // Both paths of a move: through a cached block, and through the heap.
        for (bool cached : {false, true}) {
            void* p = MemAlloc(c.from);
            ASSERT_NE(p, nullptr);
            for (size_t i = 0; i < c.from; ++i)
                static_cast<uint8_t*>(p)[i] = uint8_t(i * 7);
            void* spare = nullptr;
            if (cached && GetSizeClass(c.to) != kMemNoClass) {
                // Freed just before the reallocation, this block is the most recent of its class,
                // so a move must land in it. Page-sized targets have no cache and take the heap
                // path both times.
                spare = MemAlloc(c.to);
                MemFree(spare);
            }
            void* q = MemRealloc(p, c.to);
            ASSERT_NE(q, nullptr);
            if (c.stays) {
                EXPECT_EQ(q, p) << c.from << " -> " << c.to;
            } else if (spare) {
                EXPECT_EQ(q, spare) << c.from << " -> " << c.to;
            }
            EXPECT_EQ(Rounded(q), c.rounded) << c.from << " -> " << c.to;
            EXPECT_EQ(Requested(q), c.to);
            size_t kept = c.from < c.to ? c.from : c.to;
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(static_cast<uint8_t*>(q)[i], uint8_t(i * 7)) << c.from << " -> " << c.to;
            MemFree(q);
            // Otherwise the blocks freed in this pass could serve the next one, and its heap path
            // would not be tested.
            CacheFlush();
        }
    }
    // A null pointer allocates.
    void* p = MemRealloc(nullptr, 33);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Rounded(p), 64u);
    MemFree(p);
}

TEST_F(AllocTest, ExhaustedHeapAnswersNullAndKeepsTheOldBlock)
{
    void* p = MemAlloc(3000);
    std::memset(p, 0x5A, 3000);
    MemSetHeapFailureForTest(true);
    EXPECT_EQ(MemAlloc(100), nullptr);     // nothing cached
    // 3000 occupies 4096 bytes, so 20000 cannot stay in place and needs the heap.
    EXPECT_EQ(MemRealloc(p, 20000), nullptr);
    EXPECT_EQ(Requested(p), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(static_cast<uint8_t*>(p)[i], 0x5A);
    MemSetHeapFailureForTest(false);
    void* q = MemRealloc(p, 20000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(q)[2999], 0x5A);
    MemFree(q);
}

// Run alone (a fresh process under ctest): nothing else holds blocks, so the
// heap's whole life can be watched.
TEST(AllocHeapLife, LastFreeFlushesCachesAndDestroysTheHeap)
{
    MemStats start = MemGetStats();
    if (start.liveCount != 0)
        GTEST_SKIP() << "other blocks are live in this process";
    void* a = MemAlloc(10);
    void* b = MemAlloc(300);
    void* c = MemAlloc(9000);
    MemStats during = MemGetStats();
    EXPECT_TRUE(during.heapAlive);
    EXPECT_EQ(during.liveCount, 3);
    MemFree(a);
    MemFree(c);
    // The 9000-byte block has no class and went straight back to the heap; only the 10-byte one is
    // cached.
    EXPECT_EQ(MemGetStats().cached[0], 1u);
    MemFree(b);
    MemStats end = MemGetStats();
    EXPECT_EQ(end.liveCount, 0);
    EXPECT_EQ(end.heapBlockCount, 0);
    EXPECT_FALSE(end.heapAlive);
    for (unsigned cls = 0; cls < kMemClassCount; ++cls)
        EXPECT_EQ(end.cached[cls], 0u);
    void* d = MemAlloc(1);
    EXPECT_TRUE(MemGetStats().heapAlive);
    EXPECT_EQ(MemGetStats().heapGeneration, end.heapGeneration + 1);
    MemFree(d);

    // A failed allocation with no block out leaves no heap behind.
    MemSetHeapFailureForTest(true);
    // With no block out, no later MemFree would come to destroy the heap, so the failing call has
    // to leave none itself.
    EXPECT_EQ(MemAlloc(5000), nullptr);
    MemSetHeapFailureForTest(false);
    EXPECT_FALSE(MemGetStats().heapAlive);
}
