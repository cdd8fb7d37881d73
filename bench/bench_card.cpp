// The card tools against the plain system calls on the same image:
//   the salvage's search over a 4 GiB sparse image without file systems
//       vs  dd if=IMAGE of=/dev/null bs=1M (the same bytes read by dd);
//   FsAccess reads of 512 bytes at random sectors of a 64 MiB working set
//   (larger than the smallest cache, 2 MiB)  vs  pread of the same sectors.
// The images live in TMPDIR (default /tmp); BENCH_CARD_GIB sets the size of
// the search image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Salvage.h"
#include "platform/win/Devices.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path Folder()
{
    const char* t = std::getenv("TMPDIR");
    fs::path dir = fs::path(t && *t ? t : "/tmp") / ("tellurion-bench-card." + std::to_string(getpid()));
    fs::create_directories(dir / "sys" / "block");
    fs::create_directories(dir / "dev");
    return dir;
}

uint64_t SearchBytes()
{
    const char* g = std::getenv("BENCH_CARD_GIB");
    uint64_t gib = g ? std::strtoull(g, nullptr, 10) : 4;
    return (gib ? gib : 4) << 30;
}

// A sparse image; the disks of this process are this image alone.
fs::path Image(const char* name, uint64_t bytes)
{
    static fs::path dir = Folder();
    fs::path p = dir / name;
    if (!fs::exists(p) || fs::file_size(p) != bytes) {
        int fd = open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) std::abort();
        // Read once, so both sides of a comparison find the same page cache.
        std::vector<char> buf(1 << 20);
        for (uint64_t at = 0; at < bytes; at += buf.size())
            if (pread(fd, buf.data(), buf.size(), off_t(at)) <= 0) break;
        close(fd);
    }
    SetDeviceRoots((dir / "sys").string(), (dir / "dev").string());
    SetDiskImagePaths({p.string()});
    return p;
}

void BM_Salvage_Search(benchmark::State& state)
{
    const uint64_t bytes = SearchBytes();
    Image("search.img", bytes);
    for (auto _ : state) {
        CNTRawDisk disk;
        if (!disk.Open(128)) state.SkipWithError("open");
        SalvageContext ctx;
        // No file system anywhere: the whole disk is searched, nothing written.
        if (PartitionSalvage(ctx, &disk, nullptr, false, true, true)) state.SkipWithError("found something");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_dd_Read(benchmark::State& state)
{
    const uint64_t bytes = SearchBytes();
    const fs::path image = Image("search.img", bytes);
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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

constexpr uint64_t kWorkingSet = 64ull << 20;
constexpr int kReads = 200000;

std::vector<uint64_t> Offsets()
{
    std::vector<uint64_t> v(kReads);
    uint32_t x = 12345;
    for (auto& o : v) {
        x = x * 1664525u + 1013904223u;
        o = uint64_t(x % (kWorkingSet / 512)) * 512;
    }
    return v;
}

void BM_FsAccess_SmallReads(benchmark::State& state)
{
    Image("cache.img", kWorkingSet);
    const auto offsets = Offsets();
    SetAvailableMemoryOverride(1); // the smallest cache
    CNTRawDisk disk;
    if (!disk.Open(128) || !disk.Lock()) state.SkipWithError("open");
    FsAccess fsa;
    if (!fsa.Open(&disk, false, false)) state.SkipWithError("cache");
    uint8_t buf[512];
    for (auto _ : state) {
        for (uint64_t o : offsets)
            if (!fsa.Read(o, 512, buf)) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf);
    }
    fsa.Close(false);
    SetAvailableMemoryOverride(0);
}

void BM_pread_SmallReads(benchmark::State& state)
{
    const fs::path image = Image("cache.img", kWorkingSet);
    const auto offsets = Offsets();
    int fd = open(image.c_str(), O_RDONLY);
    uint8_t buf[512];
    for (auto _ : state) {
        for (uint64_t o : offsets)
            if (pread(fd, buf, 512, off_t(o)) != 512) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf);
    }
    close(fd);
}

BENCHMARK(BM_Salvage_Search)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_dd_Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FsAccess_SmallReads)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_pread_SmallReads)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    int rc = bench_util::RunAndPrintRatios(
        argc, argv,
        {
            {"Salvage search, sparse image: ours / dd", "BM_Salvage_Search/iterations:3", "BM_dd_Read/iterations:3"},
            {"512-byte reads over 64 MiB: FsAccess / pread", "BM_FsAccess_SmallReads/iterations:5",
             "BM_pread_SmallReads/iterations:5"},
        });
    SetDiskImagePaths({});
    std::error_code ec;
    const char* t = std::getenv("TMPDIR");
    fs::remove_all(fs::path(t && *t ? t : "/tmp") / ("tellurion-bench-card." + std::to_string(getpid())), ec);
    return rc;
}
