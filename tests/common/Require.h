// What a test needs from the machine (a tool, a locale). test.sh installs all
// of it and sets TELLURION_REQUIRE_TOOLS=1, so there a missing one fails the
// test; elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_common {

// True when test.sh asks that every tool be present.
inline bool ToolsRequired()
{
    const char* v = std::getenv("TELLURION_REQUIRE_TOOLS");
    return v && std::strcmp(v, "1") == 0;
}

} // namespace test_common

// Ends the test when a condition it needs does not hold (a tool, a locale):
// a failure under TELLURION_REQUIRE_TOOLS=1, else a skip.
#define TELLURION_REQUIRE(cond, what)                                                   \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            if (::test_common::ToolsRequired()) FAIL() << (what) << " is missing";      \
            GTEST_SKIP() << (what) << " is missing";                                    \
        }                                                                               \
    } while (0)

// Ends the test when the tool run could not start at all.
