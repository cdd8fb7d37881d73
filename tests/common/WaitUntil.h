// Waits in a test for a condition another thread brings about, never longer
// than the deadline: a fault shows as a failed test instead of a hung run.
#pragma once

#include <chrono>
#include <thread>

namespace test_common {

// True as soon as pred() holds; false when it still does not after `seconds`.
template <class Pred>
bool WaitUntil(Pred pred, double seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (unsigned spins = 0;; ++spins) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        // Yield first, then sleep briefly so a slow machine is not starved.
        if (spins < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace test_common
