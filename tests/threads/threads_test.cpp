/*
 * Runs the mutexes, the event and the three thread classes with real threads and checks them under
 * contention, repeated wakes, stops and exceptions. Atomics carry counts and flags between
 * threads, while CEvent and WaitUntil bring both sides to a known point before a check. In the
 * wake-driven classes a Wake asks for a run, the closure's answer decides whether another follows,
 * and Stop(true) returns when the closure is out. Closures capture locals by reference, so those
 * are declared before the thread object and outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/WaitUntil.h"
#include "foundation/Threads.h"

namespace {

// Runs fn on another thread and answers its result.
template <class F>
auto OnOtherThread(F fn)
{
    // The join puts the write to r before the return reads it, and the result type needs a default
    // value.
    decltype(fn()) r{};
    std::thread t([&] { r = fn(); });
    t.join();
    return r;
}

} // namespace

TEST(MutexTest, RecursiveLockIsFreeForOthersOnlyAfterEveryUnlock)
{
    CMutex m;
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());
    EXPECT_EQ(m.GetDepth(), 2u);
    EXPECT_EQ(m.GetOwner(), CurrentThreadId());

    // Timed lock from another thread gives up; its Unlock is refused.
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(20); }));
    EXPECT_FALSE(OnOtherThread([&] { return m.Unlock(); }));
    EXPECT_EQ(m.GetDepth(), 2u);

    ASSERT_TRUE(m.Unlock());
    // One of two locks is undone, so the mutex is still held; the second Unlock frees it and sets
    // the owner to 0, and a third has nothing to undo and answers false.
    EXPECT_FALSE(OnOtherThread([&] { return m.Lock(0); }));
    ASSERT_TRUE(m.Unlock());
    EXPECT_EQ(m.GetOwner(), 0u);
    EXPECT_FALSE(m.Unlock());

    EXPECT_TRUE(OnOtherThread([&] { return m.Lock(0) && m.Unlock(); }));
}

TEST(MutexTest, WaiterGetsTheLockWhenReleased)
{
    CMutex m;
    ASSERT_TRUE(m.Lock());
    std::atomic<bool> got{false};
    std::thread t([&] {
        CAutoLock lock(m);
        got = lock.IsLocked();
    });
    // Only a counted waiter proves that t is blocked in the lock; without this wait got could be
    // false merely because t has not run yet.
    ASSERT_TRUE(test_common::WaitUntil([&] { return m.GetWaiters() != 0; }));
    EXPECT_FALSE(got.load());
    m.Unlock();
    t.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(m.GetOwner(), 0u);
}

namespace {
std::atomic<int> g_pumps{0};
void CountPump() { g_pumps.fetch_add(1); }
} // namespace

TEST(MutexTest, WinMutexPumpsWhileWaiting)
{
    CWinMutex m;
    ASSERT_TRUE(m.Lock());
    EXPECT_TRUE(m.TryLock()); // recursive for its holder
    EXPECT_FALSE(OnOtherThread([&] { return m.TryLock(); }));
    EXPECT_FALSE(OnOtherThread([&] { return m.Unlock(); }));

    g_pumps = 0;
    SetUiPumpHook(&CountPump);
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = m.Lock();
        m.Unlock();
    });
    // Three pumps show that the waiter pumps again and again, not just once. got is still false as
    // this thread holds the mutex twice, by Lock and TryLock, so both Unlocks below are needed.
    ASSERT_TRUE(test_common::WaitUntil([&] { return g_pumps.load() >= 3; }));
    EXPECT_FALSE(got.load());
    m.Unlock();
    m.Unlock();
    t.join();
    SetUiPumpHook(nullptr);
    EXPECT_TRUE(got.load());
}

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    CEvent e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(10));
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait());
    t.join();
}

// ---------------------------------------------------------------------------

TEST(ThreadTest, OneWakeRunsAClosureThatAnswersFalseOnce)
{
    std::atomic<int> runs{0};
    CEvent ran;
    CThread th(true, "CGBDProc", [&](void* arg) {
        EXPECT_EQ(arg, &runs);
        runs.fetch_add(1);
        ran.Set();
        return false;
    }, &runs);
    EXPECT_EQ(th.GetName(), "CGBDProc");
    EXPECT_FALSE(th.IsRunning());
    th.Wake();
    ASSERT_TRUE(ran.Wait(5000));
    // Give a second run (which would be a fault) the time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    th.Stop(true);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(th.IsRunning());
}

TEST(ThreadTest, StopWhileRunningWaitsForTheClosureAndTheLoop)
{
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    CEvent started;
    CThread* self = nullptr;
    CThread th(true, "worker", [&](void*) {
        inside = true;
        started.Set();
        // A closure that answers true runs again until the thread stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        calls.fetch_add(1);
        inside = false;
        return true;
    }, nullptr);
    self = &th;
    th.Wake();
    ASSERT_TRUE(started.Wait(5000));
    // One Wake gives three or more runs, which only the answer true can cause.
    ASSERT_TRUE(test_common::WaitUntil([&] { return calls.load() >= 3; }));
    self->Stop(true);
    EXPECT_FALSE(inside.load());
    EXPECT_FALSE(th.IsRunning());
    EXPECT_FALSE(th.IsBusy());
    int after = calls.load();
    // 20 ms is four times the closure's pause, time enough for a further run to show in calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after);
}

TEST(ThreadTest, WakeDuringTheClosureRunsItAgain)
{
    std::atomic<int> runs{0};
    CEvent inFirstRun, woken, secondRun;
    CThread th(true, "worker", [&](void*) {
        int n = runs.fetch_add(1) + 1;
        if (n == 1) {
            inFirstRun.Set();
            // Holds the first run open until the second Wake has been given, so that Wake falls
            // inside the closure. It must be kept and give one more run, making 2.
            woken.Wait(5000);
        } else {
            secondRun.Set();
        }
        return false;
    }, nullptr);
    th.Wake();
    ASSERT_TRUE(inFirstRun.Wait(5000));
    th.Wake();
    woken.Set();
    EXPECT_TRUE(secondRun.Wait(5000));
    th.Stop(true);
    EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadTest, ClosureExceptionEndsOnlyThatRun)
{
    std::atomic<int> runs{0};
    CEvent second;
    CThread th(true, "worker", [&](void*) -> bool {
        if (runs.fetch_add(1) == 0) throw 42;
        second.Set();
        return false;
    }, nullptr);
    th.Wake();
    // runs rises before the throw, so IsBusy is checked too: the second Wake has to come after the
    // failed run is over, not during it.
    ASSERT_TRUE(test_common::WaitUntil([&] { return runs.load() >= 1 && !th.IsBusy(); }));
    th.Wake();
    EXPECT_TRUE(second.Wait(5000));
    th.Stop(false);
    // Destruction waits for the thread.
}

TEST(ThreadTest, StopOfASuspendedThreadAndDestructionOfAnIdleOne)
{
    {
        CThread th(true, "never", [](void*) { return false; }, nullptr);
        // Never woken, so the closure has not run; a stop that waits must still return.
        th.Stop(true);
        EXPECT_FALSE(th.IsRunning());
    }
    {
        std::atomic<int> runs{0};
        CThread th(false, "auto", [&](void*) { runs.fetch_add(1); return false; }, nullptr);
        ASSERT_TRUE(test_common::WaitUntil([&] { return runs.load() != 0; }));
    }
}

// ---------------------------------------------------------------------------

TEST(ThreadFnTest, ExitCodesStartAndStop)
{
    // Static so that the lambda can use it without a capture; it outlives the test, hence the
    // Reset for a repeated run in one process.
    static CEvent go;
    go.Reset();
    CWinThreadFn th([](void*) -> int {
        go.Wait(5000);
        return 7;
    }, nullptr, true);
    EXPECT_TRUE(th.IsRunning());
    EXPECT_TRUE(th.Start()); // already running: starts nothing
    go.Set();
    EXPECT_EQ(th.Stop(), 7);
    EXPECT_FALSE(th.IsRunning());
    EXPECT_EQ(th.Stop(), 7); // stopped: the last code at once

    // A stopped object starts again with a new thread.
    std::atomic<int> n{0};
    // fetch_add answers the old value: the first run ends with 0 + 10 = 10, the second with 1 + 10
    // = 11. Before any run Stop gives 0.
    CWinThreadFn counter([](void* d) -> int { return static_cast<std::atomic<int>*>(d)->fetch_add(1) + 10; },
                         &n, false);
    EXPECT_FALSE(counter.IsRunning());
    EXPECT_EQ(counter.Stop(), 0);
    ASSERT_TRUE(counter.Start());
    ASSERT_TRUE(test_common::WaitUntil([&] { return !counter.IsRunning(); }));
    EXPECT_EQ(counter.GetExitCode(), 10);
    ASSERT_TRUE(counter.Start());
    EXPECT_EQ(counter.Stop(), 11);
}

TEST(ThreadFnTest, ExceptionFromTheFunctionGivesExitCodeZero)
{
    CWinThreadFn th([](void*) -> int { throw 1; }, nullptr, true);
    EXPECT_EQ(th.Stop(), 0);
}

TEST(ThreadFnExTest, ServesEachWakeAndKeepsAWakeDuringARequest)
{
    std::atomic<int> runs{0};
    CEvent inFirst, release, second, third;
    CWinThreadFnEx th([&](CWinThreadFnEx* self) {
        EXPECT_NE(self, nullptr);
        int n = runs.fetch_add(1) + 1;
        if (n == 1) {
            inFirst.Set();
            release.Wait(5000);
        } else if (n == 2) {
            second.Set();
        } else {
            third.Set();
        }
        return false;
    });
    EXPECT_FALSE(th.IsRunning());
    // A Wake before Start is kept and served once the thread runs.
    th.Wake();
    ASSERT_TRUE(th.Start());
    ASSERT_TRUE(inFirst.Wait(5000));
    th.Wake();
    release.Set();
    EXPECT_TRUE(second.Wait(5000));
    th.Stop(true);
    EXPECT_FALSE(th.IsRunning());
    EXPECT_EQ(runs.load(), 2);

    // Started again after a stop, it serves again.
    th.Wake();
    ASSERT_TRUE(th.Start());
    EXPECT_TRUE(third.Wait(5000));
}

TEST(ThreadFnExTest, StopWaitsForARequestThatRunsUntilStopped)
{
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    CWinThreadFnEx th([&](CWinThreadFnEx*) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        calls.fetch_add(1);
        inside = false;
        return true;
    });
    th.Wake();
    ASSERT_TRUE(th.Start());
    ASSERT_TRUE(test_common::WaitUntil([&] { return calls.load() >= 3; }));
    // The request keeps answering true, so only the stop ends it; inside could still be true if
    // Stop came back in mid-request.
    th.Stop(true);
    EXPECT_FALSE(inside.load());
    EXPECT_FALSE(th.IsRunning());
}

// The fatal path ends the process with -1 after reporting through the hook.
TEST(ThreadDeathTest, FatalErrorReportsThroughTheHookAndExits)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The exit status keeps the low 8 bits, so -1 is seen as 255. The hook gets the text first but
    // prints the caption first, which is the order the pattern expects on stderr.
    EXPECT_EXIT(
        {
            SetFatalErrorHook([](const char* text, const char* caption) {
                std::fprintf(stderr, "[%s|%s]", caption, text);
            });
            FatalThreadError();
        },
        ::testing::ExitedWithCode(255), "\\[ERROR\\|thr Error\r\nEste programa debe cerrarse.\\]");
}
