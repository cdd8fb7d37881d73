// Reprojection of a million points through CCS2CS (geographic to UTM zone 20
// south on Clarke 1866, and back) against libproj's proj_trans_generic on the
// closest PROJ pipeline (degrees to radians, then UTM on the same ellipsoid).
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "gis/Ellipsoid.h"
#include "gis/Projection.h"

namespace {

// Builds one shared set of random points and sends it through both libraries in both directions.
// Data holds the degrees, their UTM counterparts and the ready transformations; D() creates it on
// first use, which falls before the timed loops of RunOurs and RunProj. Both runners copy the
// source array into a work buffer in each iteration and transform it in place there, so the four
// benchmarks share the inputs without changing them. The inverse runs, PROJ's included, start from
// the coordinates that CCS2CS projected.
constexpr int kPoints = 1000000;

struct Data {
    std::vector<double> geo;   // lon, lat pairs in degrees
    std::vector<double> utm;   // the same points projected
    CCS2CS forward, inverse;
    PJ_CONTEXT* ctx = nullptr;
    PJ* pj = nullptr;

    Data()
    {
        CEllipsoidArray table;
        const CEllipsoid* clrk = table.FindByName("clrk66");
        CProjection geoSys, utmSys;
        geoSys.SetType(PRJ_GEOGRAPHIC);
        geoSys.SetEllipsoid(*clrk);
        utmSys.SetType(PRJ_UTM);
        utmSys.SetEllipsoid(*clrk);
        utmSys.SetUTMZone(20, false);
        forward.SetSource(&geoSys);
        forward.SetTarget(&utmSys);
        inverse.SetSource(&utmSys);
        inverse.SetTarget(&geoSys);

        // The fixed seed gives the same points on each run. The longitudes fill zone 20, 66 to 60
        // degrees west around its central meridian 20 * 6 - 183 = -63, and the latitudes are
        // southern, matching the false in SetUTMZone and +south in the pipeline.
        std::mt19937_64 rng(12345);
        std::uniform_real_distribution<double> lon(-66.0, -60.0), lat(-40.0, -25.0);
        geo.resize(2 * size_t(kPoints));
        for (int i = 0; i < kPoints; ++i) {
            geo[2 * size_t(i)] = lon(rng);
            geo[2 * size_t(i) + 1] = lat(rng);
        }
        // Transform overwrites the array it is given, so it works on a copy and geo keeps the
        // degrees.
        utm = geo;
        if (!forward.Transform(utm.data(), kPoints)) std::fprintf(stderr, "forward failed\n");

        ctx = proj_context_create();
        pj = proj_create(ctx,
                         "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                         "+step +proj=utm +zone=20 +south +a=6378206.4 +rf=294.9786982");
        if (!pj) std::fprintf(stderr, "proj_create failed\n");
    }
    ~Data()
    {
        // The PJ lives in ctx and has to be destroyed before it.
        if (pj) proj_destroy(pj);
        if (ctx) proj_context_destroy(ctx);
    }
};

Data& D()
{
    static Data d;
    return d;
}

void RunOurs(benchmark::State& state, bool fwd)
{
    Data& d = D();
    std::vector<double> work(d.geo.size());
    const std::vector<double>& src = fwd ? d.geo : d.utm;
    const CCS2CS& cs = fwd ? d.forward : d.inverse;
    for (auto _ : state) {
        // Restores the input, because the previous iteration left transformed values in work. The
        // copy is timed, but RunProj makes the same one.
        std::memcpy(work.data(), src.data(), src.size() * sizeof(double));
        if (!cs.Transform(work.data(), kPoints)) state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void RunProj(benchmark::State& state, bool fwd)
{
    Data& d = D();
    if (!d.pj) {
        state.SkipWithError("no PROJ pipeline");
        return;
    }
    std::vector<double> work(d.geo.size());
    const std::vector<double>& src = fwd ? d.geo : d.utm;
    for (auto _ : state) {
        std::memcpy(work.data(), src.data(), src.size() * sizeof(double));
        // x and y are interleaved in one array: both strides are two doubles and y starts one
        // double in. Null z and t with zero counts mean the points have neither. The call returns
        // how many points it transformed.
        const size_t n = proj_trans_generic(d.pj, fwd ? PJ_FWD : PJ_INV, work.data(), 2 * sizeof(double), kPoints,
                                            work.data() + 1, 2 * sizeof(double), kPoints, nullptr, 0, 0, nullptr,
                                            0, 0);
        if (n != size_t(kPoints)) state.SkipWithError("proj_trans_generic failed");
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_CCS2CS_Forward(benchmark::State& s) { RunOurs(s, true); }
void BM_PROJ_Forward(benchmark::State& s) { RunProj(s, true); }
void BM_CCS2CS_Inverse(benchmark::State& s) { RunOurs(s, false); }
void BM_PROJ_Inverse(benchmark::State& s) { RunProj(s, false); }

BENCHMARK(BM_CCS2CS_Forward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PROJ_Forward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CCS2CS_Inverse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PROJ_Inverse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // These names must equal the registered ones; without Iterations() they carry no suffix.
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {
                                             {"Forward: CCS2CS / PROJ", "BM_CCS2CS_Forward", "BM_PROJ_Forward"},
                                             {"Inverse: CCS2CS / PROJ", "BM_CCS2CS_Inverse", "BM_PROJ_Inverse"},
                                         });
}
