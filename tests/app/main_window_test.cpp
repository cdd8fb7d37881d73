// The real main window under the offscreen platform and a scripted UI host:
// logs written at test time by the independent log encoder reach it from the
// command line, a drop and a hand-off; its map panel, action states, save
// prompt and seeding-map parameters are checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWheelEvent>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/core/Handoff.h"
#include "foundation/SharedMem.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormNotify.h"
#include "app/shell/FormProgress.h"
#include "app/shell/Startup.h"
#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/EnvVar.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "common/WaitUntil.h"
#include "map/FormSRMEdit.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/ShellWindow.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/CLocale.h"
#include "platform/win/Clock.h"
#include "map/PolyFill.h"
#include "seedlog/ColorScale.h"


namespace fs = std::filesystem;
using test_common::WaitUntil;

namespace {


// The encoder's sample sowing, written once per test binary run.
fs::path SampleLog()
{
    return test_common::EncoderSampleLog("main_window_log");
}

// Paints, timers and posted messages need the event loop, so a wait on the window has to pump
// events between its checks. The result is false when the time runs out first.
bool Pump(double seconds, const std::function<bool()>& pred)
{
    return WaitUntil(
        [&] {
            PumpUiEvents();
            return pred();
        },
        seconds);
}

// Builds a main window whose questions and file dialogs are answered from the queues of host, so a
// test queues its answers before it triggers an action. form and progress refer to each other,
// which fixes the order in which they are built and released. PixelAt and Share compare the drawn
// map with the project's own points, so they need a map that has finished drawing.
class MainWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        InitUiHost();
        SetUiHost(&host);
        dir = test_common::TestScratchDir("main_window");
        // Some tests copy files here or check that a file was not made, so nothing from an earlier
        // test may remain.
        fs::remove_all(dir);
        fs::create_directories(dir);
        form = std::make_unique<TFormMain>(false);
        progress = std::make_unique<TFormProgress>(form.get());
        progress->FormCreate(&form->Project());
        form->JobWindow = progress.get();
        form->ShowSplashOnShow = false;
        form->SilentUpdateCheck = false;
    }
    void TearDown() override
    {
        // The form is released while the progress window that its JobWindow points to still
        // exists. The global host pointer is cleared last, before the member host is destroyed.
        form.reset();
        progress.reset();
        SetUiHost(nullptr);
    }

    // Shows the window; the start timer opens the command line.
    void ShowAndWait(const std::vector<AnsiString>& names)
    {
        form->CommandLine = names;
        form->Show();
        // A failed ASSERT leaves this helper alone; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(Pump(60, [&] { return form->StartTimerRuns > 0; }));
    }

    QImage MapImage() { return WindowSurfaceImage(form->Map().Window()); }

    // The colour the map panel shows at a world point.
    QRgb PixelAt(const QImage& img, double x, double y)
    {
        CGBDPjt& p = form->Project();
        const int px = p.WorldToScreenX(x), py = p.WorldToScreenY(y);
        // The value for a point outside the image has bits above the low 24, so it equals no
        // colour that was masked as below.
        if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) return 0xDEADBEEF;
        return img.pixel(px, py) & 0xFFFFFF;
    }

    // Share of sampled points of the selection whose pixel shows a colour
    // that passes ok (given the point's lot index and record).
    double Share(const QImage& img, const std::function<bool(QRgb, uint32_t, const GBDPOINT&)>& ok)
    {
        CGBDRecordSel* sel = form->Project().GetSelection();
        int hits = 0, total = 0;
        for (uint32_t a = 0; a < sel->GetCount(); ++a) {
            const CGBDPoints& pts = sel->GetAt(a)->Points;
            // The first 50 points of a lot and the last 50 are skipped, and every 37th between
            // them is taken. A lot of 200 points gives 50, 87 and 124. The bound is written as a
            // sum because count - 50 would wrap around for a shorter lot.
            for (uint32_t i = 50; i + 50 < pts.GetPointCount(); i += 37) {
                const GBDPOINT& pt = pts.GetPoints()[i];
                ++total;
                if (ok(PixelAt(img, pt.X, pt.Y), a, pt)) ++hits;
            }
        }
        // Fewer than 20 samples count as a share of 0, so a handful of points cannot satisfy a
        // check for a high share.
        return total >= 20 ? double(hits) / total : 0;
    }

    // TColor has red in its low byte and QRgb has it in the third, so the bytes are swapped:
    // 0x00FFFF becomes 0xFFFF00, yellow. The alpha byte is masked off, as in PixelAt.
    static QRgb Rgb(TColor c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)) & 0xFFFFFF; }

    ScriptedUiHost host;
    fs::path dir;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<TFormProgress> progress;
};


TEST_F(MainWindow, CommandLineLogShowsClassColoursOnBlackAndWhite)
{
    const fs::path log = SampleLog();
    ASSERT_FALSE(log.empty());
    ShowAndWait({AnsiString(log.string())});
    CGBDPjt& p = form->Project();
    EXPECT_TRUE(form->sBar->Caption().Pos("puntos.") > 0) << form->sBar->Caption().c_str();
    EXPECT_EQ(form->lbAreas->Count(), 1);
    EXPECT_TRUE(form->pGBDData->Visible());
    EXPECT_EQ(form->Caption(), AnsiString("Tellurion v4.12r1    ") + p.FileName);
    // Waits until more than half of the samples are drawn. The stricter share is checked
    // afterwards on a finished picture.
    ASSERT_TRUE(Pump(10, [&] {
        QImage img = MapImage();
        return !img.isNull() && Share(img, [&](QRgb c, uint32_t, const GBDPOINT&) { return c != 0; }) > 0.5;
    }));

    // Lots on black: every sampled point shows a colour of the lot classes,
    // the corner the background.
    {
        QImage img = MapImage();
        // Every lot is drawn in the first colour of the lot classes (yellow).
        const QRgb lotColour = Rgb(TColor(0x00FFFF));
        EXPECT_GT(Share(img, [&](QRgb c, uint32_t, const GBDPOINT&) { return c == lotColour; }), 0.9);
        EXPECT_EQ(img.pixel(2, img.height() / 2) & 0xFFFFFF, 0u);
    }

    // Speed on white: each point shows the colour of its own speed class.
    form->chkbBkGrndBlack->Click();
    form->rbLines->Click();
    // Entry 1 is the speed, and its classes are ColorScales[1], read below.
    form->cbDrawParams->Choose(1);
    form->btnGenMap->Click();
    // The left edge at half height shows the background, so its turning white tells that the new
    // drawing has replaced the old one.
    ASSERT_TRUE(Pump(10, [&] {
        QImage img = MapImage();
        return (img.pixel(2, img.height() / 2) & 0xFFFFFF) == 0xFFFFFFu;
    }));
    QImage img = MapImage();
    // The expected colours come from the project's own scale, so the check follows the classes
    // that were really used for the drawing.
    const ColorScaleOf<CGBDPColor> classes(p.ColorScales[1], &ScaleColor);
    std::set<int> seen;
    EXPECT_GT(Share(img, [&](QRgb c, uint32_t, const GBDPOINT& pt) {
        const int cls = classes.FindClass(pt.Speed);
        seen.insert(cls);
        return c == Rgb(classes.GetColor(cls));
    }), 0.8);
    // With a single class every point would have the same colour, and the share above would say
    // nothing about speed.
    EXPECT_GE(seen.size(), 2u) << "the sample's speeds fall into one class only";
}

