// Large blocks kept for the next owner of about their size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "foundation/BlockCache.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

class BlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override { FlushBlocks(); }
    void TearDown() override { FlushBlocks(); }
};

// A kept block serves requests from half its size up to its size, and only
// one of them; other requests get new blocks.
TEST_F(BlockCacheTest, KeptBlockServesRequestsOfAboutItsSize)
{
    struct Case {
        size_t request;
        bool reused;
    } cases[] = {{8 * MiB, true}, {5 * MiB, true}, {4 * MiB, true}, {4 * MiB - 1, false},
                 {8 * MiB + 1, false}, {64 * MiB, false}};
    for (const Case& c : cases) {
        void* kept = TakeBlock(8 * MiB);
        ASSERT_NE(kept, nullptr);
        GiveBackBlock(kept, 8 * MiB);
        ASSERT_EQ(GetBlockCacheStats().blocks, 1u);
        size_t size = 0;
        void* p = TakeBlock(c.request, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p == kept, c.reused) << c.request;
        EXPECT_EQ(size, c.reused ? 8 * MiB : c.request) << c.request;
        EXPECT_EQ(GetBlockCacheStats().blocks, c.reused ? 0u : 1u) << c.request;
        std::free(p);
        FlushBlocks();
    }
}

// The smallest fitting block is taken; small blocks are never kept.
TEST_F(BlockCacheTest, BestFitAndSmallBlocksFreed)
{
    GiveBackBlock(std::malloc(MiB), MiB);
    GiveBackBlock(nullptr, 8 * MiB);
    EXPECT_EQ(GetBlockCacheStats().blocks, 0u);
    void* big = std::malloc(12 * MiB);
    void* mid = std::malloc(7 * MiB);
    GiveBackBlock(big, 12 * MiB);
    GiveBackBlock(mid, 7 * MiB);
    EXPECT_EQ(GetBlockCacheStats().bytes, uint64_t(19 * MiB));
    void* p = TakeBlock(6 * MiB);
    EXPECT_EQ(p, mid);
    void* q = TakeBlock(6 * MiB);
    EXPECT_EQ(q, big);
    EXPECT_EQ(GetBlockCacheStats().blocks, 0u);
    std::free(p);
    std::free(q);
}

// At most eight blocks and an eighth of the memory (1 GiB at most) are
// kept; the oldest go first. The blocks are never touched, so they cost
// no memory.
TEST_F(BlockCacheTest, KeepsBoundedCountAndBytesOldestFreedFirst)
{
    std::vector<void*> given;
    for (int i = 0; i < 10; ++i) {
        given.push_back(std::malloc(4 * MiB));
        GiveBackBlock(given.back(), 4 * MiB);
    }
    EXPECT_EQ(GetBlockCacheStats().blocks, 8u);
    EXPECT_EQ(GetBlockCacheStats().bytes, uint64_t(32 * MiB));
    // The first two were freed: none of the taken blocks is one of them.
    for (int i = 0; i < 8; ++i) {
        void* p = TakeBlock(4 * MiB);
        EXPECT_NE(p, given[0]);
        EXPECT_NE(p, given[1]);
        std::free(p);
    }
    EXPECT_EQ(GetBlockCacheStats().blocks, 0u);

    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const uint64_t limit = std::min<uint64_t>(uint64_t(pages) * uint64_t(page) / 8, uint64_t(1) << 30);
    const size_t chunk = 200 * MiB;
    for (int i = 0; i < 7; ++i) {
        void* p = std::malloc(chunk);
        ASSERT_NE(p, nullptr);
        GiveBackBlock(p, chunk);
        EXPECT_LE(GetBlockCacheStats().bytes, limit);
    }
    EXPECT_GE(GetBlockCacheStats().bytes + chunk, std::min<uint64_t>(limit, 7 * uint64_t(chunk)));
}

} // namespace
