// A project of the benchmark log (read twice: about 2 x 10^6 points):
//   saving it to a project file  vs  deflating the same record stream alone
//     at level 3 (zlib);
//   loading that file  vs  inflating the same stream alone.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "map/GBDPjt.h"
#include "platform/vcl/Classes.h"

namespace {

// Keeps one project and its record stream in memory, so that the cost of zlib can be set against a
// whole save or load. The constructor reads the log and fills the stream once, on the first call
// of F(), which each benchmark makes in its ok check before timing starts. If the log or its
// reading fails, ok stays false and the benchmarks skip themselves. Saving and loading share one
// file path.
struct Fixture {
    CGBDPjt pjt;
    CMemoryStream stream;
    std::string file;
    bool ok = false;
    Fixture()
    {
        if (!bench_record::Log().ok) return;
        TStringList names;
        names.Add(AnsiString(bench_record::Log().gbd));
        names.Add(AnsiString(bench_record::Log().gbd));
        // The qualified call takes the base class's version even if CGBDPjt has one of its own.
        if (!pjt.CGBDRecord::ReadGBDFiles(&names)) return;
        pjt.CGBDRecord::ApplyFilters(nullptr, nullptr, "");
        pjt.WriteRecords(stream);
        file = (bench_record::Log().dir / "bench.bsm").string();
        ok = true;
    }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void BM_SaveProject(benchmark::State& state)
{
    if (!F().ok) return state.SkipWithError("no project");
    for (auto _ : state) benchmark::DoNotOptimize(F().pjt.SaveFile(F().file.c_str()));
    state.counters["stream_MB"] = F().stream.GetSize() / 1e6;
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<uint8_t> Deflate(const CMemoryStream& s)
{
    // n goes in as the capacity, the worst case for this input, and comes back as the packed size,
    // to which the buffer is then cut.
    uLongf n = compressBound(s.GetSize());
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, s.GetData(), s.GetSize(), 3);
    out.resize(n);
    return out;
}

void BM_DeflateAlone(benchmark::State& state)
{
    if (!F().ok) return state.SkipWithError("no project");
    for (auto _ : state) benchmark::DoNotOptimize(Deflate(F().stream).size());
}
BENCHMARK(BM_DeflateAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadProject(benchmark::State& state)
{
    // Saves the file itself, untimed, so that loading also works when a filter leaves
    // BM_SaveProject out.
    if (!F().ok || !F().pjt.SaveFile(F().file.c_str())) return state.SkipWithError("no project");
    for (auto _ : state) {
        CGBDPjt back;
        if (!back.LoadFile(F().file.c_str())) return state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InflateAlone(benchmark::State& state)
{
    if (!F().ok) return state.SkipWithError("no project");
    const std::vector<uint8_t> packed = Deflate(F().stream);
    std::vector<uint8_t> out(F().stream.GetSize());
    for (auto _ : state) {
        // uncompress replaces n with the size it wrote, so the capacity is set again for each
        // pass.
        uLongf n = out.size();
        benchmark::DoNotOptimize(uncompress(out.data(), &n, packed.data(), packed.size()));
    }
}
BENCHMARK(BM_InflateAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Iterations(3) adds "/iterations:3" to a benchmark's name, so the two have to change
    // together.
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"save project / deflate alone", "BM_SaveProject/iterations:3", "BM_DeflateAlone/iterations:3"},
         {"load project / inflate alone", "BM_LoadProject/iterations:3", "BM_InflateAlone/iterations:3"}});
}
