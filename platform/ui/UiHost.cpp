// The UI host: message boxes, shell open and work for the UI thread.
#include "platform/ui/UiHost.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ui/QtBridge.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/UiHooks.h"

namespace {

// Null until InitUiHost or SetUiHost runs; GetUiHost then falls back to the default host. The
// pointer is not owned: nothing here deletes a host.
std::atomic<UiHost*> g_host{nullptr};

QtUiHost& DefaultHost()
{
    static QtUiHost host;
    return host;
}

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }

// A plain QCoreApplication, or none at all, fails the cast; boxes and dialogs must not be built
// then.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The buttons of a box type, in order, and their answers.
int Buttons(UINT type, int* out)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: out[0] = IDOK; out[1] = IDCANCEL; return 2;
    case MB_ABORTRETRYIGNORE: out[0] = IDABORT; out[1] = IDRETRY; out[2] = IDIGNORE; return 3;
    case MB_YESNOCANCEL: out[0] = IDYES; out[1] = IDNO; out[2] = IDCANCEL; return 3;
    case MB_YESNO: out[0] = IDYES; out[1] = IDNO; return 2;
    case MB_RETRYCANCEL: out[0] = IDRETRY; out[1] = IDCANCEL; return 2;
    // MB_OK and unknown types get a single OK button. No type has more than three, the size the
    // callers give their arrays.
    default: out[0] = IDOK; return 1;
    }
}

void PumpHook() { PumpUiEvents(); }

void FatalHook(const char* text, const char* caption)
{
    MessageBox(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_ICONERROR);
}

} // namespace

int DefaultMessageBoxAnswer(UINT type)
{
    int answers[3];
    int n = Buttons(type, answers);
    // The default button sits in bits 8 and up, counted from 0: MB_YESNO with MB_DEFBUTTON2 gives
    // 1 and so IDNO. An index beyond the box's buttons, such as the third of two, falls back to
    // the first.
    int def = int((type & MB_DEFMASK) >> 8);
    return answers[def < n ? def : 0];
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    AnsiString t(text ? text : ""), c(caption ? caption : "");
    UiHost* host = GetUiHost();
    // Stays 0 when the call cannot be handed to the UI thread; the box is then never shown.
    int answer = 0;
    RunOnUiThread([&] { answer = host->MessageBox(owner, t, c, type); });
    return answer;
}

bool ShellOpen(const AnsiString& target)
{
    UiHost* host = GetUiHost();
    bool ok = false;
    RunOnUiThread([&] { ok = host->ShellOpen(target); });
    return ok;
}

// ===== toolkit host =====

