// The background worker with its progress window and the update manager
// with its new-version dialog, driven offscreen against a local peer and a
// scripted UI host: modal and background commands, Cancel, the close box,
// Stop during a reply that never comes, the release comparison, and the
// installer's download, signature check and hand-over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "common/EnvVar.h"
#include "common/QtTestApp.h"
#include "common/TestDirs.h"
#include "foundation/Files.h"
#include "platform/vcl/Cp1252.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "update/FakeServer.h"
#include "update/Installer.h"
#include "update/ui/UpdateMngr.h"
#include "update/UpdateSettings.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

using namespace std::chrono_literals;

// Builds one record with its numbers in hexadecimal: 514, 4, 13, 0 become {0202}{04}{0D}{00}.
// Records are simply joined to make a list reply. snprintf cuts at the 256-byte buffer, so file
// names must stay short.
std::string Record(int id, int ver, int sub, int rev, const std::string& file)
{
    char buf[256];
    snprintf(buf, sizeof buf, "{{K}{000001}{%04X}{%02X}{%02X}{%02X}{01}{%s}{c}{2024-1-2 3:4:5}}", id, ver, sub, rev,
             file.c_str());
    return buf;
}

// Pumps the UI thread until pred holds (deadline 10 s).
bool PumpUntil(const std::function<bool()>& pred)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    // The predicate is tested before the deadline and before any event is handled, so a condition
    // that already holds returns without pumping. A timeout shows only in the false result.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs fn on the UI thread once pred holds (polled from the event loop).
void When(std::function<bool()> pred, std::function<void()> fn)
{
    // The timer has no parent and disposes of itself after firing. pred and fn are copied into the
    // slot, but whatever they capture by reference must outlive the wait.
    auto* t = new QTimer;
    // The slot's lambda is not mutable, so the number of polls sits behind a shared pointer.
    auto tries = std::make_shared<int>(0);
    QObject::connect(t, &QTimer::timeout, [t, pred, fn, tries] {
        // After 2000 failed polls, about ten seconds at 5 ms each, fn runs anyway, so a modal
        // start that waits for a click still gets one instead of hanging the test.
        if (!pred() && ++*tries < 2000) return;
        // Stopped before fn, which may handle events and would let the timer fire again. The
        // deletion is deferred because the timer is still emitting the signal that runs this code.
        t->stop();
        t->deleteLater();
        fn();
    });
    t->start(5);
}

std::atomic<int> g_notices{0};
// Window procedure of the test window. It counts WM_USER, the message number the tests give the
// update manager for its new-version notice, and passes everything else on.
LRESULT CountingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER) {
        ++g_notices;
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

class UpdateUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_common::EnsureQtApp();
        SetUiHost(&host);
        // The settings are global, so they are copied here and put back in TearDown. The values
        // below point at the local server and limit each wait to five seconds.
        saved = UpdateSettings();
        UpdateSettings().Host = "127.0.0.1";
        UpdateSettings().Port = server.Port();
        UpdateSettings().IoTimeoutMs = 5000;
        UpdateSettings().ConnectTimeoutMs = 5000;
        window = CreateLayerWindow(nullptr, 0, 0, 50, 50, "Tellurion");
        SetWindowLong(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));
        g_notices = 0;
    }
    void TearDown() override
    {
        // The window goes first and its remaining events are handled while the scripted host is
        // still installed. The host is a member of the fixture, so it must be unregistered before
        // the fixture dies.
        DestroyWindow(window);
        QApplication::processEvents();
        UpdateSettings() = saved;
        SetUiHost(nullptr);
    }
    void ServeList(const std::string& reply, int delayMs = 0)
    {
        // The handler outlives this call and therefore holds the reply by value. Only POST gets
        // the list; other methods reach a file service that has no files.
        server.SetHandler([reply, delayMs](const fake::Request& r) {
            if (r.method == "POST") return fake::Reply{fake::Ok(reply), false, false, delayMs};
            return fake::ServeFiles(r, {});
        });
    }
    fake::Server server;
    ScriptedUiHost host;
    CUpdateSettings saved;
    HWND window = nullptr;
};

