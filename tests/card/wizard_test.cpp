// The card wizard offscreen with card images as disks and a scripted UI
// host: the pages and buttons of each step, Next and Back, a blank card
// formatted to the ready report (checked by sfdisk and fsck.fat), the
// recovery page listing the files it wrote, a card removed between steps,
// and Escape or closing while a step runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "CardTestUtil.h"
#include "card/FWizzard.h"
#include "card/WizzardLog.h"
#include "common/QtTestApp.h"
#include "common/TestDirs.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Clock.h"

#include <QPixmap>
#include <QWidget>

using namespace card_test;
namespace fs = std::filesystem;

namespace {

// Drives the wizard by clicking its controls and reading the page, buttons, statuses and texts
// that result. The fixture puts image files, a scripted host for message boxes, a hand-moved clock
// and a pump callback in place of the real surroundings. A step's work runs inside the click that
// starts it, so its result can be checked on the next line; only the pump callback gets in while
// it runs. CurrentStep is 1 for the card list, 2 for the recovery question, 3 for the recovery, 5
// and 6 for the repair, 7 for the verification, 8 and 9 for the format and 10 for the final
// report.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        dir = test_common::TestScratchDir("card_wizard");
        fs::create_directories(dir / "docs");
        // Points the documents folder into the scratch directory, so that a lookup through this
        // variable does not reach the home of whoever runs the tests.
        setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        SetUiHost(&host);
        clock.SetLocalTime(Fixed());
        // The callback looks at onPump on each call, so a test can set and clear it at any time
        // without registering again.
        CWizzardLog::SetPump([this] {
            if (onPump) onPump();
        });
    }
    void TearDown() override
    {
        // The pump holds this and the host is a member, so both must be unregistered before the
        // fixture is destroyed.
        CWizzardLog::SetPump(nullptr);
        SetUiHost(nullptr);
        unsetenv("XDG_DOCUMENTS_DIR");
        // The working directory belongs to the whole process; left changed, it would carry over
        // into the next test.
        if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cwd";
    }
    // A fixed moment, 18 December 2026 at 09:00:00, since the recovery puts the current time into
    // the names of its files.
    static SYSTEMTIME Fixed()
    {
        SYSTEMTIME st {};
        st.wYear = 2026;
        st.wMonth = 12;
        st.wDay = 18;
        st.wHour = 9;
        return st;
    }
    // Pictures for people, when SCREENSHOT_DIR names a folder (taken under Xvfb).
    void Shot(TFormWizzard& w, const char* name)
    {
        const char* out = std::getenv("SCREENSHOT_DIR");
        if (!out || !*out || !w.Widget()) return;
        w.Widget()->grab().save(QString::fromStdString(std::string(out) + "/wizard-" + name + ".png"));
    }
    static std::string Text(TMemo& m) { return m.Lines.Text().str(); }

    fs::path dir;
    std::string cwd;
    ScriptedUiHost host;
    TManualClock clock;
    // Declared after clock, so it is built once the clock exists and is gone before the clock is
    // destroyed.
    TClockScope scope {clock};
    std::function<void()> onPump;
};

// Both button sets list their values as cancel, next, back; that is not the order on screen.
struct Buttons {
    bool cancel, next, back;
};

// Visibility and enabling are compared separately: {true, true, false} with {true, false, false}
// means Back is hidden and Next is shown but greyed until the user chooses something.
void ExpectButtons(TFormWizzard& w, Buttons visible, Buttons enabled)
{
    EXPECT_EQ(w.btnCancel.Visible(), visible.cancel);
    EXPECT_EQ(w.btnNext.Visible(), visible.next);
    EXPECT_EQ(w.btnPrev.Visible(), visible.back);
    EXPECT_EQ(w.btnCancel.Enabled(), enabled.cancel);
    EXPECT_EQ(w.btnNext.Enabled(), enabled.next);
    EXPECT_EQ(w.btnPrev.Enabled(), enabled.back);
}

bool Tools() { return HaveTool("sfdisk") && HaveTool("fsck.fat"); }

} // namespace

