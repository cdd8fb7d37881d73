#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "foundation/Compress.h"
#include "foundation/CompressCrc.h"
#include "foundation/Refusal.h"
#include "platform/vcl/FileIO.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {

// Bytes that compress like real records: runs of text and counters with some
// noise.
std::string SampleBytes(size_t n, uint32_t seed = 1)
{
    std::string s;
    s.reserve(n);
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        if (x >> 30) {
            char line[64];
            std::snprintf(line, sizeof line, "GBD %u;%u\r\n", x >> 20, static_cast<unsigned>(s.size() & 0xFFF));
            s += line;
        } else {
            s += static_cast<char>(x >> 24);
        }
    }
    s.resize(n);
    return s;
}

using test_common::ReadFileBytes;
using test_common::WriteFileBytes;

void SetPlain(CZLib& z, const std::string& b)
{
    z.Plain.SetSize(0);
    z.Plain.WritePos = 0;
    z.Plain.Write(b.data(), b.size());
}

std::string Bytes(const CMemoryStream& m)
{
    return m.GetSize() ? std::string(reinterpret_cast<const char*>(m.GetData()), m.GetSize()) : std::string();
}

void SetBytes(CMemoryStream& m, const std::string& b)
{
    m.SetSize(0);
    m.WritePos = 0;
    m.ReadPos = 0;
    m.Write(b.data(), b.size());
}

std::string Gz10Of(const std::string& plain, int level = 3)
{
    CZLib z;
    SetPlain(z, plain);
    EXPECT_TRUE(z.Compress(level));
    return Bytes(z.Packed);
}

// Runs a tool and answers its exit status (-1 when it did not run to its end).
int Tool(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    const test_common::ToolResult r = test_common::RunTool(argv);
    if (out) *out = r.out;
    if (!r.Ok()) std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), r.err.c_str());
    return r.started && !r.timedOut ? r.status : -1;
}

const std::string kScript = std::string(TELLURION_SOURCE_DIR) + "/tests/foundation/scripts/gz10.py";

class CompressFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_common::TestScratchDir("compress");
        fs::create_directories(dir_ / "tmproot");
        SetTempRootForTest(AnsiString((dir_ / "tmproot").string()));
    }
    void TearDown() override { SetTempRootForTest(""); }

    AnsiString A(const fs::path& p) const { return AnsiString(p.string()); }
    // Files left anywhere under the private temporary root.
    size_t TempFiles() const
    {
        size_t n = 0;
        for (auto& e : fs::recursive_directory_iterator(dir_ / "tmproot"))
            if (e.is_regular_file()) ++n;
        return n;
    }

    fs::path dir_;
};

} // namespace

TEST(CompressTest, RoundTripsAcrossSizesAndLevels)
{
    struct Case {
        size_t size;
        int level;
    };
    const Case cases[] = {{0, 3}, {1, 9}, {100000, 3}, {100000, 0}, {100000, -1}, {100000, 42}, {3u << 20, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " level " << c.level);
        std::string plain = SampleBytes(c.size);
        CZLib z;
        std::vector<int> seen;
        z.OnProgress = [&](int p) { seen.push_back(p); return true; };
        SetPlain(z, plain);
        ASSERT_TRUE(z.Compress(c.level));
        std::string packed = Bytes(z.Packed);
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(packed.substr(0, 4), "Gz10");
        uint32_t stored = 0;
        for (int i = 0; i < 4; ++i) stored |= uint32_t(uint8_t(packed[4 + i])) << (8 * i);
        EXPECT_EQ(stored, c.size);
        EXPECT_EQ(z.PackedLength, int32_t(packed.size() - 8));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);

        CZLib u;
        SetBytes(u.Packed, packed);
        seen.clear();
        u.OnProgress = z.OnProgress;
        ASSERT_TRUE(u.Decompress());
        EXPECT_EQ(u.PlainLength, int32_t(c.size));
        EXPECT_TRUE(Bytes(u.Plain) == plain);
        EXPECT_EQ(u.Plain.ReadPos, 0);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);

        // Explicit streams: the object's own are left alone.
        CMemoryStream out;
        CZLib other;
        ASSERT_TRUE(other.Decompress(&u.Packed, &out));
        EXPECT_TRUE(Bytes(out) == plain);
        EXPECT_EQ(other.Plain.GetSize(), 0u);
    }
}