TEST_F(UpdateUiTest, ModalListShowsItsWindowAndClosesItByItself)
{
    ServeList(Record(514, 4, 13, 0, "telrn041300I.exe") + Record(514, 4, 12, 1, "telrn041201I.exe"));
    CAQRYFirmWare q;
    EXPECT_FALSE(q.ListById(514, nullptr, nullptr));  // no window yet: refused
    q.CreateProgressForm();
    // A null callback means a modal run: the call returns only after the worker has ended, so the
    // state and the results can be read at once.
    EXPECT_TRUE(q.ListById(514, nullptr, nullptr));
    EXPECT_FALSE(q.IsBusy());
    EXPECT_EQ(q.ResultCode, 0);
    ASSERT_EQ(q.Results.Count(), 2);
    EXPECT_EQ(q.Results[0]->SubVer, 13u);
    // The answer is not used, because the check that follows reports the actual caption if the
    // wait ran out.
    PumpUntil([&] { return q.ProgressForm()->Caption() == AnsiString("Buscando Actualizaciones..."); });
    EXPECT_EQ(q.ProgressForm()->Caption(), AnsiString("Buscando Actualizaciones..."));
    EXPECT_FALSE(q.ProgressForm()->Visible());

    // An unknown command ends with result 1.
    EXPECT_FALSE(q.Start(77, nullptr, nullptr));
    EXPECT_EQ(q.ResultCode, 1);
}

TEST_F(UpdateUiTest, BackgroundCommandAndBusyStart)
{
    // The 300 ms delay keeps the worker busy while the two further starts are tried.
    ServeList(Record(514, 4, 13, 0, "telrn041300I.exe"), 300);
    CAQRYFirmWare q;
    q.CreateProgressForm();
    struct Seen {
        std::atomic<int> ended{0};
        std::atomic<int> result{-1};
        static bool Cb(void* u, int32_t code, int32_t value, const char*, int32_t)
        {
            auto* s = static_cast<Seen*>(u);
            if (code == 2) {
                // Code 2 is the final report and value its result. The result is stored before the
                // counter goes up, so a reader that sees ended at 1 also sees the result.
                s->result = value;
                ++s->ended;
            }
            return true;
        }
    } seen;
    ASSERT_TRUE(q.ListById(514, &Seen::Cb, &seen));
    // A refused start must not disturb the running command: the single final report checked below
    // belongs to the first start.
    EXPECT_FALSE(q.ListById(514, &Seen::Cb, &seen));   // busy
    EXPECT_FALSE(q.ListById(514, nullptr, nullptr));   // busy, also modally
    ASSERT_TRUE(PumpUntil([&] { return !q.IsBusy(); }));
    EXPECT_EQ(seen.ended, 1);
    EXPECT_EQ(seen.result, 0);
    EXPECT_EQ(q.Results.Count(), 1);
}

TEST_F(UpdateUiTest, LatestReleaseCommand)
{
    // Command 13: list, then download the newest file; nothing to download
    // with an empty list.
    std::string file(150000, 'i');
    std::string reply;
    // reply is captured by reference, so assigning it later changes the server's answer without a
    // new handler.
    server.SetHandler([&](const fake::Request& r) {
        if (r.method == "POST") return fake::Reply{fake::Ok(reply)};
        return fake::ServeFiles(r, {{"/clientes/descargas/telrn041300I.exe", file}});
    });
    CAQRYFirmWare q;
    q.CreateProgressForm();
    q.ProductIdParam = 514;
    EXPECT_TRUE(q.Start(13, nullptr, nullptr));
    EXPECT_EQ(q.Data.GetSize(), 0u);
    // Checked before the second start, whose download adds a request with another method.
    for (auto& r : server.Requests()) EXPECT_EQ(r.method, "POST");

    // The newest release stands second in the reply, so simply taking the first record received
    // would fail.
    reply = Record(514, 4, 12, 1, "telrn041201I.exe") + Record(514, 4, 13, 0, "telrn041300I.exe");
    EXPECT_TRUE(q.Start(13, nullptr, nullptr));
    EXPECT_EQ(q.FileName, AnsiString("telrn041300I.exe"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.Data.GetData()), q.Data.GetSize()), file);
}

