// The single-instance hand-off between real processes (tests/tools/
// handoff_peer), each test in a runtime folder of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/Handoff.h"
#include "app/shell/FormNotify.h"
#include "foundation/SharedMem.h"
#include "platform/ui/PeerWindows.h"
#include "tests/common/EnvVar.h"
#include "tests/common/RunProcess.h"
#include "tests/common/TestDirs.h"

// Runs handoff_peer processes against each other and judges them by the front and open lines left
// in one record file. StartFirst launches the instance that stays up and waits for its ready file;
// Second then runs another one to its end and returns its exit code. They meet through
// XDG_RUNTIME_DIR, which the fixture sets here and the children inherit. The later tests take the
// second start's part themselves, with messages and shared blocks, or call the block codec
// directly.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPeer = fs::path(TELLURION_TEST_TMP).parent_path() / "tests" / "tools" / "handoff_peer";

// A file that cannot be opened gives an empty list, so a missing record shows up as a mismatch
// with the expected lines.
std::vector<std::string> Lines(const fs::path& p)
{
    std::vector<std::string> out;
    std::ifstream f(p);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

class Handoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_common::TestScratchDir("app_handoff");
        // Socket paths are short: the runtime folder lies in /tmp.
        char tmpl[] = "/tmp/tlr-XXXXXX";
        // mkdtemp writes the generated name over the six X, so tmpl has to be a writable array.
        // runtime is set only after success.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runtime = tmpl;
        env = std::make_unique<EnvVar>("XDG_RUNTIME_DIR", runtime.c_str());
        qpa = std::make_unique<EnvVar>("QT_QPA_PLATFORM", "offscreen");
        record = dir / "record.txt";
        ready = dir / "ready";
    }
    void TearDown() override
    {
        // The stop file comes before the waiting, so that the children can end by themselves. Each
        // child then has up to ten seconds in Reap before it is killed.
        std::ofstream(dir / "stop") << "";
        for (pid_t pid : pids) Reap(pid);
        std::error_code ec;
        // runtime is still empty if mkdtemp failed in SetUp. The error code overload keeps a
        // failed removal from throwing.
        if (!runtime.empty()) fs::remove_all(runtime, ec);
    }

    // Starts a first instance and waits until its window is published.
    pid_t StartFirst()
    {
        // A ready file left by an earlier start would end the wait below at once; the stale-socket
        // test starts two first instances in a row.
        fs::remove(ready);
        std::vector<std::string> argv = {kPeer.string(), "--record", record.string(), "--ready", ready.string(),
                                          "--seconds", "60"};
        std::vector<char*> args;
        // The array points into the strings of argv and ends with a null pointer, as posix_spawn
        // requires. argv must not change before the call.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
        pids.push_back(pid);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < end) {
            // A child that ends before it publishes has been reaped by this call, so it leaves
            // pids and the start fails now instead of after 30 s.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pids.pop_back();
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // On a timeout the child stays in pids, so TearDown still waits for it.
        return fs::exists(ready) ? pid : -1;
    }
    // Polls because waitpid has no time limit of its own: it returns 0 while the child runs. After
    // ten seconds the child is killed and collected with a blocking wait, which also works on a
    // stopped process. A pid that was already reaped gives -1 and ends the loop.
    static void Reap(pid_t pid)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    int Second(std::vector<std::string> extra, const std::string& cd = "")
    {
        std::vector<std::string> argv = {kPeer.string(), "--record", record.string()};
        if (!cd.empty()) {
            argv.push_back("--cd");
            argv.push_back(cd);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string out;
        const int rc = test_common::RunProcess(argv, &out, 60);
        // Output is reported as a failure only together with a non-zero code; a silent failure is
        // left to the caller, who checks the returned code.
        EXPECT_TRUE(out.empty() || rc == 0) << out;
        return rc;
    }

    fs::path dir, runtime, record, ready;
    std::unique_ptr<EnvVar> env, qpa;
    // Children that TearDown still has to wait for. A test that reaps one itself takes it out.
    std::vector<pid_t> pids;
};

TEST_F(Handoff, SecondStartHandsOverEveryNameWholeAndExits)
{
    ASSERT_GT(StartFirst(), 0);
    const fs::path other = dir / "other folder";
    fs::create_directories(other);
    const std::string blanks = "lote norte 2024.gbd";
    // 296 letters and the extension make 300 characters. The file need not exist, since only names
    // travel.
    const std::string longName = std::string(296, 'n') + ".gbd";
    EXPECT_EQ(Second({blanks, longName, "/abs/ya.bsm"}, other.string()), 0);

    // Without arguments the first instance only comes to the front.
    EXPECT_EQ(Second({}), 0);

    // Each hand-over leaves two front lines, with or without names. Relative names come out joined
    // to the second process's folder, and the absolute one is unchanged.
    const std::vector<std::string> expected = {
        "front", "front", "open " + (other / blanks).string(), "open " + (other / longName).string(),
        "open /abs/ya.bsm", "front", "front"};
    EXPECT_EQ(Lines(record), expected);
}

