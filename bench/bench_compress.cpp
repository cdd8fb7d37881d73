// CZLib against zlib called directly on the same bytes:
//   Compress(3) / Decompress of 1 MiB  vs  deflate level 3 / inflate on buffers;
//   GzipFile of 200 MB                 vs  read() + gzopen/gzwrite/gzclose.
// The data look like project records: binary fields with repeated text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "foundation/Compress.h"

namespace fs = std::filesystem;

namespace {

// Times four in-memory and two file-based compression runs over repeatable pseudo-random records.
// Sample makes the bytes, and a single Data object, built on the first call of D(), holds the 1
// MiB buffer, its packed form and a temporary directory with the big file. The benchmarks fetch
// that object before their timed loops, so building it is not measured. Throughput is counted in
// uncompressed bytes, also when decompressing, which keeps the two sides of a pair comparable.
constexpr size_t kSmall = 1u << 20;
constexpr size_t kBig = 200u * 1000u * 1000u;

// Returns exactly n bytes, the same for the same seed. A record takes 25 bytes: the tag with its
// terminating zero, two doubles and a 4-byte number. The resize cuts the surplus of the last
// record: for 1 MiB, 41,944 records give 1,048,600 bytes and 24 are dropped.
std::vector<uint8_t> Sample(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v;
    // The last record overshoots n by at most 24 bytes, so the 64 spare bytes rule out a
    // reallocation.
    v.reserve(n + 64);
    uint32_t x = seed;
    double lat = -34.6, lon = -58.4;
    while (v.size() < n) {
        x = x * 1664525u + 1013904223u;
        // A step is -128 to 127 times 1e-7, so successive doubles mostly keep their high bytes and
        // differ in the low ones.
        lat += double(int(x >> 24) - 128) * 1e-7;
        lon += double(int((x >> 16) & 0xFF) - 128) * 1e-7;
        const char tag[] = "GBDP";
        v.insert(v.end(), tag, tag + 5);
        auto put = [&](const void* p, size_t k) {
            const uint8_t* b = static_cast<const uint8_t*>(p);
            v.insert(v.end(), b, b + k);
        };
        put(&lat, 8);
        put(&lon, 8);
        uint32_t t = x >> 20;
        put(&t, 4);
    }
    v.resize(n);
    return v;
}

struct Data {
    std::vector<uint8_t> small = Sample(kSmall, 1);
    std::vector<uint8_t> packed; // "Gz10" container of small
    fs::path dir;
    fs::path bigFile;

    Data()
    {
        CZLib z;
        z.Plain.Write(small.data(), small.size());
        z.Compress(3);
        packed.assign(z.Packed.GetData(), z.Packed.GetData() + z.Packed.GetSize());

        dir = fs::temp_directory_path() / ("tellurion-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        bigFile = dir / "big.bin";
        FILE* f = std::fopen(bigFile.c_str(), "wb");
        // The same 8 MiB block is written 24 times, the last time cut to 7,062,016 bytes. The
        // repeats lie far outside deflate's 32 KiB window, so they do not make the file easier to
        // compress.
        std::vector<uint8_t> block = Sample(8u << 20, 7);
        for (size_t done = 0; f && done < kBig; done += block.size())
            std::fwrite(block.data(), 1, std::min(block.size(), kBig - done), f);
        if (f) std::fclose(f);
    }
    ~Data()
    {
        // With an error_code, remove_all reports file system errors there instead of throwing out
        // of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Data& D()
{
    static Data d;
    return d;
}

void BM_CZLib_Compress3(benchmark::State& state)
{
    Data& d = D();
    CZLib z;
    // Plain is filled once and not refilled in the loop, so the input has to survive each
    // Compress.
    z.Plain.Write(d.small.data(), d.small.size());
    for (auto _ : state) {
        if (!z.Compress(3)) state.SkipWithError("Compress failed");
        benchmark::DoNotOptimize(z.Packed.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmall));
}

void BM_zlib_Deflate3(benchmark::State& state)
{
    Data& d = D();
    // A single deflate call with Z_FINISH must find room for the whole stream. 1,258,311 bytes, a
    // fifth more than the input, suffice even for data that do not shrink.
    std::vector<uint8_t> out(kSmall * 12 / 10 + 20);
    for (auto _ : state) {
        // Zeroing leaves zalloc, zfree and opaque null, which deflateInit reads as a request for
        // zlib's own allocator.
        z_stream zs{};
        deflateInit(&zs, 3);
        zs.next_in = d.small.data();
        zs.avail_in = uInt(d.small.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        deflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmall));
}

void BM_CZLib_Decompress(benchmark::State& state)
{
    Data& d = D();
    CZLib z;
    z.Packed.Write(d.packed.data(), d.packed.size());
    for (auto _ : state) {
        if (!z.Decompress()) state.SkipWithError("Decompress failed");
        benchmark::DoNotOptimize(z.Plain.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmall));
}

void BM_zlib_Inflate(benchmark::State& state)
{
    Data& d = D();
    std::vector<uint8_t> out(kSmall + 32768);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit(&zs);
        // inflateInit expects a zlib header at next_in, so the first 8 bytes of the container are
        // skipped.
        zs.next_in = d.packed.data() + 8;
        zs.avail_in = uInt(d.packed.size() - 8);
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        // Z_STREAM_END comes only once the whole stream is decoded and its check value matches, so
        // a truncated stream counts as a failure.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmall));
}

void BM_CZLib_GzipFile(benchmark::State& state)
{
    Data& d = D();
    const AnsiString src(d.bigFile.string()), dst((d.dir / "ours.gz").string());
    for (auto _ : state) {
        if (!CZLib::GzipFile(src, dst, nullptr)) state.SkipWithError("GzipFile failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}

void BM_zlib_GzWrite(benchmark::State& state)
{
    Data& d = D();
    const std::string src = d.bigFile.string(), dst = (d.dir / "zlib.gz").string();
    std::vector<char> buf(1u << 20);
    for (auto _ : state) {
        int in = ::open(src.c_str(), O_RDONLY);
        gzFile gz = gzopen(dst.c_str(), "wb");
        ssize_t n;
        while (in >= 0 && gz && (n = ::read(in, buf.data(), buf.size())) > 0) gzwrite(gz, buf.data(), unsigned(n));
        // gzclose writes the data still buffered and the gzip trailer, so it has to stay inside
        // the timed loop.
        if (!gz || gzclose(gz) != Z_OK) state.SkipWithError("gzip failed");
        if (in >= 0) ::close(in);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}

BENCHMARK(BM_CZLib_Compress3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_Deflate3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CZLib_Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_Inflate)->Unit(benchmark::kMillisecond);
// A fixed count becomes part of the benchmark's name as "/iterations:2", and the names listed in
// main must carry the same suffix.
BENCHMARK(BM_CZLib_GzipFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_zlib_GzWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {
            {"Compress(3), 1 MiB: CZLib / zlib", "BM_CZLib_Compress3", "BM_zlib_Deflate3"},
            {"Decompress, 1 MiB: CZLib / zlib", "BM_CZLib_Decompress", "BM_zlib_Inflate"},
            {"GzipFile, 200 MB: CZLib / zlib", "BM_CZLib_GzipFile/iterations:2", "BM_zlib_GzWrite/iterations:2"},
        });
}