TEST_F(MainWindow, DropAndHandOffOpenTheirLogs)
{
    const fs::path log = SampleLog();
    ASSERT_FALSE(log.empty());
    ShowAndWait({});
    EXPECT_EQ(form->lbAreas->Count(), 0);
    EXPECT_FALSE(form->pGBDData->Visible());

    // A drop of a name with blanks (a copy of the log).
    const fs::path spaced = dir / "con blancos de 300" / "registro de siembra.gbd";
    fs::create_directories(spaced.parent_path());
    fs::copy_file(log, spaced);
    HDROP drop = MakeDropForTest({AnsiString(spaced.string())}, POINT{10, 10});
    SendMessage(form->Handle(), WM_DROPFILES, WPARAM(drop), 0);
    // The drop is served within SendMessage, so the lot is there without a wait, unlike the
    // hand-off further down.
    EXPECT_EQ(form->lbAreas->Count(), 1);
    EXPECT_TRUE(form->sBar->Caption().Pos("puntos.") > 0);

    // A hand-off from a second start: the names are served after the
    // message returns, with the save prompt first.
    form->aFileCloseProjectExecute();
    EXPECT_EQ(form->lbAreas->Count(), 0);
    // A short private folder: socket paths are limited to 107 bytes.
    char runtimeName[] = "/tmp/tlr-XXXXXX";
    ASSERT_NE(mkdtemp(runtimeName), nullptr);
    const fs::path runtime = runtimeName;
    // Set before the notify window is created, so that its channel lies in this folder.
    EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
    TFormNotify notify;
    ASSERT_TRUE(notify.Published());
    form->Wire(notify, *progress);
    // Changing the title makes the project modified, which is what brings up the save prompt. The
    // answer is queued before the messages are sent.
    form->Project().Title.Text = "cambiado";
    host.QueueAnswer(IDNO);
    // What a second start sends: the block of names, then the open.
    const std::string block = EncodeHandoffBlock({AnsiString(log.string())});
    // The block must stay mapped until the command-line message has been handled, since the
    // message carries just a length.
    CSharedMem mem(kSharedLoadName, block.size(), kSharedLoadMutex);
    ASSERT_NE(mem.pView, nullptr);
    std::memcpy(mem.pView, block.data(), block.size());
    EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_CMDLINE, HandoffLength(block), 0), 1);
    EXPECT_EQ(SendMessage(notify.Handle(), WM_NOTIFY_OPEN, 0, 0), 1);
    EXPECT_EQ(form->lbAreas->Count(), 0) << "opened inside the second start's message";
    // The opening happens once events are pumped. The one box counted afterwards is the save
    // prompt.
    ASSERT_TRUE(Pump(60, [&] { return form->lbAreas->Count() == 1; }));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ATENCION!"));
    form->JobWindow = progress.get();
    fs::remove_all(runtime);
}

TEST_F(MainWindow, OpenFailuresLeaveAnEmptyProject)
{
    const fs::path log = SampleLog();
    ShowAndWait({});
    const fs::path dump = dir / "puntos.txt";
    std::ofstream(dump) << "no es un registro\n";
    const fs::path empty = dir / "vacio.gbd";
    std::ofstream(empty) << "";
    // Three ways to fail: wrong content, an empty file and a missing one. After each of them the
    // project must hold no areas, so the next case starts from the same state.
    for (const fs::path& f : {dump, empty, dir / "no-existe.bsm"}) {
        SCOPED_TRACE(f.string());
        EXPECT_FALSE(form->OpenFiles({AnsiString(f.string())}));
        // The text is compared byte by byte as the window shows it; \363 is the accented o in
        // Latin-1.
        EXPECT_EQ(form->sBar->Caption(), AnsiString("No se pudo conpletar la operaci\363n."));
        EXPECT_EQ(form->Project().Areas.GetCount(), 0u);
    }
    EXPECT_FALSE(form->OpenFiles({}));
    // A log followed by a dump: every name goes to the log reader.
    EXPECT_TRUE(form->OpenFiles({AnsiString(log.string()), AnsiString(dump.string())}));
    // The text file adds no lot and does not spoil the log before it.
    EXPECT_EQ(form->lbAreas->Count(), 1);
}

// Enabled and visible states of every action for the four kinds of project.
TEST_F(MainWindow, ActionStatesFollowTheProjectContent)
{
    const fs::path log = SampleLog();
    ShowAndWait({});
    // Always enabled: what works without a map; the printing actions follow
    // the rest (something to show); the prescription export needs dose
    // areas.
    const std::set<std::string> always = {"aFileOpen", "aFileQuit", "aFileMMCWizzard", "aFileImport", "aFileSHPSRMImport",
                                          "aHelpWeb", "aHlpChkPRGUpdate", "aHelpMail", "aHelpShowLicence"};
    const std::vector<std::pair<const char*, TAction*>> actions = {
        {"aFileNewPjt", &form->aFileNewPjt}, {"aFileOpen", &form->aFileOpen}, {"aFileSave", &form->aFileSave},
        {"aFileSaveAs", &form->aFileSaveAs}, {"aFileCloseProject", &form->aFileCloseProject},
        {"aFileQuit", &form->aFileQuit}, {"aFileExport", &form->aFileExport},
        {"aFileGenSeedRateMap", &form->aFileGenSeedRateMap}, {"aFileSHPSRMImport", &form->aFileSHPSRMImport},
        {"aFileImportSRMFile", &form->aFileImportSRMFile}, {"aFileImport", &form->aFileImport},
        {"aFileRTK", &form->aFileRTK}, {"aFileMMCWizzard", &form->aFileMMCWizzard},
        {"aFileApplyFilters", &form->aFileApplyFilters}, {"aFileMapData", &form->aFileMapData},
        {"aFilePrintPreview", &form->aFilePrintPreview}, {"aFilePrintCfg", &form->aFilePrintCfg},
        {"aFilePrint", &form->aFilePrint}, {"aToolInfo", &form->aToolInfo}, {"aToolPan", &form->aToolPan},
        {"aToolZoom", &form->aToolZoom}, {"aToolDistancePP", &form->aToolDistancePP},
        {"aToolDistanceMP", &form->aToolDistanceMP}, {"aToolArea", &form->aToolArea},
        {"aToolIPZ", &form->aToolIPZ}, {"aToolSRMAdd", &form->aToolSRMAdd},
        {"aToolSRMEdit", &form->aToolSRMEdit}, {"aToolSRMInfo", &form->aToolSRMInfo},
        {"aActionZoomIn", &form->aActionZoomIn}, {"aActionZoomOut", &form->aActionZoomOut},
        {"aActionZoomAll", &form->aActionZoomAll}, {"aActionGoogleEarth", &form->aActionGoogleEarth},
        {"aHlpChkPRGUpdate", &form->aHlpChkPRGUpdate}, {"aHelpWeb", &form->aHelpWeb},
        {"aHelpMail", &form->aHelpMail}, {"aHelpShowLicence", &form->aHelpShowLicence}};
    // Ties the table to the window: an action added to the form has to be listed here as well.
    ASSERT_EQ(actions.size(), form->AllActions().size());
    auto addDoseArea = [&](double x, double y) {
        DPoints square;
        for (auto [dx, dy] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {100.0, 100.0}, {0.0, 100.0}})
            square.Add(x + dx, y + dy);
        ASSERT_TRUE(form->Project().SeedRateMap.AddArea(1, 120, &square));
    };
    struct Case {
        const char* name;
        bool seeding, dose;
        int tool, tab;
    };
    // The tool and tab columns show what the project's content selects. With dose areas alone the
    // window goes to tool 16 and to tab 2, the tab of product 1; as soon as there is seeding data
    // it stays on tool 1 and tab 0.
    for (const Case& c : {Case{"empty", false, false, 1, 0}, Case{"seeding", true, false, 1, 0},
                          Case{"dose only", false, true, 16, 2}, Case{"both", true, true, 1, 0}}) {
        SCOPED_TRACE(c.name);
        form->aFileCloseProjectExecute();
        if (c.seeding) {
            ASSERT_TRUE(form->OpenFiles({AnsiString(log.string())}));
        }
        if (c.dose) {
            CGBDRecordSel* sel = form->Project().GetSelection();
            // With both kinds of data the square starts at the lower corner of the seeding extent,
            // so the two maps share the same ground. Otherwise fixed coordinates are used.
            addDoseArea(c.seeding ? sel->Extent.MinX : 500000.0, c.seeding ? sel->Extent.MinY : 6000000.0);
        }
        // The dose area was added to the project directly, behind the form's back, so the states
        // have to be refreshed by hand.
        form->UpdateActions();
        const bool show = c.seeding || c.dose;
        for (const auto& [name, action] : actions) {
            bool expected = show || always.count(name);
            // Overrides the general rule: seeding data alone is not enough for this export.
            if (std::string(name) == "aFileGenSeedRateMap") expected = c.dose;
            EXPECT_EQ(action->Enabled, expected) << name;
            const bool hidden = std::string(name) == "aToolIPZ";
            EXPECT_EQ(action->Visible, !hidden) << name;
        }
        EXPECT_EQ(form->Map().Tool(), c.tool);
        EXPECT_EQ(form->aToolInfo.Checked, c.tool == 1);
        EXPECT_EQ(form->aToolSRMInfo.Checked, c.tool == 16);
        EXPECT_TRUE(form->tsetMap->Visible());
        EXPECT_EQ(form->tsetMap->TabIndex(), c.tab);
        EXPECT_EQ(form->btnGenMap->Enabled(), show && form->cbDrawParams->ItemIndex() >= 0);
        EXPECT_EQ(form->pMapCfg->Visible(), show);
        EXPECT_EQ(form->pGBDData->Visible(), form->lbAreas->Count() > 0);
    }
    // Menu items: the hidden ones of the window, whatever the project.
    std::map<std::string, bool> visible;
    for (TMenuItem* m : form->AllMenuItems())
        if (!m->IsSeparator()) visible[m->Caption().c_str()] = m->Visible();
    EXPECT_FALSE(visible["&RTK"]);
    EXPECT_FALSE(visible["Aplicar &Filtros"]);
    EXPECT_FALSE(visible["Multi Funci\363n"]);
    EXPECT_FALSE(visible["Importar Mapa de Dosificaci\363n KESTRA"]);
    EXPECT_FALSE(visible["Acerca de Corvanta"]);
    EXPECT_TRUE(visible["Acerca de Zorvik"]);
    EXPECT_FALSE(visible["Acerca de Miralta"]);
    EXPECT_TRUE(visible["&Abrir"]);
    EXPECT_FALSE(form->menuVerVisible);
}