TEST_F(Handoff, SecondStartsAtOnceDoNotOverwriteEachOthersNames)
{
    ASSERT_GT(StartFirst(), 0);
    std::vector<std::thread> starts;
    std::vector<int> codes(4, -1);
    // Each thread writes its own element of codes, and the vector is read after all joins, so no
    // lock is needed.
    for (int i = 0; i < 4; ++i)
        starts.emplace_back([&, i] {
            // The names differ in letter and length, 50, 90, 130 and 170 characters, so a block
            // overwritten by another start would be visible in the record.
            const std::string name = "/c" + std::to_string(i) + "/" + std::string(size_t(50 + 40 * i), char('a' + i));
            codes[size_t(i)] = Second({name + "1.gbd", name + "2.gbd"});
        });
    for (auto& t : starts) t.join();
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));
    const auto lines = Lines(record);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "/c" + std::to_string(i) + "/" + std::string(size_t(50 + 40 * i), char('a' + i));
        // Each start's names open together, in their order.
        auto it = std::find(lines.begin(), lines.end(), "open " + name + "1.gbd");
        ASSERT_NE(it, lines.end()) << i;
        ASSERT_NE(it + 1, lines.end());
        EXPECT_EQ(*(it + 1), "open " + name + "2.gbd");
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("open ", 0) == 0; }), 8);
}

TEST_F(Handoff, StaleSocketDoesNotStopAStart)
{
    const pid_t first = StartFirst();
    ASSERT_GT(first, 0);
    // SIGKILL gives the peer no chance to remove its socket. The wait makes sure the process is
    // gone before the next start.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    pids.clear();
    // The crashed instance's socket is still there.
    bool socketLeft = false;
    for (auto& e : fs::directory_iterator(runtime / "tellurion"))
        socketLeft |= e.path().extension() == ".sock";
    EXPECT_TRUE(socketLeft);
    ASSERT_GT(StartFirst(), 0);
    EXPECT_EQ(Second({"/x.gbd"}), 0);
    EXPECT_EQ(Lines(record), (std::vector<std::string>{"front", "front", "open /x.gbd"}));
}

