// The job runner and the progress model, driven by a stand-in window whose
// "modal loop" serves a queue of posted functions, as the UI thread does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/JobRunner.h"
#include "app/core/ProgressModel.h"

namespace {

using namespace std::chrono_literals;

// Plays the UI thread: posted functions are served only inside Activate's
// loop, which ends when the model's close runs. Every wait has a deadline.
class LoopWindow : public IJobWindow {
public:
    // The model gets three callbacks: post to the loop, show a snapshot, close. They hold this
    // before the members after model are built, so they may run only once construction is done.
    LoopWindow()
        : model([this](std::function<void()> f) { return Post(std::move(f)); },
                [this](const ProgressSnapshot& s) {
                    shown.push_back(s);
                    if (onShow) onShow(s);
                },
                [this] { open = false; })
    {
    }

    bool Post(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(std::move(f));
        ++posts;
        cv.notify_all();
        return true;
    }

    bool Activate(CThread* worker, const AnsiString& message) override
    {
        ++activations;
        // The reset comes before the wake, so the worker's first report lands on the fresh state
        // and cannot be wiped by it.
        model.Reset(message);
        if (worker) worker->Wake();
        if (beforeLoop) beforeLoop();
        // Set after beforeLoop, so an early close has to wait in the queue: one carried out
        // directly before this point would be overwritten and the loop would run to its deadline.
        open = true;
        // All waits of the job share this deadline. It matters only when the queue is empty; work
        // already queued is still served after it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (open) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> lock(m);
                if (!cv.wait_until(lock, deadline, [&] { return !queue.empty(); })) {
                    // A timeout returns true like a normal end, so tests tell the two apart by
                    // timedOut.
                    timedOut = true;
                    return true;
                }
                // Moved out under the lock but run after it is released: the function may post
                // again, and locking m twice on one thread would deadlock.
                f = std::move(queue.front());
                queue.pop_front();
            }
            f();
        }
        return true;
    }
    void RequestClose() override { model.RequestClose(); }
    void ReportAbort() override { ++aborts; }

    CProgressModel model;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    // Keeps growing across jobs on the same window: front() is the first snapshot of the first
    // job, back() the latest of all.
    std::vector<ProgressSnapshot> shown;
    std::function<void(const ProgressSnapshot&)> onShow;
    std::function<void()> beforeLoop;
    bool open = false;
    bool timedOut = false;
    int activations = 0;
    int aborts = 0;
    int posts = 0;
};

TEST(JobRunner, StepEndingBeforeTheLoopStillClosesTheWindow)
{
    LoopWindow w;
    std::atomic<bool> stepDone{false};
    // The UI thread is slow to reach its loop: the step is over by then.
    w.beforeLoop = [&] {
        // Bounded at 2000 sleeps of at least 1 ms, so if the worker never runs the test goes on to
        // the loop and fails there by timedOut.
        for (int i = 0; i < 2000 && !stepDone; ++i) std::this_thread::sleep_for(1ms);
    };
    for (bool outcome : {true, false}) {
        stepDone = false;
        EXPECT_EQ(RunJob(w, "x", [&] {
                      stepDone = true;
                      return outcome;
                  }),
                  outcome);
        EXPECT_TRUE(stepDone);
        EXPECT_FALSE(w.timedOut);
    }
}