// The save prompt: which map changed, the answer, and how the save ends.
TEST_F(MainWindow, SavePromptAnswersTrueOnlyWhenTheCallerMayGoOn)
{
    ShowAndWait({});
    const fs::path old = dir / "viejo.bsm";
    enum Save { kSaved, kFails, kDialogCancelled };
    struct Case {
        bool seeding;  // else the dose map changed
        int answer;
        Save save;
        bool result;
    };
    // The result is true when the save succeeded or was declined, and false when it failed or when
    // either dialog was cancelled. The same five combinations are run for each of the two maps.
    const Case cases[] = {
        {true, IDYES, kSaved, true},  {true, IDYES, kFails, false},  {true, IDYES, kDialogCancelled, false},
        {true, IDNO, kSaved, true},   {true, IDCANCEL, kSaved, false},
        {false, IDYES, kSaved, true}, {false, IDYES, kFails, false}, {false, IDYES, kDialogCancelled, false},
        {false, IDNO, kSaved, true},  {false, IDCANCEL, kSaved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.seeding ? "seeding" : "dose") << " answer " << c.answer << " save "
                                        << c.save);
        form->aFileCloseProjectExecute();
        CGBDPjt& p = form->Project();
        // A saved project to start from.
        p.FileName = AnsiString(old.string());
        // Writes the file that the later comparison starts from, and MarkSaved then makes the
        // project count as unmodified, so the change below is the sole reason for a prompt.
        ASSERT_TRUE(p.SaveFile(p.FileName));
        p.MarkSaved();
        const std::string before = test_common::ReadFileBytes(old);
        // Without a file name the save has to ask for one, and since no file is queued that dialog
        // is cancelled.
        if (c.save == kDialogCancelled) p.FileName = AnsiString();
        if (c.seeding) {
            p.Title.Text = "otro titulo";
        } else {
            DPoints square;
            for (auto [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {100.0, 100.0}})
                square.Add(500000 + x, 6000000 + y);
            ASSERT_TRUE(p.SeedRateMap.AddArea(0, 80, &square));
        }
        host.Clear();
        host.QueueAnswer(c.answer);
        struct rlimit oldLimit {};
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        // A file size limit of 64 bytes makes the save fail in the middle of writing. Going over
        // it raises SIGXFSZ, whose default action ends the process, so the signal is ignored and
        // the write returns an error instead. Only the soft limit is lowered, so it can be raised
        // again.
        if (c.save == kFails) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = oldLimit;
            small.rlim_cur = 64;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        const bool result = form->AskSaveChanges();
        // The limit holds for the whole process, so it is lifted straight after the call, before
        // anything else writes a file.
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        EXPECT_EQ(result, c.result);
        // A failed save also reports its own error after the question.
        ASSERT_GE(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ATENCION!"));
        EXPECT_EQ(host.Boxes()[0].type & MB_TYPEMASK, MB_YESNOCANCEL);
        const AnsiString which = c.seeding ? "siembra" : "dosificaci\363n";
        EXPECT_GT(host.Boxes()[0].text.Pos(which), 0);
        // No file queued: a save dialog is cancelled.
        EXPECT_EQ(host.FileRequests().size(), c.answer == IDYES && c.save == kDialogCancelled ? 1u : 0u);
        // The file may differ from its old bytes in one case, the answer yes with a save that
        // works. A failed save must leave the old content whole.
        if (c.save == kFails || c.answer != IDYES || c.save == kDialogCancelled)
            EXPECT_EQ(test_common::ReadFileBytes(old), before);
        else
            EXPECT_NE(test_common::ReadFileBytes(old), before);

        // The new-project action goes on exactly when the prompt said so.
        host.Clear();
        host.QueueAnswer(IDCANCEL);
        // After a successful save nothing is modified and there would be no prompt to cancel, so
        // the check is skipped.
        const bool changedBefore = form->SeedingMapModified() || form->DoseMapModified();
        if (changedBefore) {
            form->aFileNewPjtExecute();
            EXPECT_TRUE(form->SeedingMapModified() || form->DoseMapModified()) << "a cancelled prompt reset the map";
        }
        // Undoes either kind of change, so that closing the project for the next case meets an
        // unmodified one.
        p.Title.Text = p.SavedTitle;
        p.SeedRateMap.Reset();
        p.MarkSaved();
    }
    // No about the seeding map asks nothing about the dose map.
    CGBDPjt& p = form->Project();
    p.Title.Text = "cambio";
    DPoints square;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {100.0, 100.0}}) square.Add(x, y);
    ASSERT_TRUE(p.SeedRateMap.AddArea(0, 80, &square));
    host.Clear();
    // Both maps are changed but one answer is queued, and exactly one box may appear.
    host.QueueAnswer(IDNO);
    EXPECT_TRUE(form->AskSaveChanges());
    EXPECT_EQ(host.Boxes().size(), 1u);
}

