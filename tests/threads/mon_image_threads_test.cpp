#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "formats/MonImage.h"

// Handles of one image are copied, written and dropped on several threads:
// the count stays exact (no early free, no leak) and a writer never changes
// what another handle sees.
TEST(MonImageThreads, HandlesSharedAcrossThreads)
{
    CGBM shared(16, 16, 24);
    std::vector<std::thread> threads;
    std::atomic<int> wrongPixels{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, &wrongPixels, t] {
            for (int i = 0; i < 2000; ++i) {
                CGBM copy(shared);
                CGBM other;
                other = copy;
                if (i % 50 == 0) {
                    other.SetPixel(t, 0, 0);
                    if (other.GetPixel(t, 0) != 0 || copy.GetPixel(t, 0) != 0xFFFFFF) ++wrongPixels;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrongPixels.load(), 0);
    EXPECT_EQ(shared.ShareCount(), 1);
    EXPECT_EQ(shared.GetPixel(0, 0), 0xFFFFFF);
}
