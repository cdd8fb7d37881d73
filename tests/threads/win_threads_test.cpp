// Interlocked operations and the per-thread last error.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"

// Puts a shared counter under contention and keeps an error code per thread, then reads the
// results back on the main thread. The two tests share no state.
TEST(Interlocked, CountsExactlyAcrossThreads)
{
    volatile LONG n = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&n);
                InterlockedExchangeAdd(&n, 2);
                InterlockedDecrement(&n);
            }
        });
    for (auto& t : ts) t.join();
    // Each round nets +1 +2 -1 = 2, so a lost update would show as a total other than 160000.
    EXPECT_EQ(n, 8 * 10000 * 2);
    EXPECT_EQ(InterlockedCompareExchange(&n, 5, 1), 160000); // no swap
    EXPECT_EQ(InterlockedCompareExchange(&n, 5, 160000), 160000);
    EXPECT_EQ(InterlockedExchange(&n, 9), 5);
    EXPECT_EQ(n, 9);
}

TEST(LastError, PerThreadWithSystemText)
{
    SetLastError(ENOENT);
    // Starts at 99 so that a 0 must have come from the new thread.
    DWORD other = 99;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));

    char buf[256];
    EXPECT_GT(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_GT(std::string(buf).size(), 3u);
    // Room for four characters and the terminator.
    char tiny[5];
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, tiny, sizeof tiny, nullptr), 4u);
    EXPECT_EQ(std::string(tiny).size(), 4u);
    // buf still holds the ENOENT text here, so the empty string shows that the failing call clears
    // it.
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "");
}
