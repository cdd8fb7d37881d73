// Pages of a large block backed on a helper thread while the owner writes it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/BlockCache.h"

namespace {

// Whether this system can back pages on request at all.
bool SystemBacksPages()
{
#ifdef MADV_POPULATE_WRITE
    const size_t n = size_t(1) << 20;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool ok = ::madvise(p, n, MADV_POPULATE_WRITE) == 0;
    ::munmap(p, n);
    return ok;
#else
    return false;
#endif
}

// The pages wholly inside the block that are not in memory.
size_t PagesMissing(const uint8_t* p, size_t n)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    std::vector<unsigned char> in((end - begin) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return in.size();
    size_t missing = 0;
    for (unsigned char c : in) missing += (c & 1) == 0;
    return missing;
}

} // namespace

// The owner writes the block from its front while the helper backs it, from
// either end: the bytes stay exactly as written, and in the end every page
// is in memory.
TEST(BackAhead, BacksEveryPageWhileTheOwnerWrites)
{
    for (CBackAhead::Order order : {CBackAhead::FromFront, CBackAhead::FromBack}) {
        SCOPED_TRACE(int(order));
        // Not a whole number of steps, nor of pages.
        constexpr size_t kSize = (size_t(46) << 20) + 12345, kPiece = size_t(1) << 20;
        auto* block = static_cast<uint8_t*>(std::malloc(kSize));
        ASSERT_NE(block, nullptr);
        bool backed = false;
        {
            CBackAhead ahead(block, kSize, order);
            for (size_t at = 0; at < kSize / 2; at += kPiece) std::memset(block + at, int(at / kPiece) + 1, kPiece);
            backed = ahead.Wait();
        }
        if (!backed) {
            EXPECT_FALSE(SystemBacksPages()) << "the system backs pages, the helper did not";
        } else {
            EXPECT_EQ(PagesMissing(block, kSize), 0u);
        }
        for (size_t at = 0; at < kSize / 2; at += kPiece) {
            ASSERT_EQ(block[at], uint8_t(at / kPiece + 1));
            ASSERT_EQ(block[at + kPiece - 1], uint8_t(at / kPiece + 1));
        }
        std::free(block);
    }
}

// A helper stopped at once leaves its block to be freed right away; a small
// block gets no helper; a stopped helper can be stopped and waited for again.
TEST(BackAhead, StopsBeforeTheBlockGoes)
{
    for (int round = 0; round < 4; ++round) {
        constexpr size_t kSize = size_t(64) << 20;
        void* block = TakeBlock(kSize);
        ASSERT_NE(block, nullptr);
        CBackAhead ahead(block, kSize);
        if (round % 2) std::memset(block, 7, 4096);
        ahead.Stop();
        // The block may go back now; the helper no longer touches it.
        GiveBackBlock(block, kSize);
        ahead.Stop();
        ahead.Wait();
    }
    FlushBlocks();

    std::vector<uint8_t> small(size_t(1) << 20, 3);
    CBackAhead none(small.data(), small.size());
    EXPECT_FALSE(none.Wait());
    EXPECT_EQ(small[12345], 3);
}