// The seeding-map parameters: what the edits give the colour scale, and
// what the classes give back, in the C and a comma-decimal locale.
TEST_F(MainWindow, ParameterScalesAndTheirReadBack)
{
    const fs::path log = SampleLog();
    ShowAndWait({AnsiString(log.string())});
    CGBDPjt& p = form->Project();
    for (bool comma : {false, true}) {
        std::unique_ptr<CommaLocale> locale;
        if (comma) {
            locale = std::make_unique<CommaLocale>();
            // The comma locale may be missing on the machine; its round is then skipped.
            if (!locale->Active()) continue;
        }
        SCOPED_TRACE(comma ? "comma locale" : "C locale");
        struct Case {
            int index;
            std::vector<std::pair<TEdit*, const char*>> in;
            double low, mid, high;
            std::vector<std::pair<TEdit*, const char*>> shown;
        };
        // Entry 2 is scaled by ten: 6.5 gives 65, and an error of 10 % gives 65 * 0.7, 0.9 and
        // 1.1, that is 45.5, 58.5 and 71.5. The values 70 and 2 are brought into range as 50 and
        // 5, so 500 gives 425, 475 and 525. Entry 3 is not scaled: 100 with 15 % gives 55, 85 and
        // 115. Speed is spread evenly around its value: 7 with 20 % gives 5.6, 7 and 8.4.
        const Case cases[] = {
            {2, {{form->ebseedPPP10m.get(), "6.5"}, {form->ebseedPPP10mErr.get(), "10"}}, 45.5, 58.5, 71.5,
             {{form->ebseedPPP10m.get(), "6.5"}, {form->ebseedPPP10mErr.get(), "10"}}},
            {2, {{form->ebseedPPP10m.get(), "70"}, {form->ebseedPPP10mErr.get(), "2"}}, 425, 475, 525,
             {{form->ebseedPPP10m.get(), "50.0"}, {form->ebseedPPP10mErr.get(), "5"}}},
            {3, {{form->ebSeedKgHa.get(), "100"}, {form->ebSeedKgHaErr.get(), "15"}}, 55, 85, 115,
             {{form->ebSeedKgHa.get(), "100"}, {form->ebSeedKgHaErr.get(), "15"}}},
            {1, {{form->ebspeedPAvg.get(), "7"}, {form->ebspeedPAvgErr.get(), "20"}}, 5.6, 7, 8.4,
             {{form->ebspeedPAvg.get(), "7.0"}, {form->ebspeedPAvgErr.get(), "20"}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.in[0].second);
            form->cbDrawParams->SetItemIndex(c.index);
            for (auto [edit, text] : c.in) edit->SetText(text);
            // Starts at a value that is not expected, so the check below proves that
            // BuildColorScale set it.
            int style = -1;
            ASSERT_TRUE(form->BuildColorScale(style));
            EXPECT_EQ(style, 3);
            const CGBDPColor& classes = p.ColorScales[c.index];
            ASSERT_EQ(classes.GetCount(), 3u);
            EXPECT_NEAR(classes.GetValue(0), c.low, 1e-9);
            EXPECT_NEAR(classes.GetValue(1), c.mid, 1e-9);
            EXPECT_NEAR(classes.GetValue(2), c.high, 1e-9);
            // Read back across switches of the draw parameter: the values
            // stay (they once dropped a step with every switch).
            for (int round = 0; round < 3; ++round) {
                form->cbDrawParams->SetItemIndex(0);
                form->cbDrawParamsChange();
                form->cbDrawParams->SetItemIndex(c.index);
                form->cbDrawParamsChange();
                for (auto [edit, text] : c.shown) EXPECT_EQ(edit->Text(), AnsiString(text)) << "round " << round;
                ASSERT_TRUE(form->BuildColorScale(style));
            }
        }
        // Unreadable edits take the lower bounds, written back.
        form->cbDrawParams->SetItemIndex(3);
        // One edit holds text that is no number and the other is empty; both end up as 10.
        form->ebSeedKgHa->SetText("x");
        form->ebSeedKgHaErr->SetText("");
        int style = 0;
        ASSERT_TRUE(form->BuildColorScale(style));
        EXPECT_EQ(form->ebSeedKgHa->Text(), AnsiString("10"));
        EXPECT_EQ(form->ebSeedKgHaErr->Text(), AnsiString("10"));
    }
    // One-class and empty sets read back without reading past them.
    for (int n : {0, 1}) {
        // No result is compared here. The read-back normally works from three classes, and the
        // switches below make it run with none and with one.
        p.ColorScales[2].SetRamp(n, 0, 0, 0);
        p.ColorScales[1].SetRamp(n, 0, 0, 0);
        form->cbDrawParams->SetItemIndex(2);
        form->cbDrawParamsChange();
        form->cbDrawParams->SetItemIndex(1);
        form->cbDrawParamsChange();
    }
}

TEST_F(MainWindow, LotListLinesAndGrainSwitch)
{
    const fs::path log = SampleLog();
    ShowAndWait({AnsiString(log.string())});
    CGBDPjt& p = form->Project();
    ASSERT_EQ(form->lbAreas->Count(), 1);
    // Rows of the list and areas of the project are numbered separately; LotIndexList gives the
    // area index for a row.
    CGPSBinData* lot = p.Areas[uint32_t(form->LotIndexList()[0])];
    const long long n = lot->Points.GetPointCount();
    // The line shows the point count as a time, one second per point: 3725 points read as 01hs,
    // 02min, 05s. The area is multiplied by 0.0001 to turn square metres into hectares.
    const AnsiString expected = AnsiString(FormatC("Lote %04d GG: %03lldhs, %02lldmin, %02llds %.1lf Hect\341reas",
                                                   CfgValue(*lot->Cfgs[0], GBDCFG_LOT), n / 3600, (n / 60) % 60,
                                                   n % 60, lot->Points.SeededArea * 0.0001));
    EXPECT_EQ(form->lbAreas->Item(0), expected);
    EXPECT_TRUE(form->lbAreas->Checked(0));
    // Unchecking the only lot empties the map: zoom to the whole map.
    form->lbAreas->ClickCheck(0);
    // The click must reach the lot itself and not just the check mark; the second click brings it
    // back.
    EXPECT_EQ(lot->Enabled, 0);
    form->lbAreas->ClickCheck(0);
    EXPECT_EQ(lot->Enabled, 1);
}

TEST_F(MainWindow, ZoomKeysAndCloseFade)
{
    const fs::path log = SampleLog();
    ShowAndWait({AnsiString(log.string())});
    CGBDPjt& p = form->Project();
    auto view = [&] {
        return std::vector<double>{p.GetVisibleMinX(), p.GetVisibleMaxX(), p.GetVisibleMinY(), p.GetVisibleMaxY()};
    };
    // The tolerance grows with the value, since map coordinates run into the millions, where a
    // fixed tiny margin would be lost in rounding.
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i] - b[i]) > 1e-6 * (1 + std::abs(a[i]))) return false;
        return true;
    };
    const std::vector<double> whole = view();
    const double height = whole[3] - whole[2];
    PressKey(form.get(), 0x71, 0);  // F2: zoom in about the centre
    // One step in leaves 5/6 of the height, so 600 units become 500, and one step out has to
    // multiply by 6/5 to return to the same view.
    EXPECT_NEAR(p.GetVisibleMaxY() - p.GetVisibleMinY(), height * 5 / 6, height * 1e-9);
    PressKey(form.get(), 0x72, 0);  // F3: zoom out, back to the same view
    EXPECT_TRUE(same(view(), whole));
    PressKey(form.get(), 0x71, 0);
    PressKey(form.get(), 0x71, 0);
    EXPECT_FALSE(same(view(), whole));
    PressKey(form.get(), 0x73, 0);  // F4: whole map again
    EXPECT_TRUE(same(view(), whole));
    const int draws = form->Map().DrawCount();
    PressKey(form.get(), 0x71, 0);
    // The count rises without events being pumped, so the key press draws the map before it
    // returns.
    EXPECT_GT(form->Map().DrawCount(), draws);

    // The clock is replaced before the first Close, so the fade is measured on it and the test
    // moves time by hand instead of waiting.
    TManualClock clock;
    TClockScope scope{clock};
    ASSERT_GT(form->Height(), 100);
    // Close returns false because the window stays open while it fades; the timer hides it at the
    // end.
    EXPECT_FALSE(form->Close());
    EXPECT_TRUE(form->Fading());
    EXPECT_FALSE(form->Close());  // a second close starts no second fade
    clock.Advance(1000);
    ASSERT_TRUE(form->tmrClose.CheckDue());
    EXPECT_TRUE(form->Visible());
    // At 1000 ms the alpha is 1000 * 258 / 2000 = 129, so the window is half transparent but still
    // shown.
    EXPECT_LT(GetWindowAlpha(form->Handle()), 255);
    // Alpha (2000 - e) * 258 / 2000 falls below 20 at e = 1850 ms.
    clock.Advance(840);
    form->tmrClose.CheckDue();
    EXPECT_TRUE(form->Visible());
    // 1000 + 840 = 1840 ms leaves 160 * 258 / 2000 = 20.64, cut to 20, which is not yet below the
    // limit. Ten milliseconds later it is 19.35, and the window is hidden.
    EXPECT_EQ(GetWindowAlpha(form->Handle()), 20);
    clock.Advance(10);
    form->tmrClose.CheckDue();
    EXPECT_FALSE(form->Visible());
}

