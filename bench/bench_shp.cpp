// The seeding-map shapefile writers against plain write() of the same bytes:
//   SaveSHPPolygons of 10^6 swath polygons (".shp" and ".shx")
//     vs  open/write/fsync/close of the two files' bytes;
//   CDBF: 10^6 rows of the four export columns (two numbers, two texts),
//     through the field handles and through a row writer,
//     vs  open/write/fsync/close of the table's bytes.
// Both sides sync their files, since the writers replace files durably.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "formats/Dbf.h"
#include "formats/ShpWriter.h"

namespace fs = std::filesystem;

namespace {

// Times the shapefile and dBase table writers on a million generated items and sets each beside a
// bare write of the same bytes. One shared Data object, built on first use, holds the input and
// the temporary directory. The writer benchmarks leave their finished files' bytes in it, and the
// plain-write benchmarks skip themselves with an error when those bytes are empty. The writers
// must therefore run first.
constexpr uint32_t kCount = 1000000;
constexpr double kWidth = 8.4;

struct Data {
    fs::path dir;
    CArray<Pnt> points;
    std::string shpBytes, shxBytes, dbfBytes;
    // The texts of the time and date columns, made once (the export's
    // callers format them).
    std::vector<AnsiString> times;
    AnsiString date = "05/03/2024";