TEST_F(Wizard, BlankCardFormattedToTheReadyReport)
{
    if (!Tools()) GTEST_SKIP() << "sfdisk or fsck.fat missing";
    const fs::path image = dir / "card.img";
    // 128 MiB: 128 * 2048 = 262144 sectors.
    MakeImage(image, 128ull * 2048);
    ImageDisks disks({image}, dir);
    // Queued before the wizard starts, because the box opens inside the click that starts the
    // format and nothing can answer it from here at that moment.
    host.QueueAnswer(IDOK); // the card's contents may be destroyed
    TFormWizzard w;
    w.Show();
    EXPECT_EQ(w.CurrentStep(), 0);
    EXPECT_EQ(w.pcWizzard.ActivePage(), &w.tsStart);
    EXPECT_EQ(Cp1252ToUtf8(w.Caption()), "Asistente de mantenimiento de tarjetas SD/MMC");
    ExpectButtons(w, {true, true, false}, {true, true, false});
    Shot(w, "0-start");

    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 1);
    // Fatal, because the next lines read item 0.
    ASSERT_EQ(w.lvDisks.Count(), 1);
    EXPECT_EQ(w.lvDisks.ItemData(0), 128);
    // The blank card is still listed, with an error in its caption, and can be chosen: the wizard
    // has to accept the very cards it is meant to repair.
    EXPECT_NE(Cp1252ToUtf8(w.lvDisks.ItemCaption(0)).find("ERROR"), std::string::npos);
    ExpectButtons(w, {true, true, false}, {true, false, false});
    w.btnNext.Click(); // nothing selected: stays
    EXPECT_EQ(w.CurrentStep(), 1);
    w.lvDisks.ClickItem(0);
    EXPECT_TRUE(w.btnNext.Enabled());
    Shot(w, "1-select");

    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 2);
    ExpectButtons(w, {true, true, true}, {true, false, true});
    // The folder box follows the radio buttons: disabled while the question is open, enabled by
    // choosing the recovery and disabled again by declining it below.
    EXPECT_FALSE(w.ebGBDRecoverDir.Enabled());
    w.rbGBDRecover.Click();
    EXPECT_TRUE(w.ebGBDRecoverDir.Enabled());
    EXPECT_TRUE(w.btnNext.Enabled());
    Shot(w, "2-ask-recovery");
    w.btnPrev.Click(); // back to the card selection
    EXPECT_EQ(w.CurrentStep(), 1);
    // The card is clicked again after coming back, as Next on this page needs a selection.
    w.lvDisks.ClickItem(0);
    w.btnNext.Click();
    w.rbNotGBDRecover.Click();
    EXPECT_FALSE(w.ebGBDRecoverDir.Enabled());
    w.btnNext.Click(); // skips the recovery: the analysis runs
    // A blank card has no partition table: errors to repair, so the repair question.
    EXPECT_EQ(w.CurrentStep(), 5) << Text(w.mmoReport);
    // Status 1 belongs to the analysis. With errors waiting for the repair answer it is neither
    // kOk nor kFailed but still kRunning.
    EXPECT_EQ(w.GetStatus(1), TFormWizzard::kRunning);
    EXPECT_EQ(w.pcWizzard.ActivePage(), &w.tsQueryRepair);
    ExpectButtons(w, {true, true, true}, {true, false, true});
    Shot(w, "5-ask-repair");
    w.rbNotRepair.Click(); // declining the repair leads to the format question
    EXPECT_TRUE(w.btnNext.Enabled());
    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 8);
    // Back is hidden here, so the click on it further down has no effect.
    ExpectButtons(w, {true, true, false}, {true, false, false});
    w.rbFormat.Click();
    EXPECT_TRUE(w.btnNext.Enabled());
    Shot(w, "8-ask-format");
    w.btnPrev.Click(); // Back from the format question stays there
    EXPECT_EQ(w.CurrentStep(), 8);
    w.rbFormat.Click();
    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 9);
    // Status 4 belongs to the format, and kOk includes the verification that follows it: a failed
    // one turns it into kFailed.
    EXPECT_EQ(w.GetStatus(4), TFormWizzard::kOk) << Text(w.mmoReport);
    ExpectButtons(w, {true, true, true}, {true, true, true});
    Shot(w, "9-format");

    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 10);
    const std::string report = Text(w.mmoFinished);
    EXPECT_NE(report.find("Su tarjeta cumple con el estandar usado por la COMPUTADORA DE SIEMBRA KESTRA v3.3 o superior."),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Pulse \"Cerrar\" para salir del asistente"), std::string::npos);
    ExpectButtons(w, {true, false, false}, {true, false, false});
    EXPECT_EQ(Cp1252ToUtf8(w.btnCancel.Caption()), "&Cerrar");
    Shot(w, "10-finished");
    w.btnPrev.Click(); // hidden: nothing
    EXPECT_EQ(w.CurrentStep(), 10);
    // 27 is the Escape character. With no step running it closes the form; during a step it only
    // asks for an abort.
    EXPECT_TRUE(w.FormKeyPress(27)); // Escape on the finished page closes
    EXPECT_FALSE(w.Visible());

    std::string out;
    ASSERT_EQ(RunTool({"sfdisk", "--dump", image.string()}, &out), 0) << out;
    // The blanks are part of the match, as sfdisk pads the number to a fixed width.
    EXPECT_NE(out.find("start=          32"), std::string::npos) << out;
    const fs::path volume = dir / "volume.img";
    // fsck.fat checks a volume from the start of a file, so the partition is copied out without
    // the 32 sectors before it: from byte 16384, (262144 - 32) * 512 = 134201344 bytes. With -n it
    // changes nothing.
    CopyRange(image, 32 * 512, (128ull * 2048 - 32) * 512, volume);
    EXPECT_EQ(RunTool({"fsck.fat", "-n", volume.string()}, &out), 0) << out;
}