TEST_F(UpdateUiTest, CancelAndCloseBox)
{
    // Two products, so the grouped query has two groups to ask for.
    std::string groups = Record(514, 1, 0, 0, "a.exe") + Record(516, 1, 0, 0, "b.exe");
    server.SetHandler([&](const fake::Request& r) {
        if (r.method != "POST") {
            fake::Reply reply = fake::ServeFiles(r, {{"/clientes/descargas/big.exe", std::string(4 << 20, 'b')}});
            // Long enough for the Cancel click to land on a loaded machine.
            if (r.method == "GET") reply.delayMs = 2000;
            return reply;
        }
        // A query with LVI in its body gets the groups at once. The query for each group, like the
        // plain list, falls through to the reply held for two seconds.
        if (r.body.find("LVI") != std::string::npos) return fake::Reply{fake::Ok(groups)};
        return fake::Reply{fake::Ok(Record(514, 2, 0, 0, "c.exe")), false, false, 2000};
    });
    CAQRYFirmWare q;
    q.CreateProgressForm();
    TFormAQRYProgress* f = q.ProgressForm();

    // Cancel during a plain list does not shorten it.
    auto begun = [&] { return f->Visible() && f->Caption() == AnsiString("Buscando Actualizaciones..."); };
    // The click is scheduled first because the modal start blocks this function; the event loop
    // inside it runs the timer.
    When(begun, [&] { f->btnCancel.Click(); });
    EXPECT_TRUE(q.ListById(514, nullptr, nullptr));
    EXPECT_EQ(q.ResultCode, 0);

    // Cancel during a grouped query ends it with 5 once the groups are being
    // asked for (its start clears the flag; a cancel seen before the
    // connection is a failed connection, 2). The server holds each group's
    // answer for two seconds.
    auto asking = [&] {
        return f->Visible() &&
               f->lStatus.Caption() == AnsiString("Pidiendo actualizaciones disponibles para el cliente...");
    };
    // Texts left from the run before are cleared. Otherwise asking could hold as soon as the
    // window shows, and the click would come before the connection and give 2 instead of 5.
    f->SetCaption("");
    f->lStatus.SetCaption("");
    When(asking, [&] { f->btnCancel.Click(); });
    EXPECT_FALSE(q.Start(8, nullptr, nullptr));
    EXPECT_EQ(q.ResultCode, 5);

    // The close box cancels too, but the window stays until the final
    // report: the modal start returns only when the worker is done.
    f->SetCaption("");
    f->lStatus.SetCaption("");
    When(asking, [&] {
        f->Widget()->close();
        EXPECT_TRUE(f->Visible());
    });
    EXPECT_FALSE(q.Start(8, nullptr, nullptr));
    EXPECT_FALSE(q.IsBusy());
    EXPECT_EQ(q.ResultCode, 5);

    // Cancel during a download (once the size is known) ends the transfer
    // with 3.
    When([&] { return f->Visible() && f->PBar.Max() == (4 << 20); }, [&] { f->btnCancel.Click(); });
    // 4 << 20 is 4194304, the length of big.exe, so the bar's maximum tells that the size is known
    // while the GET reply is still held back.
    EXPECT_FALSE(q.Download("big.exe", nullptr, nullptr));
    EXPECT_EQ(q.ResultCode, 3);
    EXPECT_EQ(q.Data.GetSize(), 0u);
}