TEST(CompressTest, DamagedContainersAreRefusedWithoutLargeAllocation)
{
    const std::string plain = SampleBytes(200000, 7);
    const std::string good = Gz10Of(plain);
    auto withLength = [&](uint32_t n) {
        std::string b = good;
        for (int i = 0; i < 4; ++i) b[4 + i] = char(n >> (8 * i));
        return b;
    };
    std::string corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string badCheck = good;
    badCheck.back() ^= 1;
    std::string capsTag = good;
    capsTag[1] = 'Z';

    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        const char* why;  // the refusal noted
    };
    const char* const kShort = "gz10: shorter than the stored length";
    const Case cases[] = {
        {"good", good, true, nullptr},
        {"seven bytes", good.substr(0, 7), false, "gz10: header"},
        {"header only", good.substr(0, 8), false, "gz10: stream cut short"},
        {"GZ10 tag", capsTag, false, "gz10: header"},
        {"truncated stream", good.substr(0, good.size() - 10), false, "gz10: stream cut short"},
        {"truncated early", good.substr(0, 40), false, "gz10: stream cut short"},
        {"corrupted data", corrupt, false, "gz10: damaged stream"},
        {"corrupted check value", badCheck, false, "gz10: damaged stream"},
        {"stored length one more", withLength(uint32_t(plain.size() + 1)), false, kShort},
        {"stored length 4 GiB", withLength(0xFFFFFFFFu), false, kShort},
        {"stored length 1 GiB", withLength(1u << 30), false, kShort},
        {"stream 32768 beyond stored", withLength(uint32_t(plain.size() - 32768)), true, nullptr},
        {"stream 32769 beyond stored", withLength(uint32_t(plain.size() - 32769)), false,
         "gz10: longer than the stored length"},
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZLib z;
        SetBytes(z.Packed, c.bytes);
        SetPlain(z, "old");
        ClearRefusal();
        EXPECT_EQ(z.Decompress(), c.ok);
        if (kRefusalsNoted) {
            EXPECT_STREQ(LastRefusal().reason, c.why);
        }
        if (c.ok) {
            EXPECT_TRUE(Bytes(z.Plain) == plain);
        } else if (c.bytes.size() > 7 && c.bytes.compare(0, 4, "Gz10") == 0) {
            EXPECT_EQ(z.Plain.GetSize(), 0u);
            EXPECT_EQ(z.PlainLength, 0);
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB: the forged lengths must not have been reserved.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST(CompressTest, CallbackAnsweringFalseStops)
{
    const std::string plain = SampleBytes(3u << 20, 3);
    CZLib z;
    SetPlain(z, plain);
    int calls = 0;
    z.OnProgress = [&](int) { ++calls; return false; };
    EXPECT_FALSE(z.Compress(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(z.Packed.GetSize(), 0u);

    CZLib u;
    SetBytes(u.Packed, Gz10Of(plain));
    calls = 0;
    u.OnProgress = [&](int) { ++calls; return false; };
    EXPECT_FALSE(u.Decompress());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(u.Plain.GetSize(), 0u);
}

TEST_F(CompressFiles, PythonZlibReadsOursAndWeReadPythons)
{
    const std::string plain = SampleBytes(300000, 11);
    WriteFileBytes(dir_ / "plain.bin", plain);

    // Python's container loads through LoadFile.
    ASSERT_EQ(Tool({"python3", kScript, "pack", dir_ / "plain.bin", dir_ / "py.gz10", "9"}), 0);
    CZLib z;
    ASSERT_TRUE(z.LoadFile(A(dir_ / "py.gz10"), 1));
    EXPECT_TRUE(Bytes(z.Plain) == plain);
    EXPECT_EQ(z.Packed.GetSize(), 0u);

    // Ours decodes in Python.
    CZLib w;
    SetPlain(w, plain);
    ASSERT_TRUE(w.Compress(9));
    ASSERT_TRUE(w.Packed.SaveToFile(A(dir_ / "ours.gz10")));
    ASSERT_EQ(Tool({"python3", kScript, "unpack", dir_ / "ours.gz10", dir_ / "back.bin"}), 0);
    EXPECT_TRUE(ReadFileBytes(dir_ / "back.bin") == plain);

    // keepPacked keeps both streams.
    CZLib k;
    ASSERT_TRUE(k.LoadFile(A(dir_ / "ours.gz10"), 1, true));
    EXPECT_TRUE(Bytes(k.Plain) == plain);
    EXPECT_TRUE(Bytes(k.Packed) == Bytes(w.Packed));
}

TEST_F(CompressFiles, GzipToolAcceptsOursAndLoadFileReadsItsFiles)
{
    const std::string plain = SampleBytes((1u << 20) * 2 + 12345, 5);
    WriteFileBytes(dir_ / "plain.bin", plain);
    std::vector<int> seen;
    ASSERT_TRUE(CZLib::GzipFile(A(dir_ / "plain.bin"), A(dir_ / "out.gz"), [&](int p) {
        seen.push_back(p);
        return true;
    }));
    EXPECT_EQ(Tool({"gzip", "-t", dir_ / "out.gz"}), 0);
    std::string unpacked;
    EXPECT_EQ(Tool({"gzip", "-dc", dir_ / "out.gz"}, &unpacked), 0);
    EXPECT_TRUE(unpacked == plain);
    // Buffers of 1 MiB: ceil(49.7) = 50, then 100 (the third buffer adds no
    // new value), then 100 at the end.
    EXPECT_EQ(seen, (std::vector<int>{50, 100, 100}));
    // Only the target is left in the folder.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    std::string packed;
    ASSERT_EQ(Tool({"gzip", "-c", "-9", dir_ / "plain.bin"}, &packed), 0);
    WriteFileBytes(dir_ / "tool.gz", packed);
    EXPECT_TRUE(CZLib::IsGzipFile(A(dir_ / "tool.gz")));
    CZLib z;
    ASSERT_TRUE(z.LoadFile(A(dir_ / "tool.gz"), 1));
    EXPECT_TRUE(Bytes(z.Plain) == plain);
    EXPECT_EQ(TempFiles(), 0u);

    // Members follow one another, as with gzip itself.
    WriteFileBytes(dir_ / "two.gz", ReadFileBytes(dir_ / "tool.gz") + ReadFileBytes(dir_ / "out.gz"));
    ASSERT_TRUE(z.LoadFile(A(dir_ / "two.gz"), 1));
    EXPECT_TRUE(Bytes(z.Plain) == plain + plain);

    // A truncated gzip file fails and leaves no temporary file either.
    std::string gz = ReadFileBytes(dir_ / "tool.gz");
    WriteFileBytes(dir_ / "cut.gz", gz.substr(0, gz.size() / 2));
    EXPECT_FALSE(z.LoadFile(A(dir_ / "cut.gz"), 1));
    EXPECT_EQ(z.Plain.GetSize(), 0u);
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(CompressFiles, Recognition)
{
    const std::string gz10 = Gz10Of("abc");
    struct Case {
        const char* name;
        std::string bytes;
        bool isGzip;
        bool isGz10;
        bool loads;
    };
    const Case cases[] = {
        {"gzip9", std::string("\x1F\x8B\x08\x00\0\0\0\0\0", 9), false, false, false},
        {"gzip10", std::string("\x1F\x8B\x08\x00\0\0\0\0\0\0", 10), true, false, false},
        {"gzipflags20", std::string("\x1F\x8B\x08\x20\0\0\0\0\0\0", 10), false, false, false},
        {"gz10", gz10, false, true, true},
        {"gz10lower", "gz10" + gz10.substr(4), false, true, false},
        {"gz10header", gz10.substr(0, 8), false, false, false},
        {"text", "hello world, plain text", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir_ / c.name;
        WriteFileBytes(p, c.bytes);
        EXPECT_EQ(CZLib::IsGzipFile(A(p)), c.isGzip);
        EXPECT_EQ(CZLib::IsGz10File(A(p)), c.isGz10);
        CZLib z;
        SetPlain(z, "old");
        EXPECT_EQ(z.LoadFile(A(p), 1), c.loads);
        if (!c.loads) {
            EXPECT_EQ(z.Plain.GetSize(), 0u);
            EXPECT_EQ(z.Packed.GetSize(), 0u);
        }
    }
    EXPECT_FALSE(CZLib::IsGzipFile(A(dir_ / "missing")));
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(CompressFiles, FileOperationsStopOnFalseAndNeverLeaveHalfFiles)
{
    WriteFileBytes(dir_ / "three", "abc");
    std::vector<int> seen;
    auto record = [&](int p) { seen.push_back(p); return true; };
    ASSERT_TRUE(CZLib::GzipFile(A(dir_ / "three"), A(dir_ / "three.gz"), record));
    EXPECT_EQ(seen, (std::vector<int>{100, 100}));

    // Gzip: a cancel keeps the old target byte for byte.
    const std::string plain = SampleBytes(3u << 20, 9);
    WriteFileBytes(dir_ / "big", plain);
    WriteFileBytes(dir_ / "target.gz", "old content");
    int calls = 0;
    EXPECT_FALSE(CZLib::GzipFile(A(dir_ / "big"), A(dir_ / "target.gz"), [&](int) { return ++calls < 2; }));
    EXPECT_EQ(ReadFileBytes(dir_ / "target.gz"), "old content");
    EXPECT_FALSE(CZLib::GzipFile(A(dir_ / "missing"), A(dir_ / "x.gz"), nullptr));
    EXPECT_FALSE(CZLib::GzipFile(A(dir_ / "big"), "", nullptr));
    EXPECT_FALSE(fs::exists(dir_ / "x.gz"));

    // Gunzip: a cancel leaves no target; an existing target is never replaced.
    ASSERT_TRUE(CZLib::GzipFile(A(dir_ / "big"), A(dir_ / "big.gz"), nullptr));
    calls = 0;
    EXPECT_FALSE(CZLib::GunzipFile(A(dir_ / "big.gz"), A(dir_ / "un"), [&](int) { return ++calls < 2; }));
    EXPECT_FALSE(fs::exists(dir_ / "un"));
    EXPECT_FALSE(CZLib::GunzipFile(A(dir_ / "big.gz"), A(dir_ / "target.gz"), nullptr));
    EXPECT_EQ(ReadFileBytes(dir_ / "target.gz"), "old content");
    // Cut inside the trailer too: the plain size is a multiple of the buffer,
    // where zlib's own gzread misses a missing check value.
    std::string gz = ReadFileBytes(dir_ / "big.gz");
    for (size_t cut : {1, 4, 8, 9, 500000}) {
        SCOPED_TRACE(cut);
        WriteFileBytes(dir_ / "cut.gz", gz.substr(0, gz.size() - cut));
        EXPECT_FALSE(CZLib::GunzipFile(A(dir_ / "cut.gz"), A(dir_ / "un"), nullptr));
        EXPECT_FALSE(fs::exists(dir_ / "un"));
    }

    seen.clear();
    ASSERT_TRUE(CZLib::GunzipFile(A(dir_ / "big.gz"), A(dir_ / "un"), record));
    EXPECT_TRUE(ReadFileBytes(dir_ / "un") == plain);
    EXPECT_EQ((fs::status(dir_ / "un").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);

    // Only the files made above are left: no temporary siblings.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big", "big.gz", "cut.gz", "target.gz", "three", "three.gz", "un"}));
}

namespace {

// Gzip written from memory and read back into memory: the gzip tool agrees
// both ways, a cancel stops the writer, and a file cut anywhere (inside the
// trailer too) or with a forged length in its trailer is refused with
// nothing kept.
TEST_F(CompressFiles, GzipStraightFromAndIntoMemory)
{
    const std::string plain = SampleBytes((3u << 20) + 777, 11);
    CZLib z;
    SetPlain(z, plain);
    const fs::path file = dir_ / "mem.gz";
    {
        TAtomicFile out;
        ASSERT_TRUE(out.Open(A(file)));
        std::vector<int> seen;
        z.OnProgress = [&](int p) {
            seen.push_back(p);
            return true;
        };
        ASSERT_TRUE(z.WriteGzip(out.Fd(), 3));
        ASSERT_TRUE(out.Commit());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
    }
    EXPECT_EQ(Tool({"gzip", "-t", file.string()}), 0);
    std::string unpacked;
    EXPECT_EQ(Tool({"gzip", "-dc", file.string()}, &unpacked), 0);
    EXPECT_TRUE(unpacked == plain);

    CZLib back;
    ASSERT_TRUE(back.LoadFile(A(file), 0));
    EXPECT_TRUE(Bytes(back.Plain) == plain);
    EXPECT_EQ(back.Plain.ReadPos, 0);
    EXPECT_EQ(TempFiles(), 0u);

    {
        TAtomicFile out;
        ASSERT_TRUE(out.Open(A(dir_ / "stopped.gz")));
        int calls = 0;
        z.OnProgress = [&](int) { return ++calls < 2; };
        EXPECT_FALSE(z.WriteGzip(out.Fd(), 3));
        out.Abort();
        EXPECT_FALSE(fs::exists(dir_ / "stopped.gz"));
    }

    const std::string gz = ReadFileBytes(file);
    std::string forged = gz;
    forged[forged.size() - 1] = '\x7f';  // the trailer states about 2 GiB
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {{"cut 1", gz.substr(0, gz.size() - 1)},     {"cut 4", gz.substr(0, gz.size() - 4)},
               {"cut 8", gz.substr(0, gz.size() - 8)},     {"cut 9", gz.substr(0, gz.size() - 9)},
               {"cut half", gz.substr(0, gz.size() / 2)}, {"forged length", forged}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        WriteFileBytes(dir_ / "bad.gz", b.bytes);
        EXPECT_FALSE(back.LoadFile(A(dir_ / "bad.gz"), 0));
        EXPECT_EQ(back.Plain.GetSize(), 0u);
    }
}

} // namespace

namespace {

// A gzip file unpacked on demand: the gzip tool's files (one member and two
// members) come out exactly, read through or in pieces, and the end is
// verified; a file cut anywhere fails its pulls or its end, as does data
// longer than asked for.
TEST_F(CompressFiles, GzipSourceUnpacksOnDemand)
{
    const std::string plain = SampleBytes((2u << 20) + 4321, 5);
    WriteFileBytes(dir_ / "one", plain.substr(0, 1000000));
    WriteFileBytes(dir_ / "two", plain.substr(1000000));
    ASSERT_EQ(Tool({"gzip", "-kf6", (dir_ / "one").string()}), 0);
    ASSERT_EQ(Tool({"gzip", "-kf6", (dir_ / "two").string()}), 0);
    WriteFileBytes(dir_ / "whole", plain);
    ASSERT_EQ(Tool({"gzip", "-kf3", (dir_ / "whole").string()}), 0);
    const std::string whole = ReadFileBytes(dir_ / "whole.gz");
    const std::string members = ReadFileBytes(dir_ / "one.gz") + ReadFileBytes(dir_ / "two.gz");

    for (const std::string* gz : {&whole, &members}) {
        WriteFileBytes(dir_ / "in.gz", *gz);
        CGzipSource src;
        ASSERT_TRUE(src.Open(A(dir_ / "in.gz")));
        if (gz == &whole) {
            EXPECT_EQ(src.GetStatedLength(), plain.size());
        }
        CMemoryStream ms;
        ASSERT_TRUE(ms.AttachSource(&src, uint32_t(plain.size())));
        std::string head(100, '\0'), body(plain.size() - 100, '\0');
        ASSERT_TRUE(ms.Read(head.data(), head.size()));
        ASSERT_TRUE(ms.ReadThrough(body.data(), body.size()));
        EXPECT_TRUE(head + body == plain);
        EXPECT_TRUE(ms.DetachSource());
        EXPECT_TRUE(src.AtEnd());
    }

    // Asking for less than the data holds: the end is not there.
    {
        WriteFileBytes(dir_ / "in.gz", whole);
        CGzipSource src;
        ASSERT_TRUE(src.Open(A(dir_ / "in.gz")));
        std::string part(plain.size() - 1, '\0');
        ASSERT_TRUE(src.Pull(reinterpret_cast<uint8_t*>(part.data()), part.size()));
        EXPECT_FALSE(src.AtEnd());
    }
    std::string damaged = whole;
    damaged[whole.size() - 6] ^= 0x40;  // the check value
    const struct {
        const char* name;
        std::string bytes;
        bool dataCut;  // the pull itself must fail
    } bad[] = {{"cut 1", whole.substr(0, whole.size() - 1), false},
               {"cut 8", whole.substr(0, whole.size() - 8), false},
               {"cut half", whole.substr(0, whole.size() / 2), true},
               {"second member cut", members.substr(0, members.size() - 100), true},
               {"check value", damaged, false}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        WriteFileBytes(dir_ / "bad.gz", b.bytes);
        CGzipSource src;
        ASSERT_TRUE(src.Open(A(dir_ / "bad.gz")));
        std::string out(plain.size(), '\0');
        const bool pulled = src.Pull(reinterpret_cast<uint8_t*>(out.data()), out.size());
        if (b.dataCut) {
            EXPECT_FALSE(pulled);
        }
        EXPECT_FALSE(pulled && src.AtEnd());
    }
    // Stopped by its input callback.
    WriteFileBytes(dir_ / "in.gz", whole);
    CGzipSource src;
    ASSERT_TRUE(src.Open(A(dir_ / "in.gz")));
    src.OnInput = [](uint64_t, uint64_t) { return false; };
    uint8_t b[16];
    EXPECT_FALSE(src.Pull(b, sizeof b));
    EXPECT_TRUE(src.Stopped());
}

} // namespace

namespace {

// Every way of computing the CRC-32 that this processor runs gives zlib's
// value: lengths around each way's block sizes and thresholds, starts at odd
// addresses, and continued over pieces.
TEST(CompressCrc, EveryWayGivesZlibsValue)
{
    const std::string data = SampleBytes((1u << 20) + 600, 3);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (size_t n : {4095u, 4096u, 65536u + 13u, 1u << 20}) lengths.push_back(n);
    int kinds = 0;
    for (Crc32Kind kind : {Crc32Kind::Table, Crc32Kind::Fold128, Crc32Kind::Fold512}) {
        if (!Crc32KindRuns(kind)) continue;
        ++kinds;
        SCOPED_TRACE(int(kind));
        int wrong = 0;
        for (size_t n : lengths)
            for (size_t at : {0u, 1u, 7u, 13u}) {
                const uint32_t want = uint32_t(crc32_z(0xA5A5A5A5u, bytes + at, n));
                if (Crc32As(kind, 0xA5A5A5A5u, bytes + at, n) != want && ++wrong <= 5)
                    ADD_FAILURE() << "length " << n << " at " << at;
            }
        // In pieces as a member comes out of inflate.
        uint32_t crc = 0;
        for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
            crc = Crc32As(kind, crc, bytes + at, std::min(piece, data.size() - at));
        EXPECT_EQ(crc, uint32_t(crc32_z(0, bytes, data.size())));
    }
    EXPECT_GE(kinds, 1);
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
}

// Bytes of one gzip member of the plain data, written by us at the level.
std::string GzipOf(const fs::path& file, const std::string& plain, int level)
{
    CZLib z;
    SetPlain(z, plain);
    TAtomicFile out;
    EXPECT_TRUE(out.Open(AnsiString(file.string())));
    EXPECT_TRUE(z.WriteGzip(out.Fd(), level));
    EXPECT_TRUE(out.Commit());
    return ReadFileBytes(file);
}

// The member with a name in its header (FNAME), of the length that makes the
// member exactly size bytes long.
std::string NamedToSize(const std::string& member, size_t size)
{
    EXPECT_GT(size, member.size() + 1);
    std::string named = member;
    named[3] = char(named[3] | 0x08);
    named.insert(10, std::string(size - member.size() - 1, 'n') + '\0');
    return named;
}

// The member with a header check value (FHCRC): right or wrong.
std::string WithHeaderCheck(const std::string& member, bool right)
{
    std::string h = member.substr(0, 10);
    h[3] = char(h[3] | 0x02);
    const uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const uint8_t*>(h.data()), h.size())) ^ (right ? 0 : 1);
    return h + char(crc & 0xFF) + char((crc >> 8) & 0xFF) + member.substr(10);
}

std::string Flipped(std::string bytes, size_t at)
{
    bytes[at] = char(bytes[at] ^ 0x10);
    return bytes;
}

// Every gzip load path (whole into memory, on demand, and into a file) takes
// each member's check value and length from its 8 trailing bytes, wherever
// they lie in the input buffer (across its 1 MiB refill too): any flipped
// byte in any member's trailer, a cut trailer or a wrong header check value
// fails; several members and bytes after the last one that begin no member
// load.
TEST_F(CompressFiles, GzipTrailersAreCheckedOnEveryLoadPath)
{
    const std::string a = SampleBytes(1000000, 21), b = SampleBytes(300000, 22);
    const std::string ga = GzipOf(dir_ / "a.gz", a, 6), gb = GzipOf(dir_ / "b.gz", b, 1);
    // Stored, so that the name sets the member's size exactly.
    const std::string stored = GzipOf(dir_ / "s.gz", a, 0);
    const size_t kBuffer = 1u << 20;
    const size_t end = ga.size();
    struct Case {
        std::string name;
        std::string bytes;
        std::string plain;  // what loads; empty when the file must fail
    };
    std::vector<Case> cases = {
        {"whole", ga, a},
        {"two members", ga + gb, a + b},
        {"zeros after the last member", ga + std::string(5, '\0'), a},
        {"a lone 1F after the last member", ga + "\x1F", a},
        {"a header after the last member", ga + std::string("\x1F\x8B\x08\0", 4), ""},
        {"header check right", WithHeaderCheck(ga, true), a},
        {"header check wrong", WithHeaderCheck(ga, false), ""},
    };
    for (size_t i = 0; i < 8; ++i) {
        cases.push_back({"last trailer byte " + std::to_string(i), Flipped(ga, end - 8 + i), ""});
        cases.push_back({"first member's trailer byte " + std::to_string(i), Flipped(ga, end - 8 + i) + gb, ""});
        cases.push_back({"trailer cut by " + std::to_string(i + 1), ga.substr(0, end - 1 - i), ""});
    }
    // The first member ends k bytes into the second buffer: its trailer is
    // split between two reads for k from 1 to 7.
    for (size_t k : {0u, 3u, 7u, 8u}) {
        const std::string first = NamedToSize(stored, kBuffer + k);
        const std::string tag = "first member ends at 1 MiB + " + std::to_string(k);
        cases.push_back({tag, first + gb, a + b});
        cases.push_back({tag + ", check value flipped", Flipped(first, first.size() - 7) + gb, ""});
        cases.push_back({tag + ", length flipped", Flipped(first, first.size() - 2) + gb, ""});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool loads = !c.plain.empty();
        const fs::path in = dir_ / "in.gz";
        WriteFileBytes(in, c.bytes);

        CZLib z;
        EXPECT_EQ(z.LoadFile(A(in), 0), loads);
        EXPECT_TRUE(Bytes(z.Plain) == c.plain);

        // On demand, asked for the plain length the intact file has.
        const size_t size = loads ? c.plain.size() : c.name.rfind("first", 0) == 0 ? a.size() + b.size() : a.size();
        CGzipSource src;
        ASSERT_TRUE(src.Open(A(in)));
        CMemoryStream ms;
        ASSERT_TRUE(ms.AttachSource(&src, uint32_t(size)));
        std::string got(size, '\0');
        const bool pulled = ms.ReadThrough(got.data(), got.size());
        EXPECT_EQ(pulled && ms.DetachSource() && src.AtEnd(), loads);
        if (loads) {
            EXPECT_TRUE(got == c.plain);
        }

        fs::remove(dir_ / "out");
        EXPECT_EQ(CZLib::GunzipFile(A(in), A(dir_ / "out"), nullptr), loads);
        EXPECT_EQ(fs::exists(dir_ / "out"), loads);
        if (loads) {
            EXPECT_TRUE(ReadFileBytes(dir_ / "out") == c.plain);
        }
    }
    EXPECT_EQ(TempFiles(), 0u);
}

} // namespace