int QtUiHost::MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, UINT type)
{
    // Without widgets the text goes to stderr and the default answer is returned, so a program
    // without a display does not wait for a click.
    if (!HaveWidgets()) {
        std::fprintf(stderr, "%s: %s\n", Cp1252ToUtf8(caption).c_str(), Cp1252ToUtf8(text).c_str());
        return DefaultMessageBoxAnswer(type);
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONASTERISK: icon = QMessageBox::Information; break;
    }
    QMessageBox box(icon, ToQt(caption), ToQt(text), QMessageBox::NoButton, WidgetFromWindow(owner));
    int answers[3];
    int n = Buttons(type, answers);
    QPushButton* buttons[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < n; ++i) {
        QMessageBox::StandardButton sb = QMessageBox::Ok;
        switch (answers[i]) {
        case IDOK: sb = QMessageBox::Ok; break;
        case IDCANCEL: sb = QMessageBox::Cancel; break;
        case IDABORT: sb = QMessageBox::Abort; break;
        case IDRETRY: sb = QMessageBox::Retry; break;
        case IDIGNORE: sb = QMessageBox::Ignore; break;
        case IDYES: sb = QMessageBox::Yes; break;
        case IDNO: sb = QMessageBox::No; break;
        }
        buttons[i] = box.addButton(sb);
    }
    int def = int((type & MB_DEFMASK) >> 8);
    box.setDefaultButton(buttons[def < n ? def : 0]);
    // Escape answers IDCANCEL where the box has it, IDOK for a plain box.
    for (int i = 0; i < n; ++i)
        if (answers[i] == IDCANCEL || (n == 1 && answers[i] == IDOK)) box.setEscapeButton(buttons[i]);
    box.exec();
    auto* clicked = box.clickedButton();
    for (int i = 0; i < n; ++i)
        if (clicked == buttons[i]) return answers[i];
    // Reached when the box closed without one of the buttons added above being recorded as
    // clicked.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

bool QtUiHost::ShellOpen(const AnsiString& target)
{
    if (target.IsEmpty()) return false;
    std::string t = Cp1252ToUtf8(target);
    // "://" may stand anywhere, but "mailto:" counts only at the start. Everything else is taken
    // as a file name and mapped to a system path.
    bool url = t.find("://") != std::string::npos || t.rfind("mailto:", 0) == 0;
    if (!url) t = ToSystemPath(target);
    // A name that starts with '-' must not be taken for an option.
    if (!t.empty() && t[0] == '-') t = "./" + t;
    // The target is passed as one argument without a shell, so spaces and quotes need no escaping.
    // True means that xdg-open was started, not that it could open the target.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(t)});
}

namespace {

// "Text|*.a;*.b|..." as the toolkit's "Text (*.a *.b *.A *.B);;...": file
// names on Linux keep their case, so every pattern is also taken in upper case.
QString ToQtFilter(const AnsiString& filter)
{
    const QStringList parts = ToQt(filter).split(QChar('|'));
    QStringList out;
    // Parts are taken in pairs and a last part without a partner is dropped. "Text|*.txt|All|*.*"
    // becomes "Text (*.txt *.TXT);;All (*.*)"; "*.*" has no upper-case form of its own and is
    // listed once.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts)) {
            patterns << p.trimmed();
            if (p.trimmed().toUpper() != p.trimmed()) patterns << p.trimmed().toUpper();
        }
        out << parts[i] + QStringLiteral(" (") + patterns.join(QChar(' ')) + QChar(')');
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace

// Runs a modal dialog on the calling thread, which must be the UI thread. The request serves as
// input and output, and is left untouched on cancel or without widgets.
bool QtUiHost::FileDialog(FileDialogRequest& request)
{
    if (!HaveWidgets()) return false;
    QFileDialog dialog(QApplication::activeWindow(), ToQt(request.title));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save            ? QFileDialog::AnyFile
                       : request.multiSelect ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    if (!request.filter.IsEmpty()) {
        dialog.setNameFilter(ToQtFilter(request.filter));
        const QStringList filters = dialog.nameFilters();
        // filterIndex counts from 1; a value outside the list leaves the dialog's own initial
        // choice.
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    if (!request.initialDir.IsEmpty()) dialog.setDirectory(ToQt(request.initialDir));
    if (!request.fileName.IsEmpty()) dialog.selectFile(ToQt(request.fileName));
    // The toolkit wants the bare suffix, so leading stars and dots go: "*.txt" and ".txt" both
    // become "txt". AnsiString counts characters from 1.
    AnsiString ext = request.defaultExt;
    while (!ext.IsEmpty() && (ext[1] == '*' || ext[1] == '.')) ext = ext.SubString(2, ext.Length() - 1);
    if (!ext.IsEmpty()) dialog.setDefaultSuffix(ToQt(ext));
    if (!request.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // fileName repeats the first entry of files, so a caller that wants a single file need not
    // look at the list.
    request.fileName = Utf8ToCp1252(dialog.selectedFiles().front().toStdString());
    request.files.clear();
    for (const QString& f : dialog.selectedFiles()) request.files.push_back(Utf8ToCp1252(f.toStdString()));
    const int chosenFilter = int(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
    // A filter not found in the list gives -1 and keeps the caller's index. Of two identical
    // filters the first is reported.
    if (chosenFilter >= 0) request.filterIndex = chosenFilter + 1;
    return true;
}

// ===== scripted host =====

void ScriptedUiHost::QueueFile(const AnsiString& fileName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(fileName);
}

std::vector<FileDialogRequest> ScriptedUiHost::FileRequests() const
{
    // The answer is a copy made under the lock, so the caller can go through it while other
    // threads still add requests.
    std::lock_guard<std::mutex> lock(mutex_);
    return fileRequests_;
}

bool ScriptedUiHost::FileDialog(FileDialogRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before an answer is looked for, so cancelled dialogs are in the list too.
    fileRequests_.push_back(request);
    if (files_.empty()) return false;
    const AnsiString answer = files_.front();
    files_.pop_front();
    // A queued empty name stands for one cancel and is used up by it; an empty queue cancels every
    // time.
    if (answer.IsEmpty()) return false;
    request.fileName = answer;
    request.files = {answer};
    return true;
}

void ScriptedUiHost::QueuePrinterChoice(const PrinterDialogRequest& choice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    printerAnswers_.emplace_back(true, choice);
}

void ScriptedUiHost::QueuePrinterCancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the false counts here: PrinterDialog returns before it looks at the blank request.
    printerAnswers_.emplace_back(false, PrinterDialogRequest());
}

std::vector<PrinterDialogRequest> ScriptedUiHost::PrinterRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return printerRequests_;
}

bool ScriptedUiHost::PrinterDialog(PrinterDialogRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    printerRequests_.push_back(request);
    if (printerAnswers_.empty()) return false;
    const auto [ok, choice] = printerAnswers_.front();
    printerAnswers_.pop_front();
    if (!ok) return false;
    // The queued choice replaces the whole request except print, which stays as the caller set it.
    const bool print = request.print;
    request = choice;
    request.print = print;
    return true;
}

void ScriptedUiHost::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<ScriptedUiHost::Box> ScriptedUiHost::Boxes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::vector<AnsiString> ScriptedUiHost::Opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

void ScriptedUiHost::Clear()
{
    // Drops the answers still queued as well as the records, so one test's leftovers do not reach
    // the next.
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
    files_.clear();
    fileRequests_.clear();
    printerAnswers_.clear();
    printerRequests_.clear();
    boxes_.clear();
    opened_.clear();
}

int ScriptedUiHost::MessageBox(HWND, const AnsiString& text, const AnsiString& caption, UINT type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A queued answer wins over the default and is not checked against the box's buttons. The
    // calling thread is recorded too, so a test can tell where the box ran.
    int answer = DefaultMessageBoxAnswer(type);
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    boxes_.push_back(Box{text, caption, type, answer, std::this_thread::get_id()});
    return answer;
}

bool ScriptedUiHost::ShellOpen(const AnsiString& target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(target);
    return true;
}

// ===== threads =====

void InitUiHost()
{
    UiHost* none = nullptr;
    // Takes effect only while no host is set, so one chosen earlier with SetUiHost stays.
    g_host.compare_exchange_strong(none, &DefaultHost());
    SetUiPumpHook(&PumpHook);
    SetFatalErrorHook(&FatalHook);
    IsUiThread();   // makes the UI thread's waker
}

void SetUiHost(UiHost* host) { g_host = host ? host : &DefaultHost(); }

UiHost* GetUiHost()
{
    UiHost* h = g_host;
    return h ? h : &DefaultHost();
}

namespace {
void PrepareWaker();
}

bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no UI thread to hand work to, so every thread may go ahead.
    if (!app) return true;
    if (QThread::currentThread() != app->thread()) return false;
    // The first call on the UI thread makes the waker. Until then workers rely on the toolkit's
    // queued call.
    PrepareWaker();
    return true;
}

namespace {

// Work handed to the UI thread. The queue and the completion of a blocking
// call are guarded by standard locks, so what a worker wrote before the
// hand-off is seen by the UI thread and the answer by the worker; the
// toolkit only carries the wake-up.
std::mutex g_queueMutex;
// Calls run in the order they were queued. Read and changed only under g_queueMutex.
std::deque<std::function<void()>> g_queue;
// True while a wake-up is on its way that will run RunOne, so that Enqueue need not send another.
// Guarded by g_queueMutex.
bool g_drainPosted = false;

void RunOne();

// The wake-up of the UI thread: an event counter that a socket notifier of
// the UI thread watches, so that a worker hands work over without touching
// the toolkit (whose own locks the thread checker cannot see). Until the UI
// thread has made it, a queued call of the toolkit wakes it instead.
std::atomic<bool> g_wakerReady{false};
// Wake writes to it with g_queueMutex held, and the notifier's end resets it under the same lock.
// It is -1 while there is no waker.
int g_wakeFd = -1;

// Makes the waker (UI thread). It belongs to the application object and
// goes with it.
void PrepareWaker()
{
    // Set back to null when the notifier is destroyed, so a later application object gets a waker
    // of its own.
    static QSocketNotifier* notifier = nullptr;
    if (notifier) return;
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without an event counter g_wakerReady stays false and Wake keeps using the toolkit's queued
    // call.
    if (fd < 0) return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
        // The read sets the counter back to 0, or the notifier would fire again and again. Several
        // writes may merge into one activation, which is why RunOne itself sends the wake-up for
        // what is left.
        uint64_t count;
        (void)!::read(fd, &count, sizeof count);
        RunOne();
    });
    QObject::connect(notifier, &QObject::destroyed, [fd] {
        {
            // Wake runs under this lock, so no worker can be writing to the descriptor when it is
            // closed below, and later calls no longer see its number.
            std::lock_guard<std::mutex> lock(g_queueMutex);
            g_wakerReady.store(false, std::memory_order_release);
            g_wakeFd = -1;
        }
        ::close(fd);
        notifier = nullptr;
    });
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_wakeFd = fd;
    g_wakerReady.store(true, std::memory_order_release);
}

// Wakes the UI thread to run a queued call (g_queueMutex held); false
// without an application.
bool Wake()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (g_wakerReady.load(std::memory_order_acquire)) {
        const uint64_t one = 1;
        // A failed write falls through to the queued call, so the wake-up is not lost.
        if (::write(g_wakeFd, &one, sizeof one) == ssize_t(sizeof one)) return true;
    }
    return QMetaObject::invokeMethod(app, &RunOne, Qt::QueuedConnection);
}

