// The seeding record over a log of 10^6 points (written by the independent
// log encoder):
//   reading it end to end (decode, reproject into UTM, cut into lots, build
//     the tracks)  vs  decoding the same bytes alone;
//   exporting its seeding map as a point shapefile with its table  vs
//     ogr2ogr converting the same points and columns from a CSV file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "BenchUtil.h"
#include "RecordBenchLog.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FileIO.h"
#include "seedlog/GBDRecord.h"

namespace {

// Times the record's reading and its shapefile export, each next to a narrower or outside
// equivalent. The reading benchmarks start from the file in every iteration, whereas the exports
// share the single record held by Loaded(). The projection is set before ReadInto, which reads the
// log and then applies the filters. WriteCsv takes its rows from that same shared record, so
// ogr2ogr converts points that have been through the same reading.
void UseUtm21S(CGBDRecord& rec)
{
    rec.Settings.CS2CS.GetTarget()->SetType(PRJ_UTM);
    rec.Settings.CS2CS.GetTarget()->SetUTMZone(21, false);
}

bool ReadInto(CGBDRecord& rec)
{
    TStringList names;
    names.Add(AnsiString(bench_record::Log().gbd));
    if (!rec.ReadGBDFiles(&names)) return false;
    rec.ApplyFilters(nullptr, nullptr, "");
    return true;
}

void BM_ReadEndToEnd(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    uint64_t points = 0;
    for (auto _ : state) {
        // A new record for each iteration, so nothing read earlier is reused; its construction and
        // destruction are timed as well.
        CGBDRecord rec;
        UseUtm21S(rec);
        if (!ReadInto(rec)) return state.SkipWithError("read failed");
        points = rec.Areas.GetRecordCount();
        benchmark::DoNotOptimize(points);
    }
    state.counters["area_records"] = double(points);
}
BENCHMARK(BM_ReadEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeAlone(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    for (auto _ : state) {
        std::string bytes;
        // The file is read inside the loop, because the end-to-end side also pays for reading it.
        if (!ReadWholeFile(AnsiString(bench_record::Log().gbd), bytes)) return state.SkipWithError("read failed");
        CGPSBinData log;
        log.Points.GMTime = -3;
        log.DecodeLog(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(log.Points.GetPointCount());
    }
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The record read once, for the exports.
CGBDRecord& Loaded()
{
    // The record is held by pointer and never deleted, so no destructor runs for it at exit. Both
    // exports call this before their loops, which keeps the reading out of their times.
    static CGBDRecord* rec = [] {
        auto* r = new CGBDRecord;
        UseUtm21S(*r);
        ReadInto(*r);
        return r;
    }();
    return *rec;
}

void BM_ExportSHP(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    CGBDRecord& rec = Loaded();
    const std::string out = (bench_record::Log().dir / "ours.shp").string();
    for (auto _ : state)
        if (!rec.ExportSHP(AnsiString(out), 0)) return state.SkipWithError("export failed");
}
BENCHMARK(BM_ExportSHP)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same points, columns and geographic coordinates as a CSV for ogr2ogr.
std::string WriteCsv()
{
    CGBDRecord& rec = Loaded();
    const std::string csv = (bench_record::Log().dir / "points.csv").string();
    std::ofstream f(csv);
    f << "x,y,Densidad,Velocidad,Hora,Fecha\n";
    CCS2CS toGeo;
    // The points hold projected coordinates, so the record's target system becomes the source
    // here.
    toGeo.SetSource(rec.Settings.CS2CS.GetTarget());
    toGeo.GetTarget()->SetType(PRJ_GEOGRAPHIC);
    char line[160];
    CGBDRecordSel* sel = rec.GetSelection();
    for (uint32_t a = 0; a < sel->GetCount(); ++a) {
        CGBDPoints& pts = sel->GetAt(a)->Points;
        for (uint32_t i = 0; i < pts.GetPointCount(); ++i) {
            const GBDPOINT& p = *pts.GetAt(i);
            // Points with a Seed of zero get no row.
            if (!p.Seed) continue;
            // Transform works in place; the local pair keeps the shared record's coordinates
            // unchanged. Nine decimals of a degree are about a tenth of a millimetre.
            double xy[2] = {p.X, p.Y};
            toGeo.Transform(xy, 1);
            std::snprintf(line, sizeof line, "%.9f,%.9f,%u,%.1f,%s,%s\n", xy[0], xy[1], p.Seed, double(p.Speed),
                          pts.GetTimeText(i).c_str(), pts.GetDateText(i).c_str());
            f << line;
        }
    }
    // The stream closes as the function returns, so the rows are on file before ogr2ogr opens it.
    return csv;
}

void BM_Ogr2ogrSHP(benchmark::State& state)
{
    if (!bench_record::Log().ok) return state.SkipWithError("no log");
    // Written once, before the timed loop.
    static const std::string csv = WriteCsv();
    const std::string out = (bench_record::Log().dir / "ogr.shp").string();
    // Time and Date in -mapFieldType are OGR field types, not column names: columns that type
    // detection takes for times or dates are written as strings. The time measured includes
    // starting the program.
    for (auto _ : state)
        if (!bench_record::RunProgram({"ogr2ogr", "-overwrite", "-f", "ESRI Shapefile", out, csv, "-oo",
                                       "X_POSSIBLE_NAMES=x", "-oo", "Y_POSSIBLE_NAMES=y", "-oo",
                                       "AUTODETECT_TYPE=YES", "-mapFieldType", "Time=String,Date=String"}))
            return state.SkipWithError("ogr2ogr failed");
}
BENCHMARK(BM_Ogr2ogrSHP)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"read end to end / decode alone", "BM_ReadEndToEnd/iterations:3", "BM_DecodeAlone/iterations:3"},
         {"ExportSHP / ogr2ogr", "BM_ExportSHP/iterations:3", "BM_Ogr2ogrSHP/iterations:3"}});
}
