// The log recovery's raw scan against dd over the same card image:
//   CGBDRecover::Run over a 4 GiB sparse image carrying a few thousand
//   monitor log blocks (found, sorted and written back as files)
//       vs  dd if=IMAGE of=/dev/null bs=1M (the same bytes read by dd).
// The image and the recovered files live in TMPDIR (default /tmp);
// BENCH_RECOVER_GIB sets the size of the image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"
#include "card/Recover.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Devices.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kBlocks = 4000;

fs::path Folder()
{
    const char* t = std::getenv("TMPDIR");
    fs::path dir = fs::path(t && *t ? t : "/tmp") / ("tellurion-bench-recover." + std::to_string(getpid()));
    fs::create_directories(dir / "sys" / "block");
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "out");
    return dir;
}

const fs::path& Dir()
{
    static fs::path dir = Folder();
    return dir;
}

uint64_t ImageBytes()
{
    const char* g = std::getenv("BENCH_RECOVER_GIB");
    uint64_t gib = g ? std::strtoull(g, nullptr, 10) : 4;
    return (gib ? gib : 4) << 30;
}

// One monitor log block: twelve sealed type-12 records, ten seconds apart.
void LogBlock(uint8_t* b, int index)
{
    std::memset(b, 0, 512);
    for (int k = 0; k < 12; ++k) {
        uint8_t* r = b + k * 40;
        const int s = (index * 12 + k) * 10;
        r[0] = 12;
        r[1] = 34;
        r[2] = 30;
        r[5] = 58;
        r[6] = 30;
        r[13] = 26;
        r[14] = uint8_t(3 + s / (86400 * 20));
        r[15] = uint8_t(1 + s / 86400 % 20);
        r[16] = uint8_t(s / 3600 % 24);
        r[17] = uint8_t(s / 60 % 60);
        r[18] = uint8_t(s % 60);
        unsigned sum = 0;
        for (int i = 0; i < 39; ++i) sum += r[i];
        r[39] = uint8_t(0x100 - (sum & 0xFF));
    }
}

fs::path Image()
{
    const fs::path p = Dir() / "card.img";
    const uint64_t bytes = ImageBytes();
    if (!fs::exists(p) || fs::file_size(p) != bytes) {
        int fd = open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) std::abort();
        // The blocks spread over the whole card, in runs of 40.
        uint8_t block[512];
        const uint64_t sectors = bytes / 512;
        for (int i = 0; i < kBlocks; ++i) {
            LogBlock(block, i);
            const uint64_t at = (uint64_t(i / 40) * (sectors / (kBlocks / 40 + 1)) + uint64_t(i % 40)) * 512;
            if (pwrite(fd, block, 512, off_t(at)) != 512) std::abort();
        }
        // Read once, so both sides of the comparison find the same page cache.
        std::vector<char> buf(1 << 20);
        for (uint64_t at = 0; at < bytes; at += buf.size())
            if (pread(fd, buf.data(), buf.size(), off_t(at)) <= 0) break;
        close(fd);
    }
    SetDeviceRoots((Dir() / "sys").string(), (Dir() / "dev").string());
    SetDiskImagePaths({p.string()});
    return p;
}

// Declines every choice, so a find ends nothing.
class QuietLog : public CQuietLog {
public:
    int32_t AskOption() override { return -1; }
};

void BM_Recover_Scan(benchmark::State& state)
{
    Image();
    QuietLog log;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(Dir() / "out");
        fs::create_directories(Dir() / "out");
        state.ResumeTiming();
        CNTRawDisk disk;
        if (!disk.Open(128)) state.SkipWithError("open");
        FsAccess access;
        if (!access.Open(&disk, false, true)) state.SkipWithError("cache");
        CGBDRecover rec(FromSystemPath((Dir() / "out").string() + "/"));
        if (!rec.Run(access, &log, AnsiString()) || rec.GetTable().size() != size_t(kBlocks))
            state.SkipWithError("recovery");
        access.Close(false);
        disk.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytes()));
}

void BM_dd_Read(benchmark::State& state)
{
    const fs::path image = Image();
    for (auto _ : state) {
        std::string in = "if=" + image.string();
        const char* argv[] = {"dd", in.c_str(), "of=/dev/null", "bs=1M", "status=none", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "dd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("dd");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytes()));
}

BENCHMARK(BM_Recover_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_dd_Read)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    int rc = bench_util::RunAndPrintRatios(
        argc, argv, {{"Log recovery scan, 4 GiB sparse image: ours / dd", "BM_Recover_Scan/iterations:3",
                      "BM_dd_Read/iterations:3"}});
    SetDiskImagePaths({});
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    return rc;
}