TEST_F(UpdateUiTest, StopEndsAReplyThatNeverComes)
{
    // Ten minutes, so an end within five seconds can only come from Stop and not from the timeout.
    UpdateSettings().IoTimeoutMs = 600000;  // beyond the test's own limit
    server.SetHandler([](const fake::Request&) { return fake::Reply{"", false, true}; });
    CAQRYFirmWare q;
    q.CreateProgressForm();
    std::atomic<bool> begun{false};
    // A lambda without captures converts to the plain callback pointer, so the flag has to travel
    // through the user pointer.
    auto cb = [](void* u, int32_t code, int32_t, const char*, int32_t) {
        if (code == 4) static_cast<std::atomic<bool>*>(u)->store(true);
        return true;
    };
    ASSERT_TRUE(q.ListById(514, cb, &begun));
    // Both conditions are needed: the command has begun and its request has reached the server, so
    // Stop meets a worker that is waiting for a reply.
    ASSERT_TRUE(PumpUntil([&] { return begun.load() && server.Requests().size() >= 1; }));
    auto t0 = std::chrono::steady_clock::now();
    q.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(q.IsBusy());
    // Stop also does away with the window, so a pointer taken earlier from ProgressForm() must not
    // be used after it.
    EXPECT_EQ(q.ProgressForm(), nullptr);
}

TEST_F(UpdateUiTest, IdentitiesAndVersionTexts)
{
    // Digits are read in pairs from the left, so telrn41201I is 41, 20 and 1, not 4, 12 and 1. The
    // id stays set when only the version fails: telrn without digits still gives 514.
    struct {
        const char* text;
        bool ok;
        int id, ver, sub, rev;
    } parses[] = {
        {"telrn041201I.exe", true, 514, 4, 12, 1},
        {"telrn41201I", true, 514, 41, 20, 1},
        {"TELRN041201I", false, 514, 0, 0, 0},
        {"te", false, 0, 0, 0, 0},
        {"telrn", false, 514, 0, 0, 0},
        {"kmcrd010203I", true, 516, 1, 2, 3},
    };
    for (auto& p : parses) {
        CFWPrgId id;
        EXPECT_EQ(id.Parse(p.text), p.ok) << p.text;
        EXPECT_EQ(id.Id, p.id) << p.text;
        // Folds a version into one number: 4.12r1 gives 40000 + 1200 + 1 = 41201. This is
        // unambiguous while sub and rev stay below 100.
        EXPECT_EQ(id.Ver * 10000 + id.SubVer * 100 + id.Rev, p.ver * 10000 + p.sub * 100 + p.rev) << p.text;
    }
    EXPECT_EQ(CFWPrgId::FindProductByCode("te"), -1);
    EXPECT_EQ(CFWPrgId::FindProduct(514), 1);
    EXPECT_EQ(CFWPrgId::FindProduct(600), -1);

    // The leading v is optional, and a text without an r part, as 4.12 below, gives revision 0.
    for (const char* v : {"v4.12r1", "4.12r1"}) {
        CFWPRGUpdateMngr m("Tellurion v4.12r1", "telrn", v, window, WM_USER);
        EXPECT_EQ(m.Own().Id, 514);
        EXPECT_EQ(m.Own().Ver * 10000 + m.Own().SubVer * 100 + m.Own().Rev, 41201) << v;
    }
    CFWPRGUpdateMngr m("x", "telrn", "4.12", window, WM_USER);
    EXPECT_EQ(m.Own().Rev, 0);

    CFWPrgId a, b;
    a.Set(514, 4, 13, 0);
    b.Set(514, 4, 12, 1);
    EXPECT_TRUE(a.IsNewerThan(b));
    EXPECT_FALSE(b.IsNewerThan(a));
    EXPECT_FALSE(a.IsNewerThan(a));
    CFWPrgId other;
    other.Set(515, 1, 0, 0);
    // 515 at 1.0 beats 514 at 4.13, so records of other products have to be dropped before
    // versions are compared.
    EXPECT_TRUE(other.IsNewerThan(a));  // the product id ranks first
}

