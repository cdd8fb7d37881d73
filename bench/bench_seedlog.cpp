// The monitor-log reader and the point set against plain passes over the
// same memory:
//   decoding a 64 MiB log of 10^6 generation-2 points (with the delay
//     corrections)  vs  a byte-sum pass over the same buffer (the memory
//     floor), and vs  zeroing 10^6 point records in freshly grown memory;
//   UpdateStatistics over 1,000 areas of 200 points  vs  a loop that reads
//     the same fields of every point;
//   BuildTracks over 10^6 projected points  vs  a loop copying their
//     positions, times and indexes into track-point records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchUtil.h"
#include "seedlog/GPSBinData.h"

namespace {

constexpr uint32_t kPoints = 1000000;

void put16(uint8_t* r, int at, unsigned v)
{
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

void putCoord(uint8_t* r, int at, double v)
{
    const bool neg = v < 0;
    const long long th = std::llround(std::fabs(v) * 3600000.0);
    r[at] = uint8_t(th / 3600000);
    r[at + 1] = uint8_t(th / 60000 % 60 | (neg ? 0x80 : 0));
    put16(r, at + 2, unsigned(th % 60000));
}

// Passes up and down a field, one fine-grain type-24 point a second, eight
// points of 48 bytes to a block, the rest of the block zero (as when the
// monitor flushes a block early).
std::vector<uint8_t> MakeLog(uint32_t points)
{
    std::vector<uint8_t> log(size_t(points) * 64, 0);
    for (uint32_t i = 0; i < points; ++i) {
        uint8_t* r = log.data() + size_t(i / 8) * 512 + size_t(i % 8) * 48;
        const uint32_t pass = i / 500, k = i % 500;
        const double lat = -34.5 + (pass % 2 ? 499 - k : k) * 0.00002;
        const double lon = -58.5 + pass * 0.00009;
        const uint32_t t = 8 * 3600 + i;  // may run into later days
        const uint32_t day = 10 + t / 86400, s = t % 86400;
        r[0] = 24;
        putCoord(r, 1, lat);
        putCoord(r, 5, lon);
        put16(r, 9, 72);
        put16(r, 11, 250);
        r[13] = 24;
        r[14] = 3;
        r[15] = uint8_t(day);
        r[16] = uint8_t(s / 3600);
        r[17] = uint8_t(s / 60 % 60);
        r[18] = uint8_t(s % 60);
        r[19] = 8;
        r[20] = 9 | 3 << 4;
        r[21] = 7;
        r[22] = 100;
        r[23] = 10;
        put16(r, 24, 0x40);
        const unsigned seed = 200 + (i / 37) % 50;
        r[26] = uint8_t(seed);
        r[27] = uint8_t(seed >> 8 | 0x80);
        put16(r, 28, 1200);
        put16(r, 30, 150 + i % 20);
        put16(r, 36, 90 + i % 7);
        uint8_t sum = 0;
        for (int b = 0; b < 47; ++b) sum = uint8_t(sum + r[b]);
        r[47] = uint8_t(0u - sum);
    }
    return log;
}

const std::vector<uint8_t>& Log()
{
    static const std::vector<uint8_t> log = MakeLog(kPoints);
    return log;
}

void BM_DecodeLog(benchmark::State& state)
{
    const auto& log = Log();
    for (auto _ : state) {
        CGPSBinData d;
        d.DecodeLog(log.data(), log.size());
        if (d.Points.GetPointCount() != kPoints) state.SkipWithError("points lost");
        benchmark::DoNotOptimize(d.Points.GetPoints());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
}

void BM_ByteSum(benchmark::State& state)
{
    const auto& log = Log();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint8_t b : log) sum += b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
}

// Writing the decoder's output into fresh memory: 10^6 zeroed point records
// grown as the point set grows them (the first touch of new pages is most of
// the decoder's time on this kind of machine).
void BM_FreshOutput(benchmark::State& state)
{
    for (auto _ : state) {
        GBDPOINT* block = nullptr;
        size_t cap = 0;
        for (uint32_t i = 0; i < kPoints; ++i) {
            if (i + 1 > cap) {
                cap = (i + 1) * 3 / 2;
                block = static_cast<GBDPOINT*>(std::realloc(block, cap * sizeof(GBDPOINT)));
            }
            std::memset(block + i, 0, sizeof(GBDPOINT));
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

// 1,000 areas cut from the decoded log.
std::vector<std::unique_ptr<CGBDPoints>>& Areas()
{
    static std::vector<std::unique_ptr<CGBDPoints>> areas = [] {
        CGPSBinData d;
        d.DecodeLog(Log().data(), 200 * 1000 * 64);
        if (d.Points.GetPointCount() < 200 * 1000) std::abort();
        std::vector<std::unique_ptr<CGBDPoints>> v;
        for (uint32_t a = 0; a < 1000; ++a) {
            auto p = std::make_unique<CGBDPoints>();
            p->SetCount(200);
            std::memcpy(p->GetPoints(), d.Points.GetPoints() + a * 200, 200 * sizeof(GBDPOINT));
            v.push_back(std::move(p));
        }
        return v;
    }();
    return areas;
}

void BM_Statistics(benchmark::State& state)
{
    auto& areas = Areas();
    for (auto _ : state) {
        for (auto& a : areas) {
            a->UpdateStatistics();
            benchmark::DoNotOptimize(a->Stats.FineSeed);
        }
    }
}

void BM_StatisticsFields(benchmark::State& state)
{
    auto& areas = Areas();
    for (auto _ : state) {
        for (auto& a : areas) {
            uint64_t s = 0;
            const GBDPOINT* p = a->GetPoints();
            for (uint32_t i = 0; i < a->GetPointCount(); ++i)
                s += p[i].Seed + p[i].Fert1 + p[i].Fert2 + uint32_t(p[i].Speed) + uint32_t(p[i].PointType);
            benchmark::DoNotOptimize(s);
        }
    }
}

CGBDPoints& Projected()
{
    static CGBDPoints* pts = [] {
        CGPSBinData* d = new CGPSBinData;
        d->DecodeLog(Log().data(), Log().size());
        d->Points.SetProjection(nullptr);
        return &d->Points;
    }();
    return *pts;
}

void BM_BuildTracks(benchmark::State& state)
{
    CGBDPoints& pts = Projected();
    for (auto _ : state) {
        pts.BuildTracks(nullptr, nullptr);
        benchmark::DoNotOptimize(pts.TrackLayer.GetCount());
    }
}

void BM_CopyTrackPoints(benchmark::State& state)
{
    CGBDPoints& pts = Projected();
    std::vector<TRACKPOINT> out;
    for (auto _ : state) {
        out.resize(0);
        const GBDPOINT* r = pts.GetPoints();
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i)
            out.push_back({r[i].X, r[i].Y, r[i].Altitude, r[i].Speed, r[i].Seconds, r[i].Day, int32_t(i)});
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_DecodeLog)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ByteSum)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FreshOutput)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatisticsFields)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildTracks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CopyTrackPoints)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"DecodeLog 64 MiB vs byte sum", "BM_DecodeLog/iterations:5", "BM_ByteSum/iterations:5"},
         {"DecodeLog 64 MiB vs fresh output", "BM_DecodeLog/iterations:5", "BM_FreshOutput/iterations:5"},
         {"UpdateStatistics 1000 areas vs field pass", "BM_Statistics/iterations:5",
          "BM_StatisticsFields/iterations:5"},
         {"BuildTracks 10^6 vs copy", "BM_BuildTracks/iterations:5", "BM_CopyTrackPoints/iterations:5"}});
}
