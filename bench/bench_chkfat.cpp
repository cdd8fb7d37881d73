// The FAT checker against fsck.fat on the same image: a 4 GiB FAT32 image
// made by mkfs.fat holding 20,000 files in a tree copied in by mcopy, checked
// with the card wizard's options and check only  vs  fsck.fat -n.
// The image lives in TMPDIR (default /tmp); BENCH_CHKFAT_FILES sets the
// number of files.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "card/ChkFat.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"
#include "platform/win/Devices.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path Dir()
{
    const char* t = std::getenv("TMPDIR");
    return fs::path(t && *t ? t : "/tmp") / ("tellurion-bench-chkfat." + std::to_string(getpid()));
}

int Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const fs::path& Image()
{
    static fs::path image;
    if (!image.empty()) return image;
    const fs::path dir = Dir();
    fs::create_directories(dir / "sys" / "block");
    fs::create_directories(dir / "dev");
    const char* n = std::getenv("BENCH_CHKFAT_FILES");
    const int files = n ? std::atoi(n) : 20000;
    // 100 folders of files of a few hundred bytes to a few clusters.
    const fs::path tree = dir / "tree";
    for (int i = 0; i < files; ++i) {
        const fs::path folder = tree / ("dir" + std::to_string(i % 100)) / ("sub" + std::to_string(i % 7));
        if (i < 700) fs::create_directories(folder);
        std::ofstream f(folder / ("file_number_" + std::to_string(i) + ".txt"), std::ios::binary);
        f << std::string(size_t(300 + (i * 37) % 9000), char('a' + i % 26));
    }
    image = dir / "fat32.img";
    std::ofstream(image).close();
    fs::resize_file(image, 4ull << 30);
    if (Spawn({"mkfs.fat", "-F", "32", image.string()}) != 0) std::abort();
    std::vector<std::string> copy = {"mcopy", "-s", "-i", image.string()};
    for (auto& e : fs::directory_iterator(tree)) copy.push_back(e.path().string());
    copy.push_back("::");
    if (Spawn(copy) != 0) std::abort();
    fs::remove_all(tree);
    SetDeviceRoots((dir / "sys").string(), (dir / "dev").string());
    SetDiskImagePaths({image.string()});
    return image;
}

void BM_ChkFat_CheckOnly(benchmark::State& state)
{
    Image();
    for (auto _ : state) {
        CNTRawDisk disk;
        if (!disk.Open(128)) state.SkipWithError("open");
        FsAccess fsa;
        if (!fsa.Open(&disk, false, false)) state.SkipWithError("cache");
        fsa.SetCheckOnly(true);
        CQuietLog log;
        ChkFAT chk;
        // mkfs.fat leaves a few sectors past the last cluster, which the
        // checker offers to use: the queued change is dropped with the run.
        if (!chk.Check(&fsa, &log, true, true, false, true, false, false, false)) state.SkipWithError("check");
        fsa.Close(false);
    }
}

void BM_fsck_fat_n(benchmark::State& state)
{
    const fs::path image = Image();
    for (auto _ : state)
        if (Spawn({"fsck.fat", "-n", image.string()}) != 0) state.SkipWithError("fsck.fat");
}

BENCHMARK(BM_ChkFat_CheckOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_fsck_fat_n)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    int rc = bench_util::RunAndPrintRatios(
        argc, argv,
        {{"Check only, 4 GiB FAT32 with 20,000 files: ours / fsck.fat -n", "BM_ChkFat_CheckOnly/iterations:3",
          "BM_fsck_fat_n/iterations:3"}});
    SetDiskImagePaths({});
    std::error_code ec;
    fs::remove_all(Dir(), ec);
    return rc;
}