TEST_F(Wizard, RecoveryPageListsTheFilesWritten)
{
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    const fs::path image = dir / "card.img";
    MakeImage(image, 8192);
    std::string msg;
    ASSERT_EQ(RunPython({TELLURION_SOURCE_DIR "/tests/tools/make_recover_log.py", (dir / "a.gbd").string(), "2026", "5",
                         "6", "7", "8", "9", "3"},
                        &msg),
              0)
        << msg;
    // The log is put at byte 4000 * 512 = 2048000 of an image without any file system, so no
    // directory leads to it and it can only be found by searching the sectors.
    WriteAt(image, 4000 * 512, test_common::ReadFileBytes(dir / "a.gbd"));
    ImageDisks disks({image}, dir);
    TFormWizzard w;
    w.Show();
    w.btnNext.Click();
    w.lvDisks.ClickItem(0);
    w.btnNext.Click();
    w.rbGBDRecover.Click();
    const fs::path out = dir / "out";
    // The folder does not exist yet; nothing in this test creates it.
    w.ebGBDRecoverDir.SetText(FromSystemPath(out.string()));
    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 3);
    // Status 0 belongs to the recovery.
    EXPECT_EQ(w.GetStatus(0), TFormWizzard::kOk) << Text(w.mmoGBDRecovering);
    ASSERT_EQ(w.lvGBDRecoverFiles.Count(), 1);
    // The name joins two times: 260506070809 is the log's own, 2026-05-06 07:08:09 as passed to
    // the script, and the rest is the fixture's clock, a Friday.
    EXPECT_EQ(Cp1252ToUtf8(w.lvGBDRecoverFiles.ItemCaption(0)), "260506070809 Recuperado Vie 18 Dic 2026 - 09-00-00.gbd");
    EXPECT_EQ(w.lvGBDRecoverFiles.ItemImage(0), 1);
    EXPECT_TRUE(w.pGBDRecoverFiles.Visible());
    EXPECT_NE(Text(w.mmoGBDRecovering).find("Se recuperaron 1 archivos en:"), std::string::npos);
    // The recovered file must equal the source byte for byte, with nothing added from the sectors
    // behind it. Comparing inside EXPECT_TRUE keeps a mismatch from printing both files.
    EXPECT_TRUE(test_common::ReadFileBytes(out / "260506070809 Recuperado Vie 18 Dic 2026 - 09-00-00.gbd") ==
                test_common::ReadFileBytes(dir / "a.gbd"));
    ExpectButtons(w, {true, true, true}, {true, true, true});
    Shot(w, "3-recovery");
    w.btnPrev.Click();
    // Back from the recovery goes to the card list and skips the question on step 2.
    EXPECT_EQ(w.CurrentStep(), 1);
}