TEST(MainWindowKml, DocumentsAreMadeInAPrivateFolderOrBesideTheProgram)
{
    // With no temporary folder the name is the program's own path with the extension added.
    EXPECT_EQ(TFormMain::MakeKMLFileName("", "/opt/tellurion/bin/tellurion"),
              AnsiString("/opt/tellurion/bin/tellurion.kml"));
    const fs::path tmp = test_common::TestScratchDir("main_window_kml");
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const AnsiString a = TFormMain::MakeKMLFileName(AnsiString(tmp.string()), "/x/tellurion");
    // The same folder with a trailing slash. The two calls must still give different names, and
    // both files must lie in a folder directly below tmp.
    const AnsiString b = TFormMain::MakeKMLFileName(AnsiString(tmp.string() + "/"), "/x/tellurion");
    EXPECT_NE(a, b);
    for (const AnsiString& f : {a, b}) {
        const fs::path path(f.c_str());
        // The file already exists when the name is returned, and the folder around it is open to
        // its owner alone.
        EXPECT_TRUE(fs::is_regular_file(path)) << f.c_str();
        EXPECT_EQ(path.extension(), ".kml");
        struct stat st {};
        ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(path.parent_path().parent_path(), tmp);
    }
}

} // namespace

namespace {

// x and y are the corner with the smallest coordinates, and the other corners follow around the
// square. The dose is the same for every product.
void AddSquare(CSeedRateMap& srm, int product, double x, double y, double side)
{
    DPoints square;
    for (auto [dx, dy] : {std::pair{0.0, 0.0}, {side, 0.0}, {side, side}, {0.0, side}}) square.Add(x + dx, y + dy);
    ASSERT_TRUE(srm.AddArea(unsigned(product), 100, &square));
}

TEST_F(MainWindow, PrescriptionBoxAndFailedPrescriptionKeepsTheOldFile)
{
    ShowAndWait({});
    CGBDPjt& p = form->Project();
    // Areas of two products span 1000 x 400 m; the box is 1.3 times that
    // around the same centre, whatever product is current.
    AddSquare(p.SeedRateMap, 0, 500000, 6000000, 200);
    AddSquare(p.SeedRateMap, 2, 500800, 6000200, 200);
    // The squares reach from 500000 to 501000 and from 6000000 to 6000400, so the box measures
    // 1000 * 1.3 = 1300 by 400 * 1.3 = 520. -1 stands for no current product; whatever was current
    // must be so again afterwards.
    for (int current : {-1, 0, 2}) {
        p.SeedRateMap.CurrentProduct = current;
        const CGISObjectArea box = form->PrescriptionBox();
        EXPECT_NEAR(box.MaxX - box.MinX, 1300, 1e-6);
        EXPECT_NEAR(box.MaxY - box.MinY, 520, 1e-6);
        EXPECT_NEAR((box.MaxX + box.MinX) / 2, 500500, 1e-6);
        EXPECT_NEAR((box.MaxY + box.MinY) / 2, 6000200, 1e-6);
        EXPECT_EQ(p.SeedRateMap.CurrentProduct, current);
    }

    // A prescription that cannot be written (no dose area) leaves a file
    // the user chose to overwrite as it was, and makes no new one.
    p.SeedRateMap.Reset();
    const fs::path old = dir / "dosis.srm";
    std::ofstream(old) << "prescripcion anterior";
    const fs::path fresh = dir / "nueva.srm";
    for (const fs::path& f : {old, fresh}) {
        SCOPED_TRACE(f.string());
        host.Clear();
        // Leaves an old error text behind, so the test can tell whether the box shows the present
        // failure or a stale message. A Pos of 0 means that the text is absent.
        SetErrorText("un error anterior");
        host.QueueFile(AnsiString(f.string()));
        form->aFileGenSeedRateMapExecute();
        EXPECT_EQ(form->sBar->Caption(), AnsiString("ERROR"));
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].caption, AnsiString("ERROR"));
        EXPECT_EQ(host.Boxes()[0].text.Pos("un error anterior"), 0) << "an earlier error was shown";
    }
    // Checked after both attempts: the old file keeps its bytes and the new name was not created.
    EXPECT_EQ(test_common::ReadFileBytes(old), "prescripcion anterior");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(MainWindow, PrescriptionWrittenThenImported)
{
    ShowAndWait({});
    CGBDPjt& p = form->Project();
    // A square of 30 m in the project's map system (the import makes one
    // area per cell of 0.1 arc-second).
    AddSquare(p.SeedRateMap, 1, 500000, 6000000, 30);
    form->UpdateActions();
    ASSERT_TRUE(form->aFileGenSeedRateMap.Enabled);
    const fs::path srm = dir / "dosis.srm";
    // The name is queued without an extension, while the file is expected as dosis.srm, so the
    // export has to add it.
    host.QueueFile(AnsiString((dir / "dosis").string()));
    form->aFileGenSeedRateMapExecute();
    EXPECT_EQ(form->sBar->Caption(), AnsiString("Operaci\363n Exitosa"));
    EXPECT_TRUE(host.Boxes().empty());
    ASSERT_TRUE(fs::exists(srm));
    EXPECT_GT(fs::file_size(srm), 0u);

    // Emptied first, so that whatever the project holds afterwards came from the import.
    form->aFileCloseProjectExecute();
    EXPECT_TRUE(p.SeedRateMap.IsEmpty());
    host.QueueFile(AnsiString(srm.string()));
    form->aFileImportSRMFileExecute();
    EXPECT_FALSE(p.SeedRateMap.IsEmpty());
    EXPECT_EQ(form->tsetMap->TabIndex(), 2);
    // The product number travels in the file: the square was added for product 1, and the import
    // makes that product current, with its tab 2 and tool 16.
    EXPECT_EQ(p.SeedRateMap.CurrentProduct, 1);
    EXPECT_EQ(form->Map().Tool(), 16);
    EXPECT_TRUE(form->aFileGenSeedRateMap.Enabled);

    // A file that is not a prescription: the error box, nothing added.
    form->aFileCloseProjectExecute();
    const fs::path bad = dir / "malo.srm";
    std::ofstream(bad) << "no es una prescripcion";
    host.Clear();
    host.QueueFile(AnsiString(bad.string()));
    form->aFileImportSRMFileExecute();
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, AnsiString("No se pudo cargar el Mapa"));
    EXPECT_TRUE(p.SeedRateMap.IsEmpty());
}

} // namespace