TEST_F(Handoff, SecondStartWaitsABoundedTimeForAFirstThatDoesNotAnswer)
{
    const pid_t first = StartFirst();
    ASSERT_GT(first, 0);
    // A stopped process keeps its socket but answers nothing. The second start must still end with
    // code 0, and 20 s is a loose bound over its 300 ms reply limit.
    kill(first, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Second({"--reply-ms", "300", "/x.gbd"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // The process has to run again to end by itself in TearDown.
    kill(first, SIGCONT);
}

TEST_F(Handoff, TwoStartsTogetherMakeOneFirst)
{
    // Both start at once with no instance running: one claims the channel,
    // the other hands its name to it.
    std::vector<pid_t> both;
    for (const char* name : {"/a.gbd", "/b.gbd"}) {
        // Spawned directly, because StartFirst waits for a ready file and would put the two starts
        // one after the other. The watch below lasts 4 s, less than the 5 passed here.
        std::vector<std::string> argv = {kPeer.string(), "--record", record.string(), "--seconds", "5", name};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
        both.push_back(pid);
    }
    int exitedEarly = 0;
    const auto end = std::chrono::steady_clock::now() + 4s;
    std::vector<bool> done(2, false);
    while (std::chrono::steady_clock::now() < end && exitedEarly == 0) {
        // Both children are looked at before the count is tested again, so two exits in one pass
        // give 2 and fail the check for exactly one.
        for (size_t i = 0; i < 2; ++i) {
            int status = 0;
            if (!done[i] && waitpid(both[i], &status, WNOHANG) == both[i]) {
                done[i] = true;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                ++exitedEarly;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(exitedEarly, 1);
    // The survivor goes to pids, so that TearDown waits for it.
    for (size_t i = 0; i < 2; ++i)
        if (!done[i]) pids.push_back(both[i]);
    const auto lines = Lines(record);
    // Two front lines and one open line are a single hand-over. The name given to the winning
    // process leaves no open line of its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "front"), 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("open /", 0) == 0; }), 1);
}

TEST_F(Handoff, ForgedLengthsReadNothingPastTheBlockAndCloseIsRefused)
{
    ASSERT_GT(StartFirst(), 0);
    HWND peer = FindWindow(kNotifyClass, kNotifyCaption);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(IsPeerWindowHandle(peer));
    {
        // A block of 16 bytes without any NUL, declared far longer.
        CSharedMem block(kSharedLoadName, 16, kSharedLoadMutex);
        ASSERT_NE(block.pView, nullptr);
        ASSERT_EQ(block.Size(), 16u);
        // No NUL remains in the block, so a reader that looks for a terminator without minding the
        // mapped size would run past its end. The record must show exactly these 16 letters.
        std::memset(block.pView, 'B', 16);
        EXPECT_EQ(SendMessage(peer, WM_NOTIFY_CMDLINE, 4096, 0), 1);
        EXPECT_EQ(SendMessage(peer, WM_NOTIFY_OPEN, 0, 0), 1);
        // A length beyond any block is refused whole.
        EXPECT_EQ(SendMessage(peer, WM_NOTIFY_CMDLINE, WPARAM(1) << 40, 0), 1);
        // The refused length leaves no names behind, so this open adds a front line and nothing
        // else.
        EXPECT_EQ(SendMessage(peer, WM_NOTIFY_OPEN, 0, 0), 1);
    }
    // Another process may not close the main window.
    EXPECT_EQ(SendMessage(peer, WM_NOTIFY_CLOSEMAIN, 0, 0), 0);
    EXPECT_EQ(SendMessage(peer, WM_NOTIFY_OPEN, 0, 0), 1);
    // Five command-line and open messages leave five front lines; the refused close leaves none.
    EXPECT_EQ(Lines(record),
              (std::vector<std::string>{"front", "front", "open " + std::string(16, 'B'), "front", "front", "front"}));
}

TEST_F(Handoff, SharedObjectsAreTheUsersOwn)
{
    // The runtime folder is made private; one open to others is refused.
    CSharedMem mem("Probe", 64, "ProbeMtx");
    ASSERT_NE(mem.pView, nullptr);
    struct stat st{};
    ASSERT_EQ(stat((runtime / "tellurion").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // SystemName is appended without a separator, so it brings its own leading slash.
    ASSERT_EQ(stat(("/dev/shm" + mem.hMap->SystemName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Opening again maps the real size, not the asked one.
    CSharedMem again("Probe", 8, "ProbeMtx", true);
    ASSERT_NE(again.pView, nullptr);
    EXPECT_EQ(again.Size(), 64u);
    // An object open to others is not used.
    chmod(("/dev/shm" + mem.hMap->SystemName()).c_str(), 0644);
    CSharedMem refused("Probe", 64, "ProbeMtx");
    EXPECT_EQ(refused.pView, nullptr);
    chmod((runtime / "tellurion").c_str(), 0755);
    EXPECT_EQ(GetUserRuntimeFolder(), "");
    CSharedMem noFolder("Other", 64, "OtherMtx");
    EXPECT_EQ(noFolder.pView, nullptr);
    // The mode goes back before mem and again leave scope.
    chmod((runtime / "tellurion").c_str(), 0700);
}

// The block codec, as a table: entries in, length declared, mapped size.
TEST(HandoffBlock, DecodeStopsAtEveryBound)
{
    const std::string block = EncodeHandoffBlock({"/a b.gbd", "", "/c.gbd"});
    // The empty entry is dropped and every name ends with a NUL: 8 + 1 + 6 + 1 = 16 bytes. The
    // explicit length keeps the inner NUL in the string. HandoffLength leaves out the last NUL,
    // hence 15.
    EXPECT_EQ(block, std::string("/a b.gbd\0/c.gbd\0", 16));
    EXPECT_EQ(HandoffLength(block), 15u);
    struct Case { uint64_t mapped, declared; std::vector<std::string> names; };
    // The smaller of mapped and declared size bounds the reading: 5 in either column cuts the
    // first name to its first five characters, and 0 in either gives no names.
    const Case cases[] = {
        {16, 15, {"/a b.gbd", "/c.gbd"}},
        {16, 4096, {"/a b.gbd", "/c.gbd"}},
        {16, 5, {"/a b."}},
        {5, 15, {"/a b."}},
        {16, 0, {}},
        {0, 15, {}},
    };
    for (const Case& c : cases) {
        const auto got = DecodeHandoffBlock(block.data(), c.mapped, c.declared);
        std::vector<std::string> names;
        for (auto& g : got) names.push_back(g.c_str());
        EXPECT_EQ(names, c.names) << c.mapped << " " << c.declared;
    }
    // An empty entry ends the list.
    const std::string twoNul("/x\0\0/y\0", 7);
    EXPECT_EQ(DecodeHandoffBlock(twoNul.data(), 7, 6).size(), 1u);
    // The folder is put in front as it stands, with its own trailing slash. Absolute names pass
    // unchanged and empty ones are dropped.
    EXPECT_EQ(MakeAbsoluteNames({"a.gbd", "/b.gbd", "", "sub/c.gbd"}, "/home/u/"),
              (std::vector<AnsiString>{"/home/u/a.gbd", "/b.gbd", "/home/u/sub/c.gbd"}));
    EXPECT_EQ(GetCommandLineText({"a", "b c"}), AnsiString("a b c"));
    EXPECT_EQ(GetCommandLineText({}), AnsiString(""));
}

} // namespace