TEST_F(Wizard, CardRemovedBetweenSteps)
{
    const fs::path image = dir / "card.img";
    MakeImage(image, 8192);
    ImageDisks disks({image}, dir);
    TFormWizzard w;
    w.Show();
    w.btnNext.Click();
    w.lvDisks.ClickItem(0);
    w.btnNext.Click();
    w.rbNotGBDRecover.Click();
    // Another card takes the number of the one chosen.
    fs::remove(image);
    // The new image has the same path but half the size, 4096 sectors in place of 8192. The wizard
    // must notice the exchange when it starts the analysis, or it would work on a card the user
    // never chose.
    MakeImage(image, 4096);
    w.btnNext.Click();
    EXPECT_NE(Text(w.mmoReport).find("La tarjeta no está insertada."), std::string::npos) << Text(w.mmoReport);
    // The analysis must not count as passed, since later steps and the report build on it.
    EXPECT_NE(w.GetStatus(1), TFormWizzard::kOk);
}

TEST_F(Wizard, EscapeAndCloseWhileAStepRunsOnlyRaiseTheAbortFlag)
{
    const fs::path image = dir / "card.img";
    // The limit of 60 pumps below proves an early stop only if a full scan of this image takes
    // more than that, so keep the image large.
    MakeImage(image, 65536);
    ImageDisks disks({image}, dir);
    // The first round presses Escape and the second closes the window, each on a wizard of its
    // own.
    for (int closeIt = 0; closeIt < 2; ++closeIt) {
        SCOPED_TRACE(closeIt ? "close" : "escape");
        TFormWizzard w;
        w.Show();
        w.btnNext.Click();
        w.lvDisks.ClickItem(0);
        w.btnNext.Click();
        w.rbGBDRecover.Click();
        w.ebGBDRecoverDir.SetText(FromSystemPath((dir / "out").string()));
        int pumps = 0;
        bool stillShown = true;
        // Pumps count only while a step is busy, and the abort is requested once, at the 20th. The
        // callback refers to local variables of this round.
        onPump = [&] {
            // Well into the scan (a new stage clears the flag).
            if (!w.Busy() || ++pumps != 20) return;
            // The return values differ: Close gives false because closing is refused, FormKeyPress
            // gives true because the key was handled.
            if (closeIt) EXPECT_FALSE(w.Close());
            else EXPECT_TRUE(w.FormKeyPress(27));
            // Noted during the step, because after the click it could no longer be told whether
            // the window had stayed open all the time.
            stillShown = w.Visible() && w.CurrentStep() == 3;
            EXPECT_TRUE(w.Aborting());
        };
        // Returns only when the scan has ended, so the abort has to come from the callback.
        w.btnNext.Click();
        // Cleared before w, pumps and stillShown go out of scope, or a later pump would use dead
        // variables.
        onPump = nullptr;
        EXPECT_GE(pumps, 20);
        EXPECT_LT(pumps, 60); // the scan stopped early
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(w.CurrentStep(), 3);
        EXPECT_TRUE(w.Visible());
        EXPECT_NE(Text(w.mmoGBDRecovering).find("Se canceló la búsqueda."), std::string::npos)
            << Text(w.mmoGBDRecovering);
        // A cancelled recovery is neither a success nor a failure: its status stays kRunning.
        EXPECT_EQ(w.GetStatus(0), TFormWizzard::kRunning);
    }
}

