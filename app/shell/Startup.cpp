#include "app/shell/Startup.h"

#include <cstring>
#include <unistd.h>

#include "app/core/Handoff.h"
#include "app/shell/FormNotify.h"
#include "foundation/SharedMem.h"
#include "platform/ui/PeerWindows.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"

std::vector<AnsiString> ProgramArguments(int argc, char** argv)
{
    std::vector<AnsiString> args;
    for (int i = 1; i < argc; ++i) args.push_back(FromSystemPath(argv[i]));
    AnsiString cwd;
    char buf[4096];
    if (getcwd(buf, sizeof buf)) cwd = FromSystemPath(buf);
    return MakeAbsoluteNames(args, cwd);
}

namespace {
constexpr DWORD kHandoffLockMs = 30000;
} // namespace

bool NotifyRunningInstance(const std::vector<AnsiString>& names)
{
    // Taking the claim first: of two starts only one can be first.
    if (ClaimPeerWindow(kNotifyClass, kNotifyCaption)) return false;
    HWND hwnd = FindWindow(kNotifyClass, kNotifyCaption);
    if (!hwnd) return false;

    const std::string block = EncodeHandoffBlock(names);
    if (!block.empty()) {
        CSharedMem mem(kSharedLoadName, block.size(), kSharedLoadMutex);
        // Two starts at once share the one block name: each holds the mutex
        // while its block is written and read, so neither overwrites the
        // other's names. The wait is bounded; without the mutex the names
        // are not handed over.
        const bool held = mem.hMutex && mem.hMutex->Wait(kHandoffLockMs) == WAIT_OBJECT_0;
        if (held && mem.pView && mem.Size() >= block.size()) {
            std::memcpy(mem.pView, block.data(), block.size());
            SendMessage(hwnd, WM_NOTIFY_CMDLINE, WPARAM(HandoffLength(block)), 0);
        } else {
            // No block: the running instance only comes to the front.
            SendMessage(hwnd, WM_NOTIFY_CMDLINE, 0, 0);
        }
        if (held) mem.hMutex->Release();
    } else {
        SendMessage(hwnd, WM_NOTIFY_CMDLINE, 0, 0);
    }
    SendMessage(hwnd, WM_NOTIFY_OPEN, 0, 0);
    return true;
}

void ShowUnhandledException(const std::exception* e)
{
    MessageBox(nullptr, e ? e->what() : "", "ERROR DE SISTEMA", MB_OK | MB_ICONERROR);
}

void ShowStartupException(const std::exception* e)
{
    const AnsiString caption = AnsiString(kApplicationTitle) + ": ERROR DE SISTEMA";
    MessageBox(nullptr, e ? e->what() : "El programa se cerrar\341", caption.c_str(),
               MB_OK | MB_ICONERROR | MB_TOPMOST);
}

AnsiString& ApplicationTitle()
{
    static AnsiString title = kApplicationTitle;
    return title;
}