    Data()
    {
        dir = fs::temp_directory_path() / ("tellurion-bench-shp-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Passes up and down a field, 1000 points each, 2 m apart, with a
        // little jitter; every pass starts a run.
        char text[16];
        for (uint32_t s = 0; s < 86400; ++s) {
            // Entry s is the time s seconds after midnight: s = 30000 gives "08:20:00", eight
            // characters, the width of the Hora column.
            std::snprintf(text, sizeof text, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
            times.push_back(text);
        }
        points.SetCount(kCount);
        Pnt* p = points.GetBuffer();
        uint32_t x = 12345;
        for (uint32_t i = 0; i < kCount; ++i) {
            uint32_t pass = i / 1000, k = i % 1000;
            // Unsigned arithmetic wraps modulo 2^32, and the fixed start value gives every run the
            // same points. The top byte, 0 to 255, becomes a jitter of -0.128 to 0.127.
            x = x * 1664525u + 1013904223u;
            double jitter = double(int(x >> 24) - 128) * 0.001;
            p[i].x = 500000 + pass * kWidth + jitter;
            // Odd passes run back down: pass 0 goes from offset 0 to 1998, pass 1 from 1999 to 1.
            p[i].y = 6100000 + (pass % 2 ? 1999.0 - 2.0 * k : 2.0 * k);
            p[i].z = 0;
            p[i].start = k == 0;
        }
    }
    ~Data()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
};

Data& D()
{
    static Data d;
    return d;
}

// A file that can't be opened yields an empty string, not an error.
std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Returns false when any step fails. write() may take fewer bytes than asked, so the loop advances
// by what was taken and stops on zero or an error.
bool PlainWrite(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        ssize_t w = ::write(fd, p, left);
        ok = w > 0;
        if (ok) {
            p += w;
            left -= size_t(w);
        }
    }
    // The system calls stand left of && so that the sync and the close run even after a failed
    // write, while ok keeps the earlier failure.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

void BM_SaveSHPPolygons(benchmark::State& state)
{
    Data& d = D();
    const std::string shp = d.Path("franjas.shp"), shx = d.Path("franjas.shx");
    for (auto _ : state) {
        if (!SaveSHPPolygons(shp.c_str(), shx.c_str(), kWidth, d.points))
            state.SkipWithError("SaveSHPPolygons failed");
    }
    d.shpBytes = Slurp(shp);
    d.shxBytes = Slurp(shx);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_PlainWriteSHP(benchmark::State& state)
{
    Data& d = D();
    if (d.shpBytes.empty()) {
        state.SkipWithError("run BM_SaveSHPPolygons first");
        return;
    }
    const std::string shp = d.Path("plain.shp"), shx = d.Path("plain.shx");
    for (auto _ : state) {
        if (!PlainWrite(shp, d.shpBytes) || !PlainWrite(shx, d.shxBytes))
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// The four columns of the seeding rows, added to a new table.
struct SowingColumns {
    explicit SowingColumns(CDBF& t)
        : density(t.AddField("Densidad", CDBF::kNumber, 3, 0)), speed(t.AddField("Velocidad", CDBF::kNumber, 5, 1)),
          time(t.AddField("Hora", CDBF::kChar, 8, 0)), date(t.AddField("Fecha", CDBF::kChar, 10, 0))
    {
    }
    // Members are initialised in declaration order, so this line fixes the order of the AddField
    // calls.
    CDBF::Field density, speed, time, date;
};

void BM_DBFRows(benchmark::State& state)
{
    Data& d = D();
    const std::string path = d.Path("siembra.dbf");
    for (auto _ : state) {
        CDBF t;
        bool ok = t.Create(path.c_str());
        SowingColumns c(t);
        for (uint32_t i = 0; ok && i < kCount; ++i) {
            // Five consecutive rows share a second. Row 0 gets 08:20:00; at row 282000 the index
            // reaches 86400 and wraps to 00:00:00. The numbers run from 40 to 89 and from 6.0 to
            // 8.9, within the column widths.
            ok = t.AppendRecord() && c.time.SetText(d.times[(30000 + i / 5) % 86400]) && c.date.SetText(d.date) &&
                 c.density.SetNumber(40 + i % 50) && c.speed.SetNumber(6.0 + (i % 30) * 0.1);
        }
        // Close() is tested first so that it runs even when a row failed.
        if (!t.Close() || !ok)
            state.SkipWithError("table failed");
    }
    d.dbfBytes = Slurp(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// The same rows through a row writer: columns resolved once, rows filled in
// place and written in blocks.
void BM_DBFRowWriter(benchmark::State& state)
{
    Data& d = D();
    const std::string path = d.Path("siembra-rows.dbf");
    for (auto _ : state) {
        CDBF t;
        bool ok = t.Create(path.c_str());
        SowingColumns c(t);
        // The list order gives the column indices used below: 0 density, 1 speed, 2 time, 3 date.
        CDBF::RowWriter rows(t, {c.density, c.speed, c.time, c.date});
        for (uint32_t i = 0; ok && i < kCount; ++i) {
            ok = rows.NewRow() && rows.SetText(2, d.times[(30000 + i / 5) % 86400].c_str()) &&
                 rows.SetText(3, d.date.c_str()) && rows.SetNumber(0, 40 + i % 50) &&
                 rows.SetNumber(1, 6.0 + (i % 30) * 0.1);
        }
        // Flush() has to precede Close(), since the last block of rows may still be waiting in the
        // row writer.
        if (!rows.Flush() || !t.Close() || !ok)
            state.SkipWithError("table failed");
    }
    // Both benchmarks put the same values into the same columns, so the files must match byte for
    // byte. Without bytes from BM_DBFRows there is nothing to compare and the check is passed
    // over.
    if (!d.dbfBytes.empty() && Slurp(path) != d.dbfBytes)
        state.SkipWithError("the row writer's file differs from the field handles' file");
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_PlainWriteDBF(benchmark::State& state)
{
    Data& d = D();
    if (d.dbfBytes.empty()) {
        state.SkipWithError("run BM_DBFRows first");
        return;
    }
    const std::string path = d.Path("plain.dbf");
    for (auto _ : state) {
        if (!PlainWrite(path, d.dbfBytes))
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

// Benchmarks run in the order registered here. Iterations(5) adds "/iterations:5" to each name, so
// a new count must also go into the names in main().
BENCHMARK(BM_SaveSHPPolygons)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWriteSHP)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DBFRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DBFRowWriter)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainWriteDBF)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {
            {"10^6 swath polygons (.shp + .shx): writer / plain write()", "BM_SaveSHPPolygons/iterations:5",
             "BM_PlainWriteSHP/iterations:5"},
            {"10^6 four-field dBase rows: writer / plain write()", "BM_DBFRows/iterations:5",
             "BM_PlainWriteDBF/iterations:5"},
            {"10^6 four-field dBase rows, row writer: writer / plain write()", "BM_DBFRowWriter/iterations:5",
             "BM_PlainWriteDBF/iterations:5"},
        });
}