namespace {

const char* kLotLogs = TELLURION_SOURCE_DIR "/tests/app/make_lot_logs.py";

// The lot logs of make_lot_logs.py, written once per test binary run.
fs::path LotLog(const char* name)
{
    // The initialiser of the static runs on the first call only, so the script runs once and later
    // calls just append a name. A failing script is reported in the test that happens to call
    // first.
    static fs::path dir = [] {
        const fs::path d = test_common::TestScratchDir("main_window_lots");
        fs::remove_all(d);
        auto r = test_common::RunTool({"python3", kLotLogs, d.string()});
        EXPECT_TRUE(r.Ok()) << r.Text();
        return d;
    }();
    return dir / name;
}

std::vector<double> ViewOf(CGBDPjt& p)
{
    // The order is lowest X, highest X, lowest Y, highest Y; the wheel test relies on these
    // positions.
    return {p.GetVisibleMinX(), p.GetVisibleMaxX(), p.GetVisibleMinY(), p.GetVisibleMaxY()};
}

bool SameView(const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-6 * (1 + std::abs(a[i]))) return false;
    return true;
}

TEST_F(MainWindow, EachToolShowsItsCursor)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    std::set<std::vector<uint32_t>> pictures;
    // Cursor numbers start at 1. The set keeps each distinct picture once, so its size equals the
    // number of cursors only if no two look alike.
    for (int n = 1; n <= GBDMAP_CUR_COUNT; ++n) {
        SCOPED_TRACE(GBDMapCursorName(n));
        CursorPicture pic;
        ASSERT_TRUE(CursorInfo(Screen->Cursors.Get(n), pic));
        EXPECT_EQ(pic.width, 32);
        EXPECT_EQ(pic.height, 32);
        pictures.insert(pic.argb);
    }
    EXPECT_EQ(pictures.size(), size_t(GBDMAP_CUR_COUNT)) << "every cursor has a picture of its own";

    // Holds a pointer to a member of the form, so the table can be written without a form and
    // applied to the one of the running test.
    struct ToolCursor {
        TAction TFormMain::*action;
        int tool;
        int cursor;
    };
    const ToolCursor table[] = {
        {&TFormMain::aToolInfo, 1, GBDMAP_CUR_INFO},        {&TFormMain::aToolPan, 2, GBDMAP_CUR_PAN},
        {&TFormMain::aToolZoom, 4, GBDMAP_CUR_ZOOMPOS},     {&TFormMain::aToolDistancePP, 8, GBDMAP_CUR_DISTANCEPP},
        {&TFormMain::aToolDistanceMP, 9, GBDMAP_CUR_DISTANCEMP}, {&TFormMain::aToolArea, 10, GBDMAP_CUR_AREA},
        {&TFormMain::aToolIPZ, 13, GBDMAP_CUR_IPZ},         {&TFormMain::aToolSRMAdd, 14, GBDMAP_CUR_SRMADD},
        {&TFormMain::aToolSRMEdit, 15, GBDMAP_CUR_SRMEDIT}, {&TFormMain::aToolSRMInfo, 16, GBDMAP_CUR_SRMINFO},
    };
    for (const ToolCursor& t : table) {
        SCOPED_TRACE(t.tool);
        ASSERT_TRUE((form.get()->*t.action).Execute());
        EXPECT_EQ(form->Map().Tool(), t.tool);
        // The first check is on the cursor number given to the panel, the second on the cursor
        // really shown for it.
        EXPECT_EQ(ControlCursor(form->pGBDData.get()), t.cursor);
        EXPECT_EQ(ShownCursor(form->pGBDData.get()), Screen->Cursors.Get(t.cursor));
    }
    // A press of the pan tool shows the closed hand until the release.
    form->aToolPan.Execute();
    HWND map = form->Map().Window();
    const LPARAM at = MAKELPARAM(60, 60);
    SendMessage(map, WM_LBUTTONDOWN, MK_LBUTTON, at);
    EXPECT_EQ(ShownCursor(form->pGBDData.get()), Screen->Cursors.Get(GBDMAP_CUR_PANON));
    // The button state is 0 here because the button is no longer held at the release.
    SendMessage(map, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(ShownCursor(form->pGBDData.get()), Screen->Cursors.Get(GBDMAP_CUR_PAN));
}

TEST_F(MainWindow, LayoutFollowsTheWindowSize)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    // The window grows, shrinks and then takes a size in between, so the layout is tested in both
    // directions.
    for (auto [w, h] : {std::pair{1280, 900}, std::pair{820, 600}, std::pair{1000, 720}}) {
        SCOPED_TRACE(w);
        form->SetClientSize(w, h);
        // The new sizes arrive through events. The map is waited for as well, since its drawing
        // area follows the panel.
        ASSERT_TRUE(Pump(10, [&] {
            return form->sBar->Top() + form->sBar->Height() == h && form->pGBDData->Width() == w &&
                   form->Map().Control().GetWindowWidth() == w;
        })) << form->ClientWidth() << "x" << form->ClientHeight() << " bar " << form->sBar->Top() << " panel "
            << form->pGBDData->Width() << " map " << form->Map().Control().GetWindowWidth();
        const int panelBottom = form->pGBDData->Top() + form->pGBDData->Height();
        // These edges form a chain without gaps from the top down: page control, map panel, tabs,
        // status bar.
        EXPECT_EQ(form->pGBDData->Top(), form->pcConfig->Top() + form->pcConfig->Height());
        EXPECT_EQ(panelBottom, form->tsetMap->Top());
        EXPECT_EQ(form->tsetMap->Top() + form->tsetMap->Height(), form->sBar->Top());
        for (TControl* c : {static_cast<TControl*>(form->pBtns.get()), static_cast<TControl*>(form->pcConfig.get()),
                            static_cast<TControl*>(form->tsetMap.get()), static_cast<TControl*>(form->sBar.get()),
                            static_cast<TControl*>(form->imgBanner.get())})
            EXPECT_EQ(c->Width(), w);
        // The banner lies behind the panels and fills the full client height, not just the free
        // part.
        EXPECT_EQ(form->imgBanner->Height(), h);
        // Every shown tool button lies inside the window and its bar row.
        for (auto& [b, action] : form->toolButtons) {
            if (!action->Visible) continue;
            const TControl* bar = b->Parent();
            // A button's position is relative to its bar, so the bar's own offset is added before
            // comparing with the window.
            EXPECT_LE(bar->Left() + b->Left() + b->Width(), w) << b->Caption().c_str();
            EXPECT_LE(bar->Top() + bar->Height(), form->pBtns->Height()) << b->Caption().c_str();
        }
        EXPECT_EQ(form->Map().Control().GetWindowHeight(), form->pGBDData->Height());
        // The map is drawn again over the whole new panel.
        ASSERT_TRUE(Pump(10, [&] { return MapImage().width() == w && MapImage().height() == form->pGBDData->Height(); }));
        const QImage img = MapImage();
        EXPECT_GT(Share(img, [](QRgb c, uint32_t, const GBDPOINT&) { return c != 0; }), 0.9);
    }
}

