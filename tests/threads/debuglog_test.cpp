// The debug log written from two threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "common/ScratchProgram.h"
#include "common/TestDirs.h"
#include "foundation/LogFile.h"
#include "platform/win/Clock.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {

using test_common::ReadFileBytes;

// A program in a scratch folder and a clock stopped at 13:04:05.067.
class DebugLogTest : public ScratchProgramTest {
protected:
    DebugLogTest() : ScratchProgramTest("debuglog") {}
};

} // namespace

// Two threads, 100 lines each: 200 whole lines, each thread's in order.
TEST_F(DebugLogTest, LinesOfTwoThreadsNeverMix)
{
    {
        CDbgLogFile log(".rep", false);
        log.Enabled = true;
        auto worker = [&](int who) {
            for (int i = 0; i < 100; ++i) log.Print("hilo %d linea %03d %s", who, i, "abcdefghijklmnopqrstuvwxyz");
        };
        std::thread a(worker, 1), b(worker, 2);
        a.join();
        b.join();
    }
    std::string text = ReadFileBytes(dir_ / "prog" / "app.rep");
    std::map<int, int> next;
    std::map<int, std::string> ids;
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "unterminated line at " << pos;
        std::string l = text.substr(pos, end - pos);
        // "13:04:05.067 XXXXXXXX: hilo W linea NNN abc...z", nothing more or less.
        char id[9] = {};
        char tail[40] = {};
        int who = 0, index = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "13:04:05.067 %8[0-9A-F]: hilo %d linea %d %39s", id, &who, &index, tail), 4) << l;
        char rebuilt[128];
        std::snprintf(rebuilt, sizeof rebuilt, "13:04:05.067 %s: hilo %d linea %03d %s", id, who, index, tail);
        ASSERT_EQ(l, rebuilt);
        ASSERT_EQ(std::strlen(id), 8u) << l;
        ASSERT_TRUE(who == 1 || who == 2) << l;
        ASSERT_STREQ(tail, "abcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(index, next[who]++);
        if (ids[who].empty()) ids[who] = id;
        EXPECT_EQ(ids[who], id);
        ++count;
        pos = end + 2;
    }
    EXPECT_EQ(count, 200u);
    EXPECT_NE(ids[1], ids[2]);
}
