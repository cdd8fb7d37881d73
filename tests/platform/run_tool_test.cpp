// The test runner for outside programs: argument vectors reach the program
// untouched, input and both outputs travel whole, a program that outlives its
// time is killed, and one that does not exist is told apart from a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/RunTool.h"

using test_common::RunTool;
using test_common::ToolOptions;

TEST(RunTool, ArgumentsInputOutputsAndStatus)
{
    // No shell: quotes, spaces and $ reach the program as they are.
    auto r = RunTool({"printf", "%s|", "a b", "'q'", "$HOME", ""});
    ASSERT_TRUE(r.Ok()) << r.Text();
    EXPECT_EQ(r.out, "a b|'q'|$HOME||");

    // Large input and output in both directions at once.
    ToolOptions opt;
    opt.input.assign(1 << 20, 'x');
    opt.input += "end";
    r = RunTool({"cat"}, opt);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.out, opt.input);

    r = RunTool({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    // The C locale by default; the caller's variables win.
    opt = ToolOptions();
    opt.env = {"TELLURION_PROBE=1", "LC_ALL=es_AR.UTF-8"};
    r = RunTool({"sh", "-c", "echo \"$TELLURION_PROBE $LC_ALL\""}, opt);
    EXPECT_EQ(r.out, "1 es_AR.UTF-8\n");
    r = RunTool({"sh", "-c", "echo \"$LC_ALL\""});
    EXPECT_EQ(r.out, "C\n");
}

TEST(RunTool, MissingProgramAndTimeOut)
{
    auto r = RunTool({"tellurion-no-such-tool"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.Ok());

    ToolOptions opt;
    opt.seconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    r = RunTool({"sleep", "30"}, opt);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, -1);
    EXPECT_LT(took, 20.0);
}