TEST_F(UpdateUiTest, ComparisonKeepsOnlyThisProductsInstallers)
{
    // The installed version is 4.12r1. The records to be refused claim 9.0, so only their product,
    // the version in the file name or the folder in it can rule them out.
    struct Case {
        const char* name;
        std::string reply;
        bool newer;
        const char* message;  // the interactive check's box, when no newer release
    } cases[] = {
        {"4.13r0 against 4.12r1", Record(514, 4, 12, 1, "telrn041201I.exe") + Record(514, 4, 13, 0, "telrn041300I.exe"),
         true, nullptr},
        {"only 4.12r1", Record(514, 4, 12, 1, "telrn041201I.exe"), false,
         "Usted posee la última versión disponible para este software."},
        {"another product", Record(515, 9, 0, 0, "kmfwu090000I.exe") + Record(514, 4, 12, 1, "telrn041201I.exe"), false,
         "Usted posee la última versión disponible para este software."},
        {"name of another version", Record(514, 9, 0, 0, "telrn041201I.exe"), false,
         "Usted posee la última versión disponible para este software."},
        {"name with folders", Record(514, 9, 0, 0, "../telrn090000I.exe"), false,
         "Usted posee la última versión disponible para este software."},
        {"empty list", "", false, "Usted posee la última versión disponible para este software."},
    };
    // One manager serves all cases, and the first finds a newer release, so the later ones also
    // show that a check replaces the previous answer.
    CFWPRGUpdateMngr m("Tellurion v4.12r1", "telrn", "4.12r1", window, WM_USER);
    m.CreateForms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        g_notices = 0;
        ServeList(c.reply);
        EXPECT_EQ(m.CheckForUpdate(true), c.newer);
        EXPECT_EQ(m.Newer(), c.newer);
        if (c.newer) {
            // The notice arrives as a window message, so events must be pumped before the count
            // can reach 1.
            EXPECT_TRUE(PumpUntil([] { return g_notices == 1; }));
            EXPECT_EQ(m.Latest().Ver * 10000 + m.Latest().SubVer * 100 + m.Latest().Rev, 41300);
        }
        auto boxes = host.Boxes();
        if (c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, AnsiString(c.message));
            EXPECT_EQ(boxes[0].caption, AnsiString("Tellurion v4.12r1"));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // The silent check shows nothing either way.
        host.Clear();
        g_notices = 0;
        // The silent check runs in the background and true means only that it was started. The
        // answer is in Newer() once the worker is idle.
        EXPECT_TRUE(m.CheckForUpdate(false));
        EXPECT_TRUE(PumpUntil([&] { return !m.Query().IsBusy(); }));
        EXPECT_EQ(m.Newer(), c.newer);
        if (c.newer) {
            EXPECT_TRUE(PumpUntil([] { return g_notices == 1; }));
        }
        EXPECT_TRUE(host.Boxes().empty());
    }
    // The dialog's message names the newest release.
    ServeList(Record(514, 4, 13, 0, "telrn041300I.exe"));
    EXPECT_TRUE(m.CheckForUpdate(true));
    // The handler is called directly to fill the label, without opening the dialog and waiting on
    // it.
    m.NewVersionForm()->OnShow(m.NewVersionForm());
    std::string msg = m.NewVersionForm()->lMsg.Caption().str();
    EXPECT_NE(msg.find("de Tellurion v4.13r0"), std::string::npos) << msg;
    // The stretch from the match to the end is as long as the phrase itself, so nothing may follow
    // the version.
    EXPECT_EQ(msg.size() - msg.find("de Tellurion v4.13r0"), std::string("de Tellurion v4.13r0").size());

    // A server that cannot be reached: the failure box with the reason.
    host.Clear();
    // The server lives only inside the lambda. Once it is gone nothing listens on its port, so the
    // connection fails.
    m.Query().Port = [] {
        fake::Server gone;
        return gone.Port();
    }();
    EXPECT_FALSE(m.CheckForUpdate(true));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text,
              AnsiString("No se pudo verificar la actualización del software\n\nError de conección."));
}