TEST_F(Wizard, DeviceChangeRefreshesTheList)
{
    const fs::path a = dir / "a.img", b = dir / "b.img";
    MakeImage(a, 4096);
    MakeImage(b, 8192);
    ImageDisks disks({a}, dir);
    TFormWizzard w;
    w.Show();
    w.btnNext.Click();
    ASSERT_EQ(w.lvDisks.Count(), 1);
    // Replaces the set of cards without telling the wizard; the list changes only after a message
    // or the timer.
    SetDiskImagePaths({a.string(), b.string()});
    DEV_BROADCAST_HDR hdr {sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    w.WndProc(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, LPARAM(&hdr));
    EXPECT_EQ(w.lvDisks.Count(), 2);
    SetDiskImagePaths({b.string()});
    // The set now holds one card while the list still shows two, so the unchanged count proves
    // that no refresh took place.
    hdr.dbch_devicetype = 3; // not a volume: ignored
    w.WndProc(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, LPARAM(&hdr));
    EXPECT_EQ(w.lvDisks.Count(), 2);
    hdr.dbch_devicetype = DBT_DEVTYP_VOLUME;
    w.WndProc(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, LPARAM(&hdr));
    EXPECT_EQ(w.lvDisks.Count(), 1);
    // The two-second timer finds a card without any message.
    SetDiskImagePaths({a.string(), b.string()});
    // The clock has stood still until here, so the limit is met exactly: not due at 1999 ms, due
    // at 2000.
    clock.Advance(1999);
    EXPECT_FALSE(w.tmFindDisks.CheckDue());
    EXPECT_EQ(w.lvDisks.Count(), 1);
    clock.Advance(1);
    // CheckDue also runs the timer's handler, which is why the new card is listed right after it.
    EXPECT_TRUE(w.tmFindDisks.CheckDue());
    EXPECT_EQ(w.lvDisks.Count(), 2);
}

namespace {

// A wizard whose verification and running-from-the-card answers are set by
// the test.
class HookedWizard : public TFormWizzard {
public:
    bool programOnCard = false;
    int verifyFails = 0; // this many verifications fail first
    int verifications = 0;

protected:
    // Ignores the card and replaces the base class's check altogether, also while programOnCard is
    // false.
    bool IsProgramOnDisk(CDiskStruct*) override { return programOnCard; }
    // Counts each call, forced failures included. A forced failure sets the status in state as
    // well as returning false, and the real verification is not run; once verifyFails reaches 0
    // the calls go through to it.
    bool Verify(CardWizardState& state, CLog* log) override
    {
        ++verifications;
        if (verifyFails > 0) {
            --verifyFails;
            state.verifyStatus = kFailed;
            return false;
        }
        return TFormWizzard::Verify(state, log);
    }
};

// Walks a wizard from the start to the card question's answer.
void ToAnalysis(TFormWizzard& w)
{
    w.Show();
    w.btnNext.Click();
    w.lvDisks.ClickItem(0);
    w.btnNext.Click();
    w.rbNotGBDRecover.Click();
    // Runs the analysis within the click. Afterwards the wizard stands on step 5 if there are
    // errors to repair, or on step 7 if the card is good and has been verified.
    w.btnNext.Click();
}

// Through the analysis without repairing, then the format: the card ends in
// the monitor's layout.
void FormatThroughWizard(TFormWizzard& w)
{
    // Needs a card whose analysis finds errors, so that the repair question comes up, and an IDOK
    // queued at the host for the warning before the format.
    ToAnalysis(w);
    w.rbNotRepair.Click();
    w.btnNext.Click();
    w.rbFormat.Click();
    w.btnNext.Click();
    // Leaves only this helper on failure; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_EQ(w.GetStatus(4), TFormWizzard::kOk) << w.mmoReport.Lines.Text().str();
}

} // namespace

TEST_F(Wizard, ProgramRunningFromTheCardIsRefused)
{
    const fs::path image = dir / "card.img";
    MakeImage(image, 8192);
    ImageDisks disks({image}, dir);
    HookedWizard w;
    w.programOnCard = true;
    w.Show();
    w.btnNext.Click();
    w.lvDisks.ClickItem(0);
    w.btnNext.Click();
    // The refusal comes when leaving the card list, before any step has touched the card.
    EXPECT_EQ(w.CurrentStep(), 1);
    const auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption.str(), "ADVERTENCIA:");
    EXPECT_EQ(boxes[0].type, MB_ICONINFORMATION);
    EXPECT_NE(boxes[0].text.str().find("desde la tarjeta que está intentando reparar"), std::string::npos);
}