TEST(JobRunner, CancelStopsOneJobAndTheNextRunsUncancelled)
{
    LoopWindow w;
    // The user presses Cancel once the first progress is on screen.
    w.onShow = [&](const ProgressSnapshot& s) {
        if (s.bar == 1) w.model.Cancel();
    };
    int steps = 0;
    const bool first = RunJob(w, "Abriendo registros de siembra...", [&] {
        // Without a cancel this takes at least 100000 x 100 us = 10 s and reaches the full count;
        // a false from ReportProgress ends it early.
        for (int i = 0; i < 100000; ++i) {
            ++steps;
            if (!w.model.ReportProgress(1, nullptr)) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    });
    EXPECT_FALSE(first);
    EXPECT_LT(steps, 100000);
    // The flag outlives the job; the Reset in the next Activate clears it, and the second job
    // relies on that.
    EXPECT_TRUE(w.model.Cancelled());

    w.onShow = nullptr;
    const bool second = RunJob(w, "Preparando para cargar el mapa...", [&] {
        return w.model.ReportProgress(50, nullptr) && w.model.ReportLevelProgress(0, 10, nullptr);
    });
    EXPECT_TRUE(second);
    EXPECT_FALSE(w.timedOut);
}

TEST(JobRunner, AnExceptionGivesOneReportAndFalse)
{
    LoopWindow w;
    // An exception class and a bare int are both tried, since a handler for std::exception alone
    // would miss the int. aborts adds up over both jobs.
    EXPECT_FALSE(RunJob(w, "x", []() -> bool { throw std::runtime_error("boom"); }));
    EXPECT_EQ(w.aborts, 1);
    EXPECT_FALSE(RunJob(w, "x", []() -> bool { throw 7; }));
    EXPECT_EQ(w.aborts, 2);
    EXPECT_TRUE(RunJob(w, "x", [] { return true; }));
    EXPECT_EQ(w.aborts, 2);
}

TEST(JobRunner, WorkerChangesReachTheWindowCoalesced)
{
    LoopWindow w;
    RunJob(w, "x", [&] {
        // 1001 positions and one text make 1002 changes. The last position is 1000 % 101 = 91, and
        // -1 changes only the status, so the bar stays at 91.
        for (int i = 0; i <= 1000; ++i) w.model.ReportProgress(i % 101, nullptr);
        w.model.ReportProgress(-1, "fin");
        return true;
    });
    ASSERT_FALSE(w.shown.empty());
    // The last thing shown is the final state, and far fewer flushes were
    // posted than changes made.
    EXPECT_EQ(w.shown.back().status, AnsiString("fin"));
    EXPECT_EQ(w.shown.back().bar, 1000 % 101);
    // One post for each change would already make 1002, so staying below proves that several
    // changes shared a post.
    EXPECT_LT(w.posts, 1002);
}

// Writes each call down as one string and returns answer. calls has no lock, so read it when the
// job has returned.
class RecordingTarget : public IGBDJobTarget {
public:
    bool ReadGBDFiles(TStrings* files) override { calls.push_back("read " + std::to_string(files->Count())); return answer; }
    bool LoadFile(const AnsiString& f) override { calls.push_back("load " + std::string(f.c_str())); return answer; }
    bool SaveFile(const AnsiString& f) override { calls.push_back("save " + std::string(f.c_str())); return answer; }
    bool ExportKML(const AnsiString& f, int type, int style, float scale) override
    {
        calls.push_back("kml " + std::string(f.c_str()) + " " + std::to_string(type) + " " + std::to_string(style) +
                        " " + std::to_string(int(scale * 10)));
        return answer;
    }
    std::vector<std::string> calls;
    bool answer = true;
};

TEST(JobRunner, EachKindRunsItsStepWithItsMessage)
{
    LoopWindow w;
    RecordingTarget t;
    TStringList files;
    files.Add("/a.gbd");
    files.Add("/b.gbd");
    CGBDProc proc(&t, &w);
    for (bool answer : {true, false}) {
        t.answer = answer;
        t.calls.clear();
        EXPECT_EQ(proc.OpenGBDFiles(&files), answer);
        EXPECT_EQ(w.shown.front().status, AnsiString("Abriendo registros de siembra..."));
        EXPECT_EQ(proc.LoadFile("/m.bsm"), answer);
        EXPECT_EQ(proc.SaveFile("/n.bsm"), answer);
        EXPECT_EQ(proc.ExportKML("/k.kml", 3, 2, 1.5f), answer);
        EXPECT_EQ(t.calls, (std::vector<std::string>{"read 2", "load /m.bsm", "save /n.bsm", "kml /k.kml 3 2 15"}));
    }
    // Unknown kinds run nothing and yield false.
    t.calls.clear();
    EXPECT_FALSE(proc.Run(9, "x"));
    EXPECT_TRUE(t.calls.empty());

    // Without a map no worker starts and no window opens.
    LoopWindow w2;
    // A null target makes the call return false before Activate, which the activation count of 0
    // shows.
    CGBDProc none(nullptr, &w2);
    EXPECT_FALSE(none.LoadFile("/m.bsm"));
    EXPECT_EQ(w2.activations, 0);
}

// The progress callbacks' effect on the window, as a table.
TEST(ProgressModel, ProgressAndLevelTables)
{
    struct Main { int pos; const char* text; int32_t height; const char* status; const char* percent; int32_t bar; };
    // Position -1 sets the status, and a null text empties it; -2 leaves it alone even with a
    // text. From 0 to 99 the percent text follows the position, and -5 counts as 0. From 100 on
    // the percent text is empty and the bar rows fit 200 - pos: 100 gives 100, 150 gives 50, 200
    // gives 0.
    const Main mains[] = {
        {-1, "Leyendo", 120, "Leyendo", "", 0},
        {-1, nullptr, 120, "", "", 0},
        {-2, "x", 120, "Inicio", "", 0},
        {0, nullptr, 120, "Inicio", "0 %", 0},
        {42, nullptr, 120, "Inicio", "42 %", 42},
        {99, nullptr, 120, "Inicio", "99 %", 99},
        {100, nullptr, 120, "Inicio", "", 100},
        {150, nullptr, 120, "Inicio", "", 50},
        {200, nullptr, 120, "Inicio", "", 0},
        {-5, nullptr, 120, "Inicio", "0 %", 0},
    };
    for (const Main& c : mains) {
        CProgressModel m(nullptr, nullptr, nullptr);
        m.Reset("Inicio");
        EXPECT_TRUE(m.ReportProgress(c.pos, c.text));
        const ProgressSnapshot s = m.Snapshot();
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.status, AnsiString(c.status));
        EXPECT_EQ(s.percent, AnsiString(c.percent));
        EXPECT_EQ(s.bar, c.bar);
    }

    // Level messages in sequence: (level, position, text) -> height, caption,
    // level bar, current level.
    struct Lvl { int level; int pos; const char* text; int32_t height; const char* caption; int32_t bar; int32_t current; };
    // Each row starts from the state the last one left. -1 opens a level with its caption and bar
    // 0; -2 steps from level 2 back to 1 and zeroes the bar but keeps caption and height; opening
    // level 0 brings the height back to 120.
    const Lvl seq[] = {
        {2, -1, "Sub", 172, "Sub", 0, 2},
        {2, 40, nullptr, 172, "Sub", 40, 2},
        {1, 80, nullptr, 172, "Sub", 40, 2},   // not the current level: ignored
        {2, 140, nullptr, 172, "Sub", 100, 2}, // clamped
        {2, -7, nullptr, 172, "Sub", 0, 2},
        {2, -2, nullptr, 172, "Sub", 0, 1},
        {0, -1, "Top", 120, "Top", 0, 0},
        {0, -2, nullptr, 120, "Top", 0, 0},    // never below 0
    };
    CProgressModel m(nullptr, nullptr, nullptr);
    m.Reset("x");
    for (const Lvl& c : seq) {
        SCOPED_TRACE(testing::Message() << c.level << "," << c.pos);
        EXPECT_TRUE(m.ReportLevelProgress(c.level, c.pos, c.text));
        const ProgressSnapshot s = m.Snapshot();
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.levelStatus, AnsiString(c.caption));
        EXPECT_EQ(s.levelBar, c.bar);
        EXPECT_EQ(m.CurrentLevel(), c.current);
    }
    m.Cancel();
    EXPECT_FALSE(m.ReportProgress(10, nullptr));
    EXPECT_FALSE(m.ReportLevelProgress(5, 10, nullptr));
    m.Reset("again");
    EXPECT_TRUE(m.ReportProgress(10, nullptr));
}

} // namespace
