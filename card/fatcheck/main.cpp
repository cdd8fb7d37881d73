// tellurion-fatcheck IMAGE [--check-only]: checks and repairs the FAT file
// system of a card image (a bare volume, or partition 1 of a partitioned
// card) the way the card wizard does. The report goes to standard output;
// the exit status is the check's result.
#include <cstdio>
#include <cstring>
#include <string>

#include "card/DiskModel.h"
#include "card/Log.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Devices.h"

namespace {

// Prints the report lines; everything else as the quiet channel does.
class PrintLog : public CReportLineLog {
protected:
    // The program's texts are Windows-1252; the terminal takes UTF-8.
    void ReportLine(const char* line) override { std::printf("%s\n", Cp1252ToUtf8(line).c_str()); }
};

} // namespace

int main(int argc, char** argv)
{
    const char* image = nullptr;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--check-only")) checkOnly = true;
        else if (!image) image = argv[i];
        else image = nullptr, argc = 0;
    }
    if (!image) {
        std::fprintf(stderr, "usage: tellurion-fatcheck IMAGE [--check-only]\n");
        return kScanFailed;
    }
    // The image is the only disk; no block device is looked at.
    SetDeviceRoots("/nonexistent", "/nonexistent");
    SetDiskImagePaths({image});
    PrintLog log;
    const int r = ScanFirstDisk(&log, checkOnly);
    std::fflush(stdout);
    return r;
}