// Runs the oldest queued call. Another wake-up is posted first while more
// are waiting, so that a call that runs a nested event loop (a modal box)
// does not hold up the ones behind it.
void RunOne()
{
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        // A wake-up with nothing left to run only clears the flag, so that the next Enqueue wakes
        // again.
        if (g_queue.empty()) {
            g_drainPosted = false;
            return;
        }
        fn = std::move(g_queue.front());
        g_queue.pop_front();
        // The flag stays set only if the wake-up for the rest was sent. With three calls queued,
        // the first run wakes for the second, the second for the third, and the third clears the
        // flag.
        g_drainPosted = !g_queue.empty() && Wake();
    }
    // Runs with the lock released: fn may queue more work, and taking the same std::mutex twice on
    // one thread would deadlock.
    fn();
}

bool Enqueue(std::function<void()> fn)
{
    if (!QCoreApplication::instance()) return false;
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue.push_back(std::move(fn));
    if (!g_drainPosted) {
        if (!Wake()) {
            // The lock has been held since the push, so the last entry is still this call. It is
            // taken back so that false means it will never run.
            g_queue.pop_back();
            return false;
        }
        g_drainPosted = true;
    }
    return true;
}

} // namespace

void RunOnUiThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // On the UI thread fn must run directly: queueing it and then waiting would block the one
    // thread that could run it.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the queued call, because the UI thread may still be inside notify_all or
    // releasing the mutex when the waiter returns and drops its share. fn itself can be held by
    // reference, since the caller does not leave before it has run.
    auto done = std::make_shared<Done>();
    bool queued = Enqueue([&fn, done] {
        fn();
        std::lock_guard<std::mutex> lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    // fn has not run in this case and the caller is not told, so results must be preset, as
    // ShellOpen does with false.
    if (!queued) return;
    std::unique_lock<std::mutex> lock(done->m);
    // The flag covers a call that finishes before the wait begins. The caller must hold no lock
    // that fn needs, or both threads wait for good.
    done->cv.wait(lock, [&] { return done->done; });
}

// Returns without waiting, and queues even when called on the UI thread. fn must therefore own or
// outlive nothing on the caller's stack: what it captures has to last until it runs. False means
// that it was not queued.
bool PostToUiThread(std::function<void()> fn) { return Enqueue(std::move(fn)); }

void PumpUiEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    // Handles what is pending and returns without waiting for more. Event handlers and queued
    // calls can run inside it, so a caller must be ready for its state to change.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
