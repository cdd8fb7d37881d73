// The program's start (RunProgram) with a stand-in main window, used by the
// hand-off tests: a second start hands its names over and exits; a first
// one records what its hand-off window is asked to do.
//
//   handoff_peer --record FILE [--ready FILE] [--cd DIR] [--seconds N] [--reply-ms MS] [names...]
//
// A first instance writes FILE's lines: "front", "open <name>" per name,
// "close"; it creates the ready file once its window is published, and ends
// after N seconds (default 60) or when the record's folder holds "stop".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/Entry.h"
#include "app/shell/FormNotify.h"
#include "app/shell/FormProgress.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PeerWindows.h"
#include "platform/vcl/Cp1252.h"
#include "tests/common/QtTestApp.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

int main(int argc, char** argv)
{
    std::string record, ready, cd;
    int seconds = 60;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--record" && i + 1 < argc) record = argv[++i];
        else if (a == "--ready" && i + 1 < argc) ready = argv[++i];
        else if (a == "--cd" && i + 1 < argc) cd = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (a == "--reply-ms" && i + 1 < argc) SetPeerReplyTimeout(DWORD(std::atoi(argv[++i])));
        else rest.push_back(argv[i]);
    }
    if (!cd.empty() && chdir(cd.c_str()) != 0) return 3;

    // The program's own entry, with a stand-in main window that records
    // what the hand-off window asks of it.
    auto log = [record](const std::string& line) {
        std::ofstream f(record, std::ios::app);
        f << line << "\n";
    };
    const std::filesystem::path stop = std::filesystem::path(record).parent_path() / "stop";
    std::unique_ptr<TTimer> watch;
    ShellParts parts;
    int status = 0;
    parts.wire = [&](TForm& main, TFormNotify& notify, TFormProgress&) {
        notify.OnBringToFront = [log] { log("front"); };
        notify.OnAskSaveChanges = [] { return true; };
        notify.OnOpenFiles = [log](const std::vector<AnsiString>& list) {
            for (const AnsiString& n : list) log("open " + Cp1252ToUtf8(n));
        };
        notify.OnCloseMain = [log] { log("close"); };
        if (!notify.Published()) {
            status = 4;
            return;
        }
        if (!ready.empty()) std::ofstream(ready) << "ready\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        watch = std::make_unique<TTimer>();
        watch->SetInterval(20);
        watch->OnTimer = [&main, stop, end](TTimer*) {
            if (std::chrono::steady_clock::now() >= end || std::filesystem::exists(stop)) main.Close();
        };
        watch->SetEnabled(true);
    };
    std::vector<char*> argvRest = rest;
    const int rc = RunProgram(int(argvRest.size()), argvRest.data(), parts);
    watch.reset();
    return status ? status : rc;
}