TEST_F(Wizard, VerificationFailingAfterAFormatIsNotReady)
{
    if (!Tools()) GTEST_SKIP() << "sfdisk or fsck.fat missing";
    const fs::path image = dir / "card.img";
    MakeImage(image, 64ull * 2048);
    ImageDisks disks({image}, dir);
    host.QueueAnswer(IDOK);
    HookedWizard w;
    // Only the first verification fails. An analysis that finds errors does not verify, so the one
    // that fails is the check after the format.
    w.verifyFails = 1;
    ToAnalysis(w);
    ASSERT_EQ(w.CurrentStep(), 5);
    w.rbNotRepair.Click();
    w.btnNext.Click();
    ASSERT_EQ(w.CurrentStep(), 8);
    w.rbFormat.Click();
    w.btnNext.Click();
    EXPECT_EQ(w.verifications, 1);
    EXPECT_EQ(w.GetStatus(4), TFormWizzard::kFailed);
    w.btnNext.Click();
    ASSERT_EQ(w.CurrentStep(), 10);
    const std::string report = Text(w.mmoFinished);
    EXPECT_NE(report.find("No se pudo dar formato a la tarjeta."), std::string::npos) << report;
    // The failed verification must keep the ready sentence out of the report, even though the
    // format itself was carried out.
    EXPECT_EQ(report.find("Su tarjeta cumple"), std::string::npos) << report;
    EXPECT_NE(report.find("LA TARJETA NO ESTA LISTA PARA SU USO."), std::string::npos);
}