TEST_F(MainWindow, ClickBelowThePagesGivesTheKeysToTheMap)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    CGBDPjt& p = form->Project();
    const std::vector<double> whole = ViewOf(p);
    form->ebTitle->SetFocus();
    ASSERT_TRUE(form->ebTitle->Focused());
    // While the edit has the focus, the arrow key belongs to its text, although the key is sent to
    // the form.
    PressKey(form.get(), VK_LEFT, 0);
    EXPECT_TRUE(SameView(ViewOf(p), whole)) << "a key typed in the title moved the map";
    // Clicks reach the form through the banner behind the panels. One on the
    // page control's row keeps the focus where it is; one between the page
    // control and the status bar clears it.
    HWND banner = ControlWindow(form->imgBanner.get());
    SendMessage(banner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(900, form->pcConfig->Top() + 10));
    EXPECT_TRUE(form->ebTitle->Focused());
    // This point lies on the map panel's row, 20 pixels below its top.
    SendMessage(banner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, form->pGBDData->Top() + 20));
    EXPECT_FALSE(form->ebTitle->Focused());
    PressKey(form.get(), VK_LEFT, 0);
    EXPECT_FALSE(SameView(ViewOf(p), whole)) << "the key did not reach the map";
}

TEST_F(MainWindow, WheelOverTheMapZoomsAtTheCursor)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    CGBDPjt& p = form->Project();
    PressKey(form.get(), 0x71, 0);  // room to zoom either way
    PressKey(form.get(), 0x71, 0);
    const std::vector<double> start = ViewOf(p);
    HWND map = form->Map().Window();
    // A third of the way in, away from the centre: a zoom about the centre would move the point
    // below the cursor and fail the check.
    const POINT client{form->pGBDData->Width() / 3, form->pGBDData->Height() / 3};
    POINT inside = client;
    // Wheel messages carry screen coordinates, so both points are converted.
    ClientToScreen(map, &inside);
    POINT below{10, form->pGBDData->Height() + 30};  // on the tab row
    ClientToScreen(map, &below);
    // The world point under the cursor.
    const double wx = start[0] + (start[1] - start[0]) * client.x / form->pGBDData->Width();
    // Screen rows grow downwards and map Y grows upwards, so the row is subtracted from the
    // highest Y.
    const double wy = start[3] - (start[3] - start[2]) * client.y / form->pGBDData->Height();
    const int sx = p.WorldToScreenX(wx), sy = p.WorldToScreenY(wy);

    // Through the banner behind the panels (a layer window's message) and
    // through the toolkit's wheel event that a control did not take (the
    // toolkit hands it on to the form; sent here to the form itself).
    HWND banner = ControlWindow(form->imgBanner.get());
    auto viaBanner = [&](POINT at, int delta) {
        // The wheel step is the signed high word: -120 is stored as 0xFF88, and the casts keep its
        // sign from spilling into other bits.
        SendMessage(banner, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(int16_t(delta))), MAKELPARAM(at.x, at.y));
    };
    auto viaToolkit = [&](POINT at, int delta) {
        QWidget* w = form->Widget();
        const QPointF global(at.x, at.y);
        QWheelEvent e(w->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    int path = 0;
    // The two lambdas have different types; std::function gives them a common one for the list.
    // Each round must end in the starting view, because the next one compares with it.
    for (auto wheel : {std::function<void(POINT, int)>(viaBanner), std::function<void(POINT, int)>(viaToolkit)}) {
        SCOPED_TRACE(path++ == 0 ? "banner" : "toolkit");
        wheel(below, 120);
        EXPECT_TRUE(SameView(ViewOf(p), start)) << "a wheel off the map zoomed it";
        wheel(inside, 120);
        EXPECT_FALSE(SameView(ViewOf(p), start));
        // Screen positions are whole pixels, so the point under the cursor may shift by up to two.
        EXPECT_NEAR(p.WorldToScreenX(wx), sx, 2);
        EXPECT_NEAR(p.WorldToScreenY(wy), sy, 2);
        wheel(inside, -120);
        EXPECT_TRUE(SameView(ViewOf(p), start)) << "out and in again is the same view";
    }
}

TEST_F(MainWindow, ProductTabsSelectTheProductInTheDoseEditor)
{
    ShowAndWait({});
    CGBDPjt& p = form->Project();
    AddSquare(p.SeedRateMap, 2, 500000, 6000000, 200);
    form->UpdateActions();
    EXPECT_EQ(form->tsetMap->TabIndex(), 3);
    EXPECT_EQ(form->DoseEditor().lbProduct->ItemIndex(), 2);
    struct Step {
        int tab, toolBefore, product, toolAfter;
    };
    // The product is the tab number less one, and tab 0 gives -1, no product. A product tab turns
    // tool 1 into tool 16, and tab 0 turns 16 back into 1. The last step shows that another tool,
    // 2, is kept.
    const Step steps[] = {{2, 16, 1, 16}, {0, 16, -1, 1}, {0, 1, -1, 1}, {4, 1, 3, 16}, {1, 2, 0, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.tab);
        // Set before the tab changes, as the tool after the change depends on it.
        form->SetMapTool(s.toolBefore);
        form->tsetMap->SetTabIndex(s.tab);
        EXPECT_EQ(p.SeedRateMap.CurrentProduct, s.product);
        EXPECT_EQ(form->DoseEditor().lbProduct->ItemIndex(), s.product);
        EXPECT_EQ(form->Map().Tool(), s.toolAfter);
    }
}

TEST_F(MainWindow, LotsWithoutSeedAreSwitchedOffAndAlarmsReadBackThroughTheMonitorMask)
{
    ShowAndWait({AnsiString(LotLog("three_lots.gbd").string())});
    CGBDPjt& p = form->Project();
    ASSERT_EQ(form->lbAreas->Count(), 3);
    std::map<int, bool> checkedByLot;
    for (int i = 0; i < form->lbAreas->Count(); ++i) {
        // The row order is not taken for granted: each row is led back to its lot and stored under
        // the lot number from its configuration.
        CGPSBinData* lot = p.Areas[uint32_t(form->LotIndexList()[i])];
        ASSERT_GT(lot->Cfgs.GetCount(), 0);
        const int number = CfgValue(*lot->Cfgs[0], GBDCFG_LOT);
        checkedByLot[number] = form->lbAreas->Checked(i);
        EXPECT_EQ(lot->Enabled != 0, checkedByLot[number]);
        EXPECT_EQ(form->lbAreas->Item(i).Pos(AnsiString(FormatC("Lote %04d", number))), 1) << form->lbAreas->Item(i).c_str();
    }
    EXPECT_EQ(checkedByLot, (std::map<int, bool>{{1, true}, {2, false}, {3, true}}));

    // The alarm boxes read back only the alarms the monitor watched (its
    // configuration enables bits 0, 3 and 8).
    form->cbDrawParams->Choose(6);
    // The common bits of this choice and the monitor's mask are 0, 3 and 8, that is 1 + 8 + 256 =
    // 0x0109. Bits 1 and 9 are chosen here but were not watched, so they must come back unchecked.
    const unsigned chosen = 0x030B;  // bits 0, 1, 3, 8, 9
    for (auto& [box, bit] : form->alarmBoxes) box->SetChecked((chosen >> bit) & 1u);
    form->btnGenMapClick();
    // Going to another entry and back makes the boxes load again from the stored classes instead
    // of keeping the clicks.
    form->cbDrawParams->Choose(0);
    form->cbDrawParams->Choose(6);
    unsigned shown = 0;
    for (auto& [box, bit] : form->alarmBoxes)
        if (box->Checked()) shown |= 1u << bit;
    EXPECT_EQ(shown, 0x0109u);

    // A single lot is never switched off, seed or not.
    form->aFileCloseProjectExecute();
    ASSERT_TRUE(form->OpenFiles({AnsiString(LotLog("one_lot.gbd").string())}));
    ASSERT_EQ(form->lbAreas->Count(), 1);
    EXPECT_TRUE(form->lbAreas->Checked(0));
}

// A Garmin track of n points in a square of about 200 m near the sample field.
void WriteGarminTrack(const fs::path& file, double latMinutes)
{
    std::ofstream out(file, std::ios::binary);
    out << "Header\tx\r\nTrack\tBORDE\r\nh1\r\nh2\r\nh3\r\n";
    // The offsets are in minutes of arc. The first corner comes again at the end, so the track is
    // closed.
    const std::pair<double, double> corners[] = {{0, 0}, {0, 0.1}, {0.1, 0.1}, {0.1, 0}, {0, 0}};
    int s = 0;
    for (auto [dy, dx] : corners) {
        char line[160];
        std::snprintf(line, sizeof line, "Trackpoint\tS34 %.3f W58 %.3f\t15/03/2024 10:20:%02d\t25\t0\r\n",
                      latMinutes + dy, 30.0 + dx, s++);
        out << line;
    }
}

TEST_F(MainWindow, PerimeterImportsFromGarminAndLogs)
{
    ShowAndWait({});
    CGBDPjt& p = form->Project();
    // Garmin tracks: perimeters without configuration records, one line
    // "Trayecto NN" each.
    const fs::path first = dir / "borde1.txt", second = dir / "borde2.txt";
    // The two tracks lie one minute of latitude apart, while each spans a tenth of a minute, so
    // they do not overlap.
    WriteGarminTrack(first, 12.0);
    WriteGarminTrack(second, 13.0);
    for (const fs::path& f : {first, second}) {
        host.QueueFile(AnsiString(f.string()));
        // The filter chosen in the dialog decides which reader gets the file: 1 for the text
        // tracks, 2 for the logs used further down.
        form->dlgOpenImport.FilterIndex = 1;
        form->aFileImportExecute();
    }
    EXPECT_TRUE(host.Boxes().empty());
    ASSERT_EQ(form->lbAreas->Count(), 2);
    EXPECT_EQ(form->lbAreas->Item(0), AnsiString("Trayecto 01"));
    EXPECT_EQ(form->lbAreas->Item(1), AnsiString("Trayecto 02"));
    EXPECT_TRUE(form->pGBDData->Visible());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(p.Areas[uint32_t(form->LotIndexList()[i])]->Points.GetPoints()[0].Kind, 2);

    // A log as a perimeter, then a file that is neither.
    form->aFileCloseProjectExecute();
    host.QueueFile(AnsiString(SampleLog().string()));
    form->dlgOpenImport.FilterIndex = 2;
    form->aFileImportExecute();
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_GE(form->lbAreas->Count(), 1);
    const fs::path bad = dir / "vacio.gbd";
    std::ofstream(bad) << "nada";
    form->aFileCloseProjectExecute();
    host.QueueFile(AnsiString(bad.string()));
    form->aFileImportExecute();
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, AnsiString("Error al cargar el archivo\r\n"));
    EXPECT_EQ(form->lbAreas->Count(), 0);
}

