// The monitor exports against plain loops:
//   CImg::Quantize (nearest colour, 8 bits) of a 4096 x 4096 24-bit capture
//     vs  a per-pixel loop of GetPixel and NearestColorIndex into a buffer,
//     on a map-like capture (flat areas of 16 classes with borders) and on
//     random colours (no two neighbours alike);
//   CSRMFile::Write of a 5 * 10^6-cell grid (2500 x 2000, 32 bits)
//     vs  open/write/fsync/close of the file's bytes.
// Both file sides sync, since the writer replaces the file durably.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "formats/MonImage.h"
#include "formats/SrmFile.h"

namespace fs = std::filesystem;

namespace {

// Compares palette conversion and grid writing with straightforward loops over the same data. Two
// captures, one banded and one random, are built on first use and shared by the Quantize and
// nearest-colour benchmarks, whose argument picks between them. The grid pair shares a GridData
// object and depends on order: BM_WriteGrid has to run first, because it reads its finished file
// back into memory and BM_PlainWriteGrid writes those same bytes.
constexpr int kSide = 4096;
constexpr unsigned kGridW = 2500, kGridH = 2000;

// Advances the caller's state modulo 2^32 and returns its upper 24 bits; the low bits of such a
// generator repeat after short periods.
uint32_t Next(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

CImg MakeCapture(bool mapLike)
{
    CImg img;
    CGBM src(kSide, kSide, 24);
    uint8_t* px = src.EditPixels();
    const int64_t stride = src.GetStride();
    uint32_t s = 99;
    uint32_t classes[16];
    for (uint32_t& c : classes) c = Next(s) & 0xFFFFFF;
    for (int y = 0; y < kSide; ++y) {
        uint8_t* row = px + int64_t(y) * stride;
        for (int x = 0; x < kSide; ++x) {
            uint32_t c;
            if (mapLike) {
                // Bands of dose classes crossing at an angle, with dark borders.
                const int band = ((x + y / 3) / 97) & 15;
                // Bands are 97 pixels wide, shift left by one pixel every 3 rows and repeat their
                // 16 classes every 1552 pixels. At (100, 30) the sum is 110, so band 1 applies; at
                // (97, 0) the remainder is 0, which makes a border pixel.
                c = ((x + y / 3) % 97 == 0) ? 0x202020 : classes[band];
            } else {
                c = Next(s) & 0xFFFFFF;
            }
            row[3 * x] = uint8_t(c >> 16);
            row[3 * x + 1] = uint8_t(c >> 8);
            row[3 * x + 2] = uint8_t(c);
        }
    }
    img.m_KeyColor = 0xF000F0;
    img.Assign(src);
    return img;
}

// The first call builds both captures, whichever one is asked for, so callers fetch theirs before
// the timed loop.
CImg& Capture(bool mapLike)
{
    static CImg map = MakeCapture(true);
    static CImg noise = MakeCapture(false);
    return mapLike ? map : noise;
}

void BM_Quantize(benchmark::State& state)
{
    CImg& img = Capture(state.range(0) != 0);
    for (auto _ : state) {
        // The result is created and destroyed in each iteration, so its memory handling is timed
        // too, whereas BM_NearestLoop reuses one buffer.
        CGBM q = img.Quantize(0, 0, false, true);
        benchmark::DoNotOptimize(q.GetPixels());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_NearestLoop(benchmark::State& state)
{
    CImg& img = Capture(state.range(0) != 0);
    std::vector<uint8_t> out(size_t(kSide) * kSide);
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const TColor c = img.GetPixel(x, y);
                // Pixels of the key colour take index 255 without a palette search.
                out[size_t(y) * kSide + size_t(x)] =
                    uint8_t(c == img.m_KeyColor ? 255 : NearestColorIndex(c, true));
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

struct GridData {
    fs::path dir;
    std::vector<uint8_t> pixels;
    std::string bytes;
    GridData()
    {
        dir = fs::temp_directory_path() / ("tellurion-bench-mon-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        pixels.resize(size_t(kGridW) * kGridH * 4);
        uint32_t s = 5;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const uint32_t v = Next(s);
            // Keeps six bits of each byte, so values run from 0 to 63. Next returns 24 bits, so
            // the fourth byte is 0: 0xABCDEF gives 0x2F, 0x0D, 0x2B, 0.
            for (int k = 0; k < 4; ++k) pixels[i + size_t(k)] = uint8_t(v >> (8 * k)) & 0x3F;
        }
    }
    ~GridData()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

GridData& G()
{
    static GridData g;
    return g;
}

void BM_WriteGrid(benchmark::State& state)
{
    GridData& g = G();
    const std::string path = (g.dir / "grid.srm").string();
    for (auto _ : state) {
        SRMPARAMS p{};
        p.x = -2160000;
        p.y = -1260000;
        p.cellSize = 20;
        if (!CSRMFile().Write(kGridW, kGridH, 32, int(kGridW * 4), g.pixels.data(), p, path.c_str()))
            state.SkipWithError("Write failed");
    }
    // Read back after the timed loop, so this does not count towards the writer's time.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    g.bytes = ss.str();
    state.SetItemsProcessed(int64_t(state.iterations()) * kGridW * kGridH);
}

void BM_PlainWriteGrid(benchmark::State& state)
{
    GridData& g = G();
    // The bytes are there only after BM_WriteGrid has run, so a filter that selects this benchmark
    // alone ends here.
    if (g.bytes.empty()) {
        state.SkipWithError("run BM_WriteGrid first");
        return;
    }
    const std::string path = (g.dir / "plain.srm").string();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        bool ok = fd >= 0;
        size_t done = 0;
        // write may accept fewer bytes than asked, so the loop carries on from done. A result of 0
        // counts as a failure, which keeps it from spinning forever.
        while (ok && done < g.bytes.size()) {
            const ssize_t w = ::write(fd, g.bytes.data() + done, g.bytes.size() - done);
            ok = w > 0;
            if (ok) done += size_t(w);
        }
        // ok is tested last so that fsync, and close below, still run after a failed write; the
        // descriptor is released either way.
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGridW * kGridH);
}

// Argument 1 selects the banded capture and 0 the random one. Both the argument and the fixed
// count enter the name, as in "BM_Quantize/1/iterations:5", which main has to repeat exactly.
BENCHMARK(BM_Quantize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NearestLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
// Must stay registered before BM_PlainWriteGrid, since benchmarks run in the order of
// registration.
BENCHMARK(BM_WriteGrid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWriteGrid)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {
            {"4096^2 map capture to the palette: Quantize / per-pixel nearest loop", "BM_Quantize/1/iterations:5",
             "BM_NearestLoop/1/iterations:5"},
            {"4096^2 random colours to the palette: Quantize / per-pixel nearest loop",
             "BM_Quantize/0/iterations:5", "BM_NearestLoop/0/iterations:5"},
            {"5*10^6-cell prescription grid: Write / plain write()", "BM_WriteGrid/iterations:5",
             "BM_PlainWriteGrid/iterations:5"},
        });
}
