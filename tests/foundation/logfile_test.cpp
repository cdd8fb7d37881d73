/*
 * Checks where log files are placed, the exact bytes of their lines, and the cases in which
 * nothing is written. The tests run on a fixture that supplies a scratch folder, a program path
 * and a clock the test can move, then read the log back as raw bytes. Expected times such as
 * 13:04:05.067 therefore depend on the fixture's clock and not on the real time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/CommaLocale.h"
#include "common/EnvVar.h"
#include "common/ScratchProgram.h"
#include "common/TestDirs.h"
#include "foundation/LogFile.h"
#include "platform/win/Clock.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {

using test_common::ReadFileBytes;

std::string Hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class LogFiles : public ScratchProgramTest {
protected:
    LogFiles() : ScratchProgramTest("logfile") {}
};

} // namespace

TEST_F(LogFiles, NamesResolveBesideTheProgramOrInTheStateFolder)
{
    const std::string prog = (dir_ / "prog").string();
    struct Case {
        const char* name;
        std::string path;
    };
    // An empty name gives the program name with ".log", a leading dot replaces the extension, a
    // leading backslash is joined to the program's folder, and an absolute path stays unchanged.
    const Case cases[] = {
        {"", prog + "/app.log"},
        {".rep", prog + "/app.rep"},
        {"\\x.log", prog + "\\x.log"},
        {"/abs/y.log", "/abs/y.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogFile log(c.name, true);
        EXPECT_EQ(log.GetFileName().str(), c.path);
    }
    // "\x.log" really lands in the program's folder.
    CLogFile x("\\x.log", true);
    ASSERT_TRUE(x.Write("a"));
    EXPECT_EQ(ReadFileBytes(dir_ / "prog" / "x.log"), "a");

    // A program folder we cannot write to: the per-user state folder.
    SetExecutablePathForTest(AnsiString((dir_ / "missing" / "app.exe").string()));
    // The log outlives the variable's scope, so the checks below show that its path was settled
    // during construction.
    std::optional<CDbgLogFile> rep;
    {
        EnvVar state("XDG_STATE_HOME", (dir_ / "state").c_str());
        rep.emplace(".rep", true);
    }
    EXPECT_EQ(rep->GetFileName().str(), (dir_ / "state" / "tellurion" / "app.rep").string());
    EXPECT_TRUE(fs::exists(dir_ / "state" / "tellurion" / "app.rep"));
    EXPECT_EQ(fs::status(dir_ / "state" / "tellurion").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LogFiles, DisabledLogWritesNothing)
{
    // Built disabled, the log does not even write its opening line, so no file appears.
    CDbgLogFile log(".rep", false);
    log.Print("x");
    EXPECT_FALSE(log.WriteLine("x", true));
    EXPECT_FALSE(log.WriteRaw("x", 1));
    EXPECT_FALSE(fs::exists(dir_ / "prog" / "app.rep"));

    CLogFile on(".log", true);
    EXPECT_FALSE(on.WriteRaw(nullptr, 1));
    EXPECT_FALSE(on.WriteRaw("x", 0));
    EXPECT_FALSE(on.WriteLine("", false)); // nothing written, so no line end
    EXPECT_FALSE(fs::exists(dir_ / "prog" / "app.log"));
}

TEST_F(LogFiles, DebugLogLinesHaveTheExactForm)
{
    // Numbers keep the C form under a comma-decimal locale.
    bool comma = false;
    {
        CommaLocale locale;
        comma = locale.Active();
        CDbgLogFile log(".rep", true);
        log.Print("Leyendo %s: %d puntos, %.2f ha", "lote ñ", 1234, 12.5);
        // The clock moves from 05.067 to 06.068. WriteTimed shows whole seconds and adds no line
        // end, so "plain" continues the same line.
        clock_.Advance(1001);
        log.WriteTimed("");
        log.WriteLine("plain", false);
        log.Enabled = false;
        log.Print("never");
    }
    const std::string id = Hex8(CurrentThreadId());
    EXPECT_EQ(ReadFileBytes(dir_ / "prog" / "app.rep"),
              "13:04:05.067 " + id + ": Iniciando el Registro.\r\n"
              "13:04:05.067 " + id + ": Leyendo lote \xF1: 1234 puntos, 12.50 ha\r\n"
              "13:04:06 plain\r\n");
    if (!comma) GTEST_LOG_(INFO) << "no comma-decimal locale: locale part not exercised";
}

TEST_F(LogFiles, LongEntryIsCutAt4095Characters)
{
    CDbgLogFile log(".rep", false);
    // Enabling the log after construction leaves out the opening line, so the file holds this one
    // entry.
    log.Enabled = true;
    std::string msg(5000, 'm');
    log.Print("%s", msg.c_str());
    std::string text = ReadFileBytes(dir_ / "prog" / "app.rep");
    const std::string time = "13:04:05.067 ";
    // The 13 characters of time and the line end fall outside the limit, but the 10 of the thread
    // prefix count: 4085 of the 5000 letters remain.
    ASSERT_EQ(text.size(), time.size() + 4095 + 2);
    EXPECT_EQ(text.compare(0, time.size(), time), 0);
    EXPECT_EQ(text.substr(time.size(), 10), Hex8(CurrentThreadId()) + ": ");
    EXPECT_EQ(text.substr(text.size() - 3), "m\r\n");
}

TEST_F(LogFiles, WriteFailsWhileAnotherHolderHasTheFile)
{
    CLogFile log(".log", true);
    ASSERT_TRUE(log.Write("a"));
    // flock locks belong to the open file description, so this separate open conflicts with the
    // log even inside one process.
    int fd = ::open((dir_ / "prog" / "app.log").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A refused write is dropped and not queued: "b" is missing from the final "ac".
    EXPECT_FALSE(log.Write("b"));
    ::close(fd);
    EXPECT_TRUE(log.Write("c"));
    EXPECT_EQ(ReadFileBytes(dir_ / "prog" / "app.log"), "ac");
}