TEST_F(MainWindow, ViewMenuSwitchesBetweenMapAndPointList)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    EXPECT_FALSE(form->lvGbd->Visible());
    form->mnuViewList->Click();
    EXPECT_TRUE(form->lvGbd->Visible());
    EXPECT_TRUE(form->mnuViewList->Checked());
    EXPECT_FALSE(form->mnuViewMap->Checked());
    form->mnuViewMap->Click();
    EXPECT_FALSE(form->lvGbd->Visible());
    EXPECT_TRUE(form->mnuViewMap->Checked());
    EXPECT_FALSE(form->mnuViewList->Checked());
    EXPECT_EQ(form->lvGbd->Count(), 0) << "nothing fills the point list";
}

TEST_F(MainWindow, ViewPreviewDrawsTheSeedSheetOverTheMap)
{
    ShowAndWait({AnsiString(SampleLog().string())});
    // The picture to compare with is taken only after the points have been drawn; otherwise the
    // map itself could count as the change.
    ASSERT_TRUE(Pump(10, [&] {
        const QImage img = MapImage();
        return !img.isNull() && Share(img, [&](QRgb c, uint32_t, const GBDPOINT&) { return c != 0; }) > 0.5;
    }));
    const QImage before = MapImage();
    form->mnuViewPreview->Click();
    // The sheet covers the map window: most of its pixels change, and the
    // lot's yellow no longer shows where the points were.
    auto changed = [&](const QImage& img) {
        size_t n = 0;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4) n += img.pixel(x, y) != before.pixel(x, y);
        // The divisor is the number of samples, rounded up: a height of 10 is sampled at rows 0, 4
        // and 8, and (10 + 3) / 4 is 3.
        return double(n) / double(((img.height() + 3) / 4) * ((img.width() + 3) / 4));
    };
    ASSERT_TRUE(Pump(10, [&] {
        const QImage img = MapImage();
        // The sizes are compared first because changed reads both pictures at the same positions.
        return img.size() == before.size() && changed(img) > 0.3;
    }));
    const QImage after = MapImage();
    const QRgb lotColour = Rgb(TColor(0x00FFFF));
    EXPECT_LT(Share(after, [&](QRgb c, uint32_t, const GBDPOINT&) { return c == lotColour; }), 0.5);
}

TEST_F(MainWindow, BannerShowsWhileThePanelsAreHidden)
{
    ShowAndWait({});
    EXPECT_FALSE(form->pcConfig->Visible());
    EXPECT_FALSE(form->pGBDData->Visible());
    HWND banner = ControlWindow(form->imgBanner.get());
    // Waits until a point near the top differs from one near the bottom, which an unpainted,
    // evenly coloured surface would not show.
    ASSERT_TRUE(Pump(10, [&] {
        const QImage img = WindowSurfaceImage(banner);
        return img.width() == form->ClientWidth() && img.pixel(img.width() / 5, 8) != img.pixel(0, img.height() - 30);
    }));
    // Sky above, field below: the picture is stretched over the window.
    const QImage img = WindowSurfaceImage(banner);
    const QRgb sky = img.pixel(img.width() / 5, 8), field = img.pixel(img.width() / 5, img.height() - 30);
    EXPECT_GT(qBlue(sky), qRed(sky));
    EXPECT_GT(qRed(field), qBlue(field));
}

TEST_F(MainWindow, CardActionOpensTheWizardAndDropsWaitMeanwhile)
{
    ShowAndWait({});
    AnsiString caption;
    bool dropIgnored = false;
    // The action blocks while the wizard is open, so the checks run from a timer inside the
    // wizard's own event loop.
    auto* timer = new QTimer;
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Tries again every 5 ms until a modal window is up, for at most 400 rounds, about 2 s.
        // After that it gives up, and the empty caption fails the test.
        if (!modal && ++tries < 400) return;
        timer->stop();
        // The timer is in the middle of its own signal here, so its deletion is left to the event
        // loop.
        timer->deleteLater();
        if (!modal) return;
        caption = AnsiString(modal->windowTitle().toLatin1().constData());
        // A drop while the wizard is open is ignored before any prompt.
        const fs::path log = SampleLog();
        HDROP drop = MakeDropForTest({AnsiString(log.string())}, POINT{10, 10});
        SendMessage(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        dropIgnored = form->lbAreas->Count() == 0 && host.Boxes().empty();
        // Closing the wizard lets the Execute below return.
        modal->close();
    });
    timer->start(5);
    ASSERT_TRUE(form->aFileMMCWizzard.Execute());
    EXPECT_EQ(caption, AnsiString("Asistente de mantenimiento de tarjetas SD/MMC"));
    EXPECT_TRUE(dropIgnored);
}

} // namespace