TEST_F(UpdateUiTest, InstallerIsSavedOnlyWhenSignedByThePublisher)
{
    auto dir = test_common::TestScratchDir("update");
    std::string out;
    // The script writes the certificate and the installers used below into dir; its output is
    // shown if it fails.
    int rc = RunProgram({"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/update/make_installers.py", dir.string()},
                        &out, 120000);
    ASSERT_EQ(rc, 0) << out;
    auto downloads = dir / "Descargas";
    std::filesystem::create_directories(downloads);
    // Sends saved installers to the test's own folder instead of the user's downloads.
    EnvVar env("XDG_DOWNLOAD_DIR", downloads.c_str());
    UpdateSettings().TrustFile = (dir / "ca.crt").c_str();
    UpdateSettings().Publisher = "Tellurion";

    const std::string name = "telrn041300I.exe";
    // The two unsigned sizes mark the lower limit: 100,000 bytes get as far as the signature
    // check, while 99,999 are turned away before it as a failed download.
    struct Case {
        const char* name;
        std::string bytes;
        const char* box;  // null: saved and its folder opened
    } cases[] = {
        {"good signature", test_common::ReadFileBytes(dir / "good.exe"), nullptr},
        {"another publisher", test_common::ReadFileBytes(dir / "other.exe"), "No se pudo ejecutar el instalador"},
        {"changed after signing", test_common::ReadFileBytes(dir / "changed.exe"), "No se pudo ejecutar el instalador"},
        {"no signature", test_common::ReadFileBytes(dir / "unsigned.exe"), "No se pudo ejecutar el instalador"},
        {"100,000 bytes, unsigned", std::string(100000, 'x'), "No se pudo ejecutar el instalador"},
        {"99,999 bytes", std::string(99999, 'x'), "Se produjo un error durante la descarga.\nInténtelo nuevamente."},
        {"good signature again: saved beside the first", test_common::ReadFileBytes(dir / "good.exe"), nullptr},
    };
    auto TempInstallers = [] {
        std::set<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(ToSystemPath(GetTempFolder())))
            if (e.path().filename().string().rfind("CV", 0) == 0 && e.path().extension() == ".exe")
                names.insert(e.path().filename().string());
        return names;
    };
    // Taken before the first download and compared at the end, so files that were already there do
    // not count.
    const std::set<std::string> before = TempInstallers();
    CFWPRGUpdateMngr m("Tellurion v4.12r1", "telrn", "4.12r1", window, WM_USER);
    m.CreateForms();
    // Counts the installers saved so far. Within this test it hides the fixture's settings copy of
    // the same name.
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops on an installer that is missing or nearly empty, which would otherwise pass for a
        // correct refusal.
        ASSERT_GT(c.bytes.size(), 1000u);
        std::string reply = Record(514, 4, 13, 0, name);
        server.SetHandler([&](const fake::Request& r) {
            if (r.method == "POST") return fake::Reply{fake::Ok(reply)};
            return fake::ServeFiles(r, {{"/clientes/descargas/" + name, c.bytes}});
        });
        ASSERT_TRUE(m.CheckForUpdate(true));
        // Cleared after the check, so the boxes and folders seen below come from the click alone.
        host.Clear();
        m.NewVersionForm()->sbtnFWInternetClick(nullptr);
        auto boxes = host.Boxes();
        size_t files = size_t(std::distance(std::filesystem::directory_iterator(downloads), {}));
        if (!c.box) {
            ++saved;
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(host.Opened().size(), 1u);
            EXPECT_EQ(host.Opened()[0], AnsiString(downloads.c_str()));
            // Saving the same release again puts a number before the extension and leaves the
            // first file alone.
            auto path = downloads / (saved == 1 ? name : "telrn041300I (1).exe");
            EXPECT_EQ(test_common::ReadFileBytes(path), c.bytes);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, AnsiString(c.box));
            EXPECT_EQ(boxes[0].caption, AnsiString("ERROR"));
            EXPECT_TRUE(host.Opened().empty());
        }
        // A refused installer must leave nothing here, so the folder holds exactly the files
        // counted in saved.
        EXPECT_EQ(files, size_t(saved));
    }
    // Nothing downloaded stays in the private temporary folder.
    EXPECT_EQ(TempInstallers(), before);
}

} // namespace
