// Loading a prescription shapefile of 100,000 areas into the import wizard
// (reading the shapes and the table, the preview map, the table view, the
// column ranges and the doses of one column; releasing them is not timed)
//   vs  ReadSHPFile of the same file plus reading every field of every row
//       of its table.
// Also the preview's first paint after such a load (screen copies of the
// areas and their fill), against the same baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchUtil.h"
#include "formats/Dbf.h"
#include "formats/ShpReader.h"
#include "formats/ShpWriter.h"
#include "map/FormShpImport.h"
#include "map/SeedRateMap.h"
#include "platform/ui/UiHost.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAreas = 100000;

struct Data {
    fs::path dir;
    std::string shp, dbf;
    Data()
    {
        dir = fs::temp_directory_path() / ("tellurion-bench-shpimport-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        shp = (dir / "dosis.shp").string();
        dbf = (dir / "dosis.dbf").string();
        // Runs of 1000 points 0.0001 degrees apart: one record per point.
        CArray<Pnt> points;
        for (uint32_t run = 0; run < kAreas / 1000; ++run)
            for (uint32_t k = 0; k < 1000; ++k)
                points.Add(Pnt{-60.6 + 0.0001 * k, -33.9 + 0.0002 * run, 0, k == 0});
        if (!SaveSHPPolygons(shp.c_str(), (dir / "dosis.shx").string().c_str(), 0.0001, points)) std::abort();
        CDBF t;
        t.Create(dbf.c_str());
        CDBF::Field name = t.AddField("NOMBRE", CDBF::kChar, 12, 0);
        CDBF::Field ha = t.AddField("PL_HA", CDBF::kNumber, 10, 0);
        CDBF::Field ten = t.AddField("DECIMAS", CDBF::kNumber, 8, 1);
        CDBF::Field kg = t.AddField("KG_HA", CDBF::kNumber, 8, 2);
        for (uint32_t i = 0; i < kAreas; ++i) {
            t.AppendRecord();
            name.SetText(("zona " + std::to_string(i % 97)).c_str());
            ha.SetNumber(60000 + i % 20000);
            ten.SetNumber(55 + (i % 150) * 0.1);
            kg.SetNumber(100 + i % 50);
        }
        if (!t.Close()) std::abort();
    }
    ~Data()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Data& D()
{
    static Data d;
    return d;
}

// Loads the file into the wizard and picks the dose column of product 1;
// false (with the reason given to the state) when the wizard refused.
bool Load(TFormWizzardSHPImport& form, ScriptedUiHost& host, benchmark::State& state)
{
    form.ShowPage(1);
    form.ebSHPFile->SetText(D().shp.c_str());
    form.GoNext();
    if (form.Page() != 2) {
        const auto boxes = host.Boxes();
        state.SkipWithError(boxes.empty() ? "the wizard refused the file" : boxes.back().text.c_str());
        return false;
    }
    form.lvDBFColumnClick(2);
    return true;
}

void BM_WizardLoad(benchmark::State& state)
{
    D();
    ScriptedUiHost host;
    SetUiHost(&host);
    {
        TFormWizzardSHPImport form(nullptr, TShpImportServices{});
        for (auto _ : state) {
            // Releasing the last run's areas is not part of loading.
            state.PauseTiming();
            form.Restart();
            state.ResumeTiming();
            if (!Load(form, host, state)) break;
            if (form.Preview().SeedRateMap.GetDose(0, int(kAreas) - 1) < 0) {
                state.SkipWithError("no doses applied");
                break;
            }
        }
    }
    SetUiHost(nullptr);
}

void BM_WizardFirstPaint(benchmark::State& state)
{
    ScriptedUiHost host;
    SetUiHost(&host);
    {
        TFormWizzardSHPImport form(nullptr, TShpImportServices{});
        CBitMap target(pf24bit, bmDIB);
        target.Create(form.pSRMMap->Width(), form.pSRMMap->Height(), 24);
        for (auto _ : state) {
            state.PauseTiming();
            form.Restart();
            const bool loaded = Load(form, host, state);
            state.ResumeTiming();
            if (!loaded) break;
            if (!form.Preview().OnPaint(target.GetCanvas())) {
                state.SkipWithError("the preview did not paint");
                break;
            }
        }
    }
    SetUiHost(nullptr);
}

void BM_ReadAlone(benchmark::State& state)
{
    Data& d = D();
    for (auto _ : state) {
        state.PauseTiming();
        auto shapes = std::make_unique<CPtrArray<ShapeItem, 1>>();
        state.ResumeTiming();
        if (!ReadSHPFile(*shapes, d.shp.c_str())) std::abort();
        CDBF t;
        if (!t.Open(d.dbf.c_str(), true)) std::abort();
        double sum = 0;
        char text[64];
        for (uint32_t r = 0; r < t.GetRecordCount(); ++r) {
            t.GoTo(r);
            sum += t.GetField(0).GetText(text, sizeof text);
            for (uint32_t f = 1; f < t.GetFieldCount(); ++f) sum += t.GetField(f).GetNumber();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(shapes->GetCount());
        t.Close();
        state.PauseTiming();
        shapes.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_WizardLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WizardFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    InitUiHost();
    return bench_util::RunAndPrintRatios(argc, argv,
                                         {{"wizard load vs read alone", "BM_WizardLoad/iterations:5",
                                           "BM_ReadAlone/iterations:5"},
                                          {"preview's first paint vs read alone", "BM_WizardFirstPaint/iterations:5",
                                           "BM_ReadAlone/iterations:5"}});
}
