/*
 * Checks how progress posts, status, cancellation and change notifications travel through a tree
 * of CGISObject nodes. Posts made on a grandchild climb to the CGISProgress sink set on the root,
 * whose callbacks append to one list that the tests inspect. A job runs from begin through total
 * and steps to end, and a new begin clears a cancellation left by the job before. Time comes from
 * a manual clock that moves only when a test advances it, so throttling and estimates can be
 * checked to the millisecond. The last test needs no sink and follows a geometry change up the
 * parent chain and back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gis/GISObject.h"
#include "platform/win/Clock.h"

namespace {

struct Call {
    int level;  // -100 for the main callback
    int percent;
    std::string text;
    DWORD tick;
};

// A sink at the root of a small tree, with recording callbacks and a fake clock.
class ProgressTest : public ::testing::Test {
protected:
    ProgressTest() : scope(clock), root(nullptr, GISOBJ_NONE), child(&root, GISOBJ_TRACKARRAY),
                     grandchild(&child, GISOBJ_TRACK)
    {
        clock.SetTicks(1000);
    }
    // Puts a fresh sink on the root with the chosen callbacks. Without either, the sink still
    // keeps status, error text, levels and times. Recorded calls are not cleared here.
    void InstallSink(bool main = true, bool level = true)
    {
        sink = std::make_unique<CGISProgress>();
        if (main)
            sink->OnMain = [this](int percent, const char* text) {
                calls.push_back({-100, percent, text ? text : "", clock.TickCount()});
                return mainAnswer;
            };
        if (level)
            sink->OnLevel = [this](int level, int percent, const char* text) {
                calls.push_back({level, percent, text ? text : "", clock.TickCount()});
                return true;
            };
        root.Progress = sink.get();
    }
    // Drops negative percents, which are markers and not progress, so that the gaps between real
    // reports can be measured.
    std::vector<Call> MainReports() const
    {
        std::vector<Call> r;
        for (const Call& c : calls)
            if (c.level == -100 && c.percent >= 0) r.push_back(c);
        return r;
    }

    // Declaration order matters: the scope uses the clock, and each object takes the address of
    // its parent, so each must be built after what it refers to.
    TManualClock clock;
    TClockScope scope;
    CGISObject root, child, grandchild;
    std::unique_ptr<CGISProgress> sink;
    std::vector<Call> calls;
    // What the main callback returns; false asks for the job to be cancelled.
    bool mainAnswer = true;
};

} // namespace

TEST_F(ProgressTest, WithoutSinkEverythingGoesOn)
{
    for (int code = 0; code <= 11; ++code) EXPECT_TRUE(grandchild.PostProgress(code, 1, &grandchild));
    EXPECT_TRUE(grandchild.PostProgress(GISPRG_TEXT, "x", &grandchild));
    grandchild.SetStatus(GISSTATUS_ERROR);
    grandchild.SetErrorText("falla");
    grandchild.SetCancel(1);
    // With no sink on the path there is nowhere to keep a status, so the setters have no effect.
    EXPECT_EQ(grandchild.GetStatus(), GISSTATUS_OK);
    EXPECT_FALSE(grandchild.IsCancelled());
    EXPECT_TRUE(grandchild.GetErrorText().IsEmpty());
}

TEST_F(ProgressTest, MainCallbackIsThrottled)
{
    // Percent changing every other step: at most one report per 50 ms.
    // Percent standing still: one report every 500 ms.
    struct Case {
        uint32_t total;
        // Steps are 10 ms apart. With a total of 200 the percent changes every 20 ms, and the
        // first step more than 50 ms after a report comes at 60. With a total of 1000000 the
        // percent stays at 0, and the first step past 500 ms comes at 510.
        DWORD minGap, maxGap;
    } cases[] = {{200, 51, 60}, {1000000, 501, 510}};
    for (const Case& k : cases) {
        InstallSink(true, false);
        calls.clear();
        ASSERT_TRUE(grandchild.PostProgress(GISPRG_BEGIN, "Trabajo", &grandchild));
        ASSERT_TRUE(grandchild.PostProgress(GISPRG_TOTAL, k.total, &grandchild));
        for (int i = 0; i < 200; ++i) {
            clock.Advance(10);
            ASSERT_TRUE(grandchild.PostProgress(GISPRG_STEP, 1, &grandchild));
        }
        std::vector<Call> r = MainReports();
        // The 200 steps span 2000 ms, which leaves room for three gaps of 510 ms.
        ASSERT_GE(r.size(), 3u) << k.total;
        for (size_t i = 1; i < r.size(); ++i) {
            EXPECT_GE(r[i].tick - r[i - 1].tick, k.minGap) << k.total;
            EXPECT_LE(r[i].tick - r[i - 1].tick, k.maxGap) << k.total;
        }
    }
    EXPECT_EQ(sink->Title, "Trabajo");
}

TEST_F(ProgressTest, FalseAnswerCancelsUntilNextBegin)
{
    InstallSink(true, false);
    grandchild.PostProgress(GISPRG_BEGIN, "A", &root);
    grandchild.PostProgress(GISPRG_TOTAL, 10, &root);
    mainAnswer = false;
    // Longer than the 500 ms limit, so the next step is sure to reach the callback and get its
    // false answer.
    clock.Advance(600);
    EXPECT_FALSE(grandchild.PostProgress(GISPRG_STEP, 1, &child));
    EXPECT_EQ(root.GetStatus(), GISSTATUS_CANCELLED);
    // Records the sender named in the post, which is child here, and not the object the post was
    // made on.
    EXPECT_EQ(sink->CancelObject, &child);
    EXPECT_TRUE(grandchild.IsCancelled());
    mainAnswer = true;
    // The cancellation sticks although the callback would now answer true, and the later sender
    // does not replace the first.
    EXPECT_FALSE(grandchild.PostProgress(GISPRG_STEP, 1, &grandchild));
    EXPECT_EQ(sink->CancelObject, &child);
    EXPECT_FALSE(grandchild.PostProgress(GISPRG_END, 0, &grandchild));

    EXPECT_TRUE(grandchild.PostProgress(GISPRG_BEGIN, "B", &root));
    EXPECT_EQ(root.GetStatus(), GISSTATUS_OK);
    EXPECT_TRUE(grandchild.PostProgress(GISPRG_END, 0, &grandchild));
}

TEST_F(ProgressTest, PercentsWithoutTotalAndBeyond32Bits)
{
    InstallSink(false, true);
    grandchild.PostProgress(GISPRG_BEGIN, "A", &root);
    // With no total there is no true percentage: the values start at 100 and creep upwards,
    // staying below 200 for the positions tried.
    grandchild.PostProgress(GISPRG_TOTAL, 0, &root);
    const struct {
        uint32_t pos;
        int percent;
    } creep[] = {{0, 100}, {50, 150}, {100, 150}, {1000, 190}};
    for (const auto& k : creep) {
        calls.clear();
        grandchild.PostProgress(GISPRG_POS, k.pos, &root);
        // The clock stands still between these posts and each one is still reported, so the level
        // callback is not throttled like the main one.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].level, 0);
        EXPECT_EQ(calls[0].percent, k.percent) << k.pos;
    }

    // position x 100 does not fit in 32 bits
    grandchild.PostProgress(GISPRG_TOTAL, 0x80000000u, &root);
    calls.clear();
    // Half of the total: 0x40000000 x 100 is about 107 billion, so the product needs 64 bits to
    // give 50.
    grandchild.PostProgress(GISPRG_POS, 0x40000000u, &root);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].percent, 50);
}

TEST_F(ProgressTest, LevelsStopAt32AndPopKeepsTheFirst)
{
    InstallSink(false, true);
    grandchild.PostProgress(GISPRG_BEGIN, "A", &root);
    grandchild.PostProgress(GISPRG_TOTAL, 10, &root);
    // The begin opened level 0, so 31 pushes fill the 32 levels and the last two must not add
    // another.
    for (int i = 0; i < 33; ++i) grandchild.PostProgress(GISPRG_PUSH, 4, &root);
    EXPECT_EQ(sink->LevelCount, 32);

    calls.clear();
    grandchild.PostProgress(GISPRG_CAPTION, "Capa", &root);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].level, 31);
    EXPECT_EQ(calls[0].percent, -1);
    EXPECT_EQ(calls[0].text, "Capa");

    // Advance moves the job and the current level.
    grandchild.PostProgress(GISPRG_ADVANCE, 2, &root);
    EXPECT_EQ(sink->Levels[0].Position, 2u);
    EXPECT_EQ(sink->Levels[31].Position, 2u);

    // More pops than there are levels: the job's own level 0 stays until the end is posted.
    for (int i = 0; i < 40; ++i) grandchild.PostProgress(GISPRG_POP, 0, &root);
    EXPECT_EQ(sink->LevelCount, 1);
    calls.clear();
    grandchild.PostProgress(GISPRG_POP, 0, &root);
    ASSERT_FALSE(calls.empty());
    // A pop with nothing left to remove still reports level 1 as closed, with percent -2, but
    // leaves the count alone.
    EXPECT_EQ(calls[0].level, 1);
    EXPECT_EQ(calls[0].percent, -2);
    EXPECT_EQ(sink->LevelCount, 1);

    calls.clear();
    EXPECT_TRUE(grandchild.PostProgress(GISPRG_END, 0, &root));
    EXPECT_EQ(sink->LevelCount, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].level, 0);
    EXPECT_EQ(calls[0].percent, -2);
}

TEST_F(ProgressTest, FirstErrorWinsOnEveryPathSink)
{
    InstallSink(false, false);
    CGISProgress inner;
    // A second sink half-way up: the climb from the grandchild must update this one and go on to
    // the root's.
    child.Progress = &inner;
    grandchild.SetStatus(GISSTATUS_ERROR);
    grandchild.SetStatus(GISSTATUS_CANCELLED);
    grandchild.SetErrorText("Error de proyección.");
    grandchild.SetErrorText("otro");
    EXPECT_EQ(grandchild.GetStatus(), GISSTATUS_ERROR);
    EXPECT_EQ(grandchild.GetErrorText(), "Error de proyección.");
    EXPECT_EQ(inner.Status, GISSTATUS_ERROR);
    EXPECT_EQ(inner.ErrorText, "Error de proyección.");

    // A cancel during an error keeps the error; the post answers false.
    grandchild.SetCancel(1);
    EXPECT_FALSE(grandchild.PostProgress(GISPRG_STEP, 1, &grandchild));
    EXPECT_EQ(root.GetStatus(), GISSTATUS_ERROR);
}

TEST_F(ProgressTest, TimeEstimatesAreClamped)
{
    InstallSink(false, false);
    grandchild.PostProgress(GISPRG_BEGIN, "A", &root);
    clock.Advance(4000000000u);
    // The total is elapsed time x 100 / percent. Here that is about 4e17 ms, which must be clamped
    // to the 32-bit maximum.
    sink->EstimateTime(1e-6);
    EXPECT_EQ(sink->TotalTime, INT32_MAX);
    // Zero percent would divide by zero, so both times are answered as 0.
    sink->EstimateTime(0.0);
    EXPECT_EQ(sink->TotalTime, 0);
    EXPECT_EQ(sink->RemainingTime, 0);
    // 4000000000 + 294967296 is exactly 2^32, so the tick counter is back at its begin value plus
    // 1000, and unsigned subtraction gives 1000 ms.
    clock.Advance(294967296u + 1000u);  // 1 s after the begin, across the wrap
    sink->EstimateTime(25.0);
    EXPECT_EQ(sink->TotalTime, 4000);
    EXPECT_EQ(sink->RemainingTime, 3000);
    // Past 100 % (a job without a total) the remaining time goes negative
    // and is the truncated total minus the elapsed time: 666 - 1000.
    sink->EstimateTime(150.0);
    EXPECT_EQ(sink->TotalTime, 666);
    EXPECT_EQ(sink->RemainingTime, -334);
}

namespace {

// Logs both ways a node learns of a change: the virtual hook with the node's name, and the
// callback with receiver, sender and argument. The cast in the callback requires every sender to
// be a Hooked.
class Hooked : public CGISObject {
public:
    Hooked(CGISObject* parent, std::vector<std::string>* log, const char* name)
        : CGISObject(parent, GISOBJ_NONE), log_(log), name_(name)
    {
        OnGeometryChanged = [this](CGISObject* o, CGISObject* sender, int64_t arg) {
            EXPECT_EQ(o, this);
            log_->push_back("cb:" + name_ + ":" + static_cast<Hooked*>(sender)->name_ + ":" +
                            std::to_string(arg));
        };
    }
    void GeometryChanged(CGISObject*) override { log_->push_back("hook:" + name_); }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

} // namespace

TEST(GISObject, NotificationsClimbThenCallBack)
{
    std::vector<std::string> log;
    Hooked root(nullptr, &log, "r"), parent(&root, &log, "p"), leaf(&parent, &log, "l");
    leaf.NotifyGeometryChanged(&leaf, 7);
    // The hooks run from the leaf up to the root, then the callbacks run from the root back down.
    // Sender and argument stay the same throughout.
    const std::vector<std::string> want = {"hook:l", "hook:p", "hook:r", "cb:r:l:7", "cb:p:l:7", "cb:l:l:7"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(root.GeometryDirty, 1);
    EXPECT_EQ(parent.GeometryDirty, 1);
    EXPECT_EQ(leaf.GeometryDirty, 1);
    EXPECT_EQ(leaf.AttributesDirty, 0);

    CGISObject copy(nullptr, GISOBJ_POLYGON);
    copy.UserKey = 42;
    copy.Copy(leaf);
    // Copy takes over the type, parent and dirty flag of the source but keeps the receiver's own
    // key.
    EXPECT_EQ(copy.UserKey, 42);
    EXPECT_EQ(copy.Parent, &parent);
    EXPECT_EQ(copy.GeometryDirty, 1);
    EXPECT_EQ(copy.Type, GISOBJ_NONE);
}
