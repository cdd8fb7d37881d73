// The real progress window behind the job runner, under the offscreen
// platform and a scripted UI host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/shell/FormProgress.h"
#include "platform/ui/UiHost.h"
#include "tests/common/QtTestApp.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

using namespace std::chrono_literals;

// The fixture lends its own scripted host to the UI layer through a global pointer, which is why
// the application object and the default host are set up first and the scripted one replaces the
// default last.
class ProgressWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        InitUiHost();
        SetUiHost(&host);
    }
    // TearDown runs before the members are destroyed, so the global pointer is cleared while host
    // is still alive.
    void TearDown() override { SetUiHost(nullptr); }
    ScriptedUiHost host;
};

TEST_F(ProgressWindow, StepsEndingAtOnceOrAfterTheLoopBothCloseIt)
{
    TFormProgress form;
    CGISObject root(nullptr, 0);
    form.FormCreate(&root);
    // FormCreate hands the form's sink to the root object, so code that holds only the root can
    // report progress.
    EXPECT_EQ(root.Progress, &form.Sink());
    // Ends at once (likely before the modal loop), then after a while.
    EXPECT_TRUE(RunJob(form, "uno", [] { return true; }));
    EXPECT_FALSE(RunJob(form, "dos", [] { return false; }));
    // The 50 ms sleep lets the modal loop start first, so here the end of the step has to close a
    // window that is already running.
    EXPECT_TRUE(RunJob(form, "tres", [] {
        std::this_thread::sleep_for(50ms);
        return true;
    }));
    EXPECT_FALSE(form.Visible());
}

// The step runs at most 20000 rounds of at least 200 us, about 4 seconds, so a Cancel that did
// nothing would still end the test, with a true result and a full count.
TEST_F(ProgressWindow, CancelButtonStopsTheStepAndTheWorkerNeverTouchesWidgets)
{
    TFormProgress form;
    CGISObject root(nullptr, 0);
    form.FormCreate(&root);
    std::atomic<bool> clicked{false};
    std::atomic<int> reports{0};
    // The user presses Cancel once the window shows the first percentage.
    std::thread clicker;
    const bool result = RunJob(form, "Abriendo registros de siembra...", [&] {
        for (int i = 0; i < 20000; ++i) {
            ++reports;
            // This is how a cancel reaches the step: ReportProgress answers false and the step
            // must return by itself, since nothing interrupts it.
            if (!form.ReportProgress(i % 100, nullptr)) return false;
            // The click is posted once, after the eleventh report. It captures form and clicked by
            // reference, and both outlive the job.
            if (i == 10)
                PostToUiThread([&] {
                    EXPECT_TRUE(IsUiThread());
                    form.btnCancel->Click();
                    clicked = true;
                });
            std::this_thread::sleep_for(200us);
        }
        return true;
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(clicked);
    EXPECT_LT(reports.load(), 20000);
    // The next job starts with the flag cleared.
    EXPECT_TRUE(RunJob(form, "otro", [&] { return form.ReportProgress(5, nullptr); }));
    // A report of 5 has to show in both the label and the bar, which also proves that the earlier
    // cancel no longer blocks reports.
    EXPECT_EQ(form.lTime->Caption(), AnsiString("5 %"));
    EXPECT_EQ(form.pbProgress->Position(), 5);
}

TEST_F(ProgressWindow, OneAbortBoxPerException)
{
    TFormProgress form;
    // An exception thrown in the step must not leave RunJob: it becomes a false result and one
    // box.
    EXPECT_FALSE(RunJob(form, "x", []() -> bool { throw std::runtime_error("boom"); }));
    ASSERT_EQ(host.Boxes().size(), 1u);
    const auto box = host.Boxes()[0];
    EXPECT_EQ(box.caption, AnsiString("PROCESO ABORTADO"));
    // The icon is a value inside a group of bits, so the type is masked with the whole group
    // before it is compared.
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(box.type & MB_TOPMOST, MB_TOPMOST);
    // A step that merely answers false is an ordinary failure and adds no box, so the count stays
    // at 1.
    EXPECT_FALSE(RunJob(form, "y", [] { return false; }));
    EXPECT_EQ(host.Boxes().size(), 1u);
}

TEST_F(ProgressWindow, LevelCaptionMakesTheWindowTall)
{
    TFormProgress form;
    RunJob(form, "x", [&] {
        // The first report carries a caption and the position -1, the second a position and no
        // caption. The checks below expect "Sub" and 30, so a null caption must leave the earlier
        // one in place.
        form.ReportLevelProgress(2, -1, "Sub");
        form.ReportLevelProgress(2, 30, nullptr);
        return true;
    });
    // Lets UI work that is still queued when the job ends reach the widgets before they are read.
    PumpUiEvents();
    EXPECT_EQ(form.ClientHeight(), 172);
    EXPECT_EQ(form.lLevelStatus->Caption(), AnsiString("Sub"));
    EXPECT_EQ(form.pbLevelProgress->Position(), 30);
}

} // namespace