// Next and Back from each step, on a card formatted by the wizard first so
// that its analysis and verification succeed.
TEST_F(Wizard, NextAndBack)
{
    if (!Tools()) GTEST_SKIP() << "sfdisk or fsck.fat missing";
    const fs::path image = dir / "card.img";
    MakeImage(image, 64ull * 2048);
    ImageDisks disks({image}, dir);
    host.QueueAnswer(IDOK);
    HookedWizard w;
    ASSERT_NO_FATAL_FAILURE(FormatThroughWizard(w));

    struct Case {
        const char* name;
        // Each way begins with Initialise, directly or through the helpers below, so one wizard
        // serves all cases and no case depends on the one before.
        std::function<void()> reach; // from the start page
        bool back;                   // Back, else Next
        int step;                    // the step shown afterwards
    };
    // The three helpers build on each other: toCard ends on step 1 with the card selected,
    // toQuestion on step 2 and toAnalysis on step 7.
    auto toCard = [&] {
        w.Initialise();
        w.btnNext.Click();
        w.lvDisks.ClickItem(0);
    };
    auto toQuestion = [&] {
        toCard();
        w.btnNext.Click();
    };
    auto toAnalysis = [&] {
        toQuestion();
        w.rbNotGBDRecover.Click();
        w.btnNext.Click(); // a good card: analysed, then verified
    };
    const Case cases[] = {
        {"start, Next", [&] { w.Initialise(); }, false, 1},
        {"card, Next", toCard, false, 2},
        {"recovery question, Back", toQuestion, true, 1},
        {"recovery question unanswered, Next", toQuestion, false, 2},
        {"a good card's analysis goes on to the verification", toAnalysis, false, 8},
        {"verification, Back runs it again", toAnalysis, true, 7},
        {"format question, Back stays", [&] { toAnalysis(); w.btnNext.Click(); }, true, 8},
        {"format question unanswered, Next stays", [&] { toAnalysis(); w.btnNext.Click(); }, false, 8},
        {"declining the format ends", [&] { toAnalysis(); w.btnNext.Click(); w.rbNotFormat.Click(); }, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        // Read after reach, which verifies once itself; only the verification caused by Back may
        // be counted.
        const int verifications = w.verifications;
        // Back is the step logic itself: the button is hidden on some pages.
        if (c.back) w.PrevStep();
        else w.btnNext.Click();
        EXPECT_EQ(w.CurrentStep(), c.step) << Text(w.mmoReport);
        if (c.step == 7) {
            EXPECT_EQ(w.verifications, verifications + 1);
        }
    }
    // The ready report after a good analysis and verification.
    toAnalysis();
    ASSERT_EQ(w.CurrentStep(), 7);
    w.btnNext.Click();
    w.rbNotFormat.Click();
    w.btnNext.Click();
    EXPECT_NE(Text(w.mmoFinished).find("Su tarjeta cumple"), std::string::npos) << Text(w.mmoFinished);
}

// A card of the monitor's layout whose partition table was wiped: the
// analysis finds errors, the repair rebuilds the table, the verification
// passes and the report says the card is ready.
TEST_F(Wizard, DamagedCardRepaired)
{
    if (!Tools()) GTEST_SKIP() << "sfdisk or fsck.fat missing";
    const fs::path image = dir / "card.img";
    MakeImage(image, 64ull * 2048);
    ImageDisks disks({image}, dir);
    host.QueueAnswer(IDOK);
    {
        // The first wizard is gone before the table is wiped, so the second one knows nothing of
        // the good card.
        HookedWizard w;
        ASSERT_NO_FATAL_FAILURE(FormatThroughWizard(w));
    }
    // Clears sector 0 only. The volume from sector 32 on is untouched, and the repair can find the
    // table's values from it.
    WriteAt(image, 0, std::string(512, '\0'));
    HookedWizard w;
    ToAnalysis(w);
    ASSERT_EQ(w.CurrentStep(), 5) << Text(w.mmoReport);
    w.rbRepair.Click();
    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 6);
    EXPECT_EQ(w.GetStatus(2), TFormWizzard::kOk) << Text(w.mmoReport);
    Shot(w, "6-repair");
    w.btnNext.Click();
    EXPECT_EQ(w.CurrentStep(), 7);
    w.btnNext.Click();
    // Declining the format shows that the repair alone made the card ready.
    w.rbNotFormat.Click();
    w.btnNext.Click();
    ASSERT_EQ(w.CurrentStep(), 10);
    EXPECT_NE(Text(w.mmoFinished).find("Su tarjeta cumple"), std::string::npos) << Text(w.mmoFinished);
    std::string out;
    ASSERT_EQ(RunTool({"sfdisk", "--dump", image.string()}, &out), 0) << out;
    // The rebuilt entry starts at sector 32 again, where the format had put it.
    EXPECT_NE(out.find("start=          32"), std::string::npos) << out;
}

// Not being allowed to open the disks sends the wizard to the rights report.
TEST_F(Wizard, AccessDeniedLeadsToTheRightsReport)
{
    const fs::path image = dir / "card.img";
    MakeImage(image, 4096);
    ImageDisks disks({image}, dir);
    // Denies access whatever number is asked for.
    SetDeviceAccessDeniedHook([](int) { return true; });
    TFormWizzard w;
    w.Show();
    w.btnNext.Click();
    // The hook is global, so it is removed before the checks and does not reach the tests that
    // follow.
    SetDeviceAccessDeniedHook(nullptr);
    EXPECT_EQ(w.CurrentStep(), 10);
    const std::string report = Text(w.mmoFinished);
    EXPECT_NE(report.find("Este programa debe ser corrido desde un usuario con derechos administrativos."),
              std::string::npos)
        << report;
    // The report gives no verdict on a card, good or bad, since none could be opened.
    EXPECT_EQ(report.find("Su tarjeta"), std::string::npos);
    ExpectButtons(w, {true, false, false}, {true, false, false});
}
