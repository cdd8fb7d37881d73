// A stand-in for the program's start used by the hand-off tests: it starts
// as the program does (hand-off to a running instance, else first instance
// with the hand-off window), and records what the window is asked to do.
//
//   handoff_peer --record FILE [--ready FILE] [--cd DIR] [--seconds N] [names...]
//
// A first instance writes FILE's lines: "front", "open <name>" per name,
// "close"; it creates the ready file once its window is published, and ends
// after N seconds (default 60) or when the record's folder holds "stop".
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/FormNotify.h"
#include "app/shell/Startup.h"
#include "platform/ui/UiHost.h"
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
        else rest.push_back(argv[i]);
    }
    if (!cd.empty() && chdir(cd.c_str()) != 0) return 3;
    const std::vector<AnsiString> names = ProgramArguments(int(rest.size()), rest.data());
    if (NotifyRunningInstance(names)) return 0;

    int qargc = 1;
    QApplication app(qargc, argv);
    InitUiHost();
    auto log = [&](const std::string& line) {
        std::ofstream f(record, std::ios::app);
        f << line << "\n";
    };
    TFormNotify notify;
    notify.OnBringToFront = [&] { log("front"); };
    notify.OnAskSaveChanges = [] { return true; };
    notify.OnOpenFiles = [&](const std::vector<AnsiString>& list) {
        for (const AnsiString& n : list) log("open " + Cp1252ToUtf8(n));
    };
    notify.OnCloseMain = [&] { log("close"); };
    if (!notify.Published()) return 4;
    if (!ready.empty()) std::ofstream(ready) << "ready\n";

    const std::filesystem::path stop = std::filesystem::path(record).parent_path() / "stop";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(stop)) {
        PumpUiEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
