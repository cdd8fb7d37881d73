#include "app/shell/Startup.h"

#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/core/Handoff.h"
#include "app/shell/FormNotify.h"
#include "foundation/SharedMem.h"
#include "platform/ui/PeerWindows.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/SharedObjects.h"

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
    if (block.empty()) {
        SendMessage(hwnd, WM_NOTIFY_CMDLINE, 0, 0);
        SendMessage(hwnd, WM_NOTIFY_OPEN, 0, 0);
        return true;
    }
    // Two starts at once share the one block name and the running instance's
    // one list of pending names. Each start takes the mutex before it makes
    // its block and keeps it until its names are opened and its block is
    // gone, so no start finds another's block (of another size) or
    // overwrites names not yet opened. The wait is bounded; without the
    // mutex the names are not handed over and the running instance only
    // comes to the front.
    PosixNamedMutex lock;
    const bool held = lock.Open(kSharedLoadMutex) && lock.Wait(kHandoffLockMs) == WAIT_OBJECT_0;
    {
        std::unique_ptr<CSharedMem> mem;
        if (held) mem = std::make_unique<CSharedMem>(kSharedLoadName, block.size(), kSharedLoadMutex);
        if (mem && mem->pView && mem->Size() >= block.size()) {
            std::memcpy(mem->pView, block.data(), block.size());
            SendMessage(hwnd, WM_NOTIFY_CMDLINE, WPARAM(HandoffLength(block)), 0);
        } else {
            SendMessage(hwnd, WM_NOTIFY_CMDLINE, 0, 0);
        }
        SendMessage(hwnd, WM_NOTIFY_OPEN, 0, 0);
    }
    if (held) lock.Release();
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
