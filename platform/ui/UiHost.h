// The UI host: the one seam through which the system asks the user
// something (message boxes; later file and print dialogs), opens a file with
// the desktop, and runs work on the UI thread. Every call may come from any
// thread: the host's own methods always run on the UI thread, a worker
// waits for the answer. Tests install a ScriptedUiHost.
#pragma once

#include <functional>
#include <mutex>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/WinUser.h"
#include "platform/vcl/AnsiString.h"

// ---- message boxes ----
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Text and caption are cp1252. Answers IDOK, IDCANCEL, IDYES, IDNO...
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// The answer of a box whose user just pressed Enter: its default button
// (MB_DEFBUTTONn of the buttons of its type).
int DefaultMessageBoxAnswer(UINT type);

// What an open or save dialog asks and, on success, the chosen file.
struct FileDialogRequest {
    bool save = false;
    AnsiString title;
    AnsiString filter;      // "Description|*.a;*.b|Other|*.c" pairs
    AnsiString initialDir;
    AnsiString fileName;    // the starting name; the chosen one on success
    AnsiString defaultExt;  // added to a chosen name without extension
    bool fileMustExist = false;
    bool pathMustExist = false;
    bool overwritePrompt = false;
    // 1-based index of the filter shown first; the chosen one on success.
    int filterIndex = 1;
    // Several files may be chosen (open only); all of them on success, the
    // first also in fileName.
    bool multiSelect = false;
    std::vector<AnsiString> files;
};

// What the print and printer-setup dialogs show and, on success, what the
// user chose: the printer (empty: the default one, or the PDF file where no
// printer is installed), the paper ("A4", "Letter", "Legal", "A3", "A5")
// and the orientation.
struct PrinterDialogRequest {
    bool print = false;  // the print dialog; else the printer setup
    AnsiString printer;
    AnsiString paper = "A4";
    bool landscape = false;
};

class UiHost {
public:
    virtual ~UiHost() = default;
    // Always called on the UI thread.
    virtual int MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption,
                           UINT type) = 0;
    // Opens a file or an address with the desktop's program (cp1252 text);
    // false when it cannot be started.
    virtual bool ShellOpen(const AnsiString& target) = 0;
    // An open or save dialog; true with request.fileName set to the choice,
    // false when cancelled. Hosts without dialogs cancel.
    virtual bool FileDialog(FileDialogRequest& request)
    {
        (void)request;
        return false;
    }
    // The print or printer-setup dialog; true with the request holding the
    // choice, false when cancelled. Hosts without dialogs cancel.
    virtual bool PrinterDialog(PrinterDialogRequest& request)
    {
        (void)request;
        return false;
    }
};

// The toolkit's dialogs and xdg-open. Installed by InitUiHost.
class QtUiHost : public UiHost {
public:
    int MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, UINT type) override;
    bool ShellOpen(const AnsiString& target) override;
    bool FileDialog(FileDialogRequest& request) override;
    bool PrinterDialog(PrinterDialogRequest& request) override;
};

// A host for tests: answers are taken from a queue (the default answer of
// the box when it is empty); every request is recorded with the thread that
// answered it.
class ScriptedUiHost : public UiHost {
public:
    struct Box {
        AnsiString text;
        AnsiString caption;
        UINT type = 0;
        int answer = 0;
        std::thread::id answeredOn;
    };

    void QueueAnswer(int answer);
    // The answer of the next file dialog: a file name, or empty to cancel.
    // Without a queued answer a file dialog is cancelled.
    void QueueFile(const AnsiString& fileName);
    std::vector<FileDialogRequest> FileRequests() const;
    // The answer of the next print or printer-setup dialog (confirmed with
    // that choice). Without a queued answer the dialog is cancelled.
    void QueuePrinterChoice(const PrinterDialogRequest& choice);
    void QueuePrinterCancel();
    std::vector<PrinterDialogRequest> PrinterRequests() const;
    std::vector<Box> Boxes() const;
    std::vector<AnsiString> Opened() const;
    void Clear();

    int MessageBox(HWND owner, const AnsiString& text, const AnsiString& caption, UINT type) override;
    bool ShellOpen(const AnsiString& target) override;
    bool FileDialog(FileDialogRequest& request) override;
    bool PrinterDialog(PrinterDialogRequest& request) override;

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::deque<AnsiString> files_;
    std::vector<FileDialogRequest> fileRequests_;
    std::deque<std::pair<bool, PrinterDialogRequest>> printerAnswers_;
    std::vector<PrinterDialogRequest> printerRequests_;
    std::vector<Box> boxes_;
    std::vector<AnsiString> opened_;
};

// Makes the calling thread the UI thread (it must run the toolkit's event
// loop, and a QApplication must exist), installs the toolkit host unless one
// is installed, and registers the UI hooks of the thread layer (the message
// pump of waiting locks and the fatal-error box).
void InitUiHost();
// Installs a host (not owned; null restores the toolkit host). Tests install
// a ScriptedUiHost.
void SetUiHost(UiHost* host);
UiHost* GetUiHost();

bool IsUiThread();
// Runs fn on the UI thread and waits for it (at once when called there).
// Without an application object fn runs on the calling thread.
void RunOnUiThread(const std::function<void()>& fn);
// Queues fn for the UI thread and returns at once; false when there is no
// UI thread to run it.
bool PostToUiThread(std::function<void()> fn);
// Dispatches the events queued for the UI thread (a short pump); does
// nothing on other threads.
void PumpUiEvents();

// Opens a file with the desktop (through the host, on the UI thread).
bool ShellOpen(const AnsiString& target);
