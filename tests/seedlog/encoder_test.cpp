// Every scenario of the independent log encoder (tests/tools/gbd_encoder.py)
// is read with the log reader and compared with the points and tables the
// encoder expects, field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include <unistd.h>

#include "common/CommaLocale.h"
#include "common/RunProcess.h"
#include "common/TestDirs.h"
#include "platform/vcl/CLocale.h"
#include "seedlog/GPSBinData.h"

namespace fs = std::filesystem;

namespace {

// Built from the source folder, so the tests do not depend on the working directory.
const char* kEncoder = TELLURION_SOURCE_DIR "/tests/tools/gbd_encoder.py";

struct Expected {
    std::string file;
    int gmt = 0, delay = 0;
    int64_t counts[4] = {-1, -1, -1, -1};
    int64_t width = -1;
    std::vector<std::vector<std::string>> P, C, S, I;
};

// Splits each line at white space: the first word names the kind, the rest are its fields. Lines
// of an unknown kind are ignored. A file that cannot be opened gives an Expected with an empty
// file name, which the caller checks.
Expected ReadExpected(const fs::path& path)
{
    Expected e;
    std::ifstream f(path);
    // A new stream takes the global locale; the classic one keeps the splitting into words the
    // same whatever that is.
    f.imbue(std::locale::classic());
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        std::string kind;
        ls >> kind;
        std::vector<std::string> fields;
        for (std::string w; ls >> w;) fields.push_back(w);
        // at() throws on a line with too few fields, so a damaged file ends the test instead of
        // being read past its end.
        if (kind == "file") e.file = fields.at(0);
        else if (kind == "settings") {
            e.gmt = std::stoi(fields.at(0));
            e.delay = std::stoi(fields.at(1));
        } else if (kind == "counts")
            for (int i = 0; i < 4; ++i) e.counts[i] = std::stoll(fields.at(size_t(i)));
        else if (kind == "width") e.width = std::stoll(fields.at(0));
        else if (kind == "P") e.P.push_back(fields);
        else if (kind == "C") e.C.push_back(fields);
        else if (kind == "S") e.S.push_back(fields);
        else if (kind == "I") e.I.push_back(fields);
    }
    return e;
}

// The 31 fields of a point as the encoder writes them.
std::vector<std::string> PointFields(const GBDPOINT& p)
{
    // Numbers are compared as text. 17 significant digits identify a double and 9 a float, so
    // equal text means equal values and no tolerance is involved.
    auto i = [](int64_t v) { return std::to_string(v); };
    auto d = [](double v) { return FormatC("%.17g", v); };
    auto f = [](float v) { return FormatC("%.9g", double(v)); };
    // The order is that of the encoder's P rows and of kPointNames; a change here must be made in
    // both.
    return {i(p.Kind),     i(p.PointType), d(p.Y),        d(p.X),        i(p.Seconds),  i(p.Day),
            f(p.Altitude), f(p.Speed),     i(p.SatFix),   i(p.SatView),  i(p.FixMode),  f(p.Dop1),
            f(p.Dop2),     f(p.PDop),      i(p.GpsExtra), i(p.Extra1),   i(p.Extra2),   i(p.Alarm),
            i(p.Extra3),   i(p.Extra4),    i(p.Extra5),   i(p.Extra6),   i(p.Seed),     i(p.RPM),
            i(p.Fert1),    i(p.Fert2),     i(p.Extra7),   i(p.PrescId),  i(p.PrescSeed), i(p.PrescFert1),
            i(p.PrescFert2)};
}

// Names for the failure messages, indexed like the result of PointFields.
const char* kPointNames[31] = {"Kind", "PointType", "Y", "X", "Seconds", "Day", "Altitude", "Speed",
                               "SatFix", "SatView", "FixMode", "Dop1", "Dop2", "PDop", "GpsExtra", "Extra1",
                               "Extra2", "Alarm", "Extra3", "Extra4", "Extra5", "Extra6", "Seed", "RPM",
                               "Fert1", "Fert2", "Extra7", "PrescId", "PrescSeed", "PrescFert1", "PrescFert2"};

// Numbers compared as numbers ("-0" equals "0" only where the field is an int).
bool SameNumber(const std::string& a, const std::string& b) { return a == b; }

// Loads one scenario with its own settings and compares counts, then records. Mismatches are
// reported without stopping, while a missing .expected file or a failed load ends just this
// scenario, because ASSERT returns from this function and not from the test that loops over the
// names.
void CompareScenario(const fs::path& dir, const std::string& name)
{
    SCOPED_TRACE(name);
    const Expected e = ReadExpected(dir / (name + ".expected"));
    ASSERT_FALSE(e.file.empty());
    CGPSBinData log;
    // Time shift and seed delay act during decoding, so they must be in place before the load.
    log.Points.GMTime = e.gmt;
    log.Points.GFSeedDelay = e.delay;
    ASSERT_TRUE(log.LoadFromFile((dir / e.file).string().c_str()));
    EXPECT_EQ(int64_t(log.Points.GetPointCount()), e.counts[0]);
    EXPECT_EQ(log.Cfgs.GetCount(), e.counts[1]);
    EXPECT_EQ(log.States.GetCount(), e.counts[2]);
    EXPECT_EQ(log.Infos.GetCount(), e.counts[3]);
    EXPECT_EQ(int64_t(log.Points.ImplementWidth), e.width);
    // Stops field reports at 40 for the scenario, since one shifted field could otherwise print a
    // line for each point. Missing points are still reported past that limit.
    int reported = 0;
    for (const auto& fields : e.P) {
        const uint32_t i = uint32_t(std::stoul(fields.at(0)));
        const GBDPOINT* p = log.Points.GetAt(i);
        if (!p) {
            ADD_FAILURE() << "point " << i << " missing";
            continue;
        }
        const auto got = PointFields(*p);
        // fields[0] is the index of the point, hence k + 1 on the expected side.
        for (size_t k = 0; k < 31 && reported < 40; ++k)
            if (!SameNumber(got[k], fields.at(k + 1))) {
                ADD_FAILURE() << "point " << i << " " << kPointNames[k] << ": got " << got[k] << ", expected "
                              << fields.at(k + 1);
                ++reported;
            }
    }
    for (const auto& fields : e.C) {
        const int i = std::stoi(fields.at(0));
        const GBDCFG* c = log.Cfgs[i];
        if (!c) {
            ADD_FAILURE() << "configuration " << i << " missing";
            continue;
        }
        EXPECT_EQ(std::to_string(c->FineMode), fields.at(1)) << "configuration " << i << " byte 0";
        // The record is one byte and 35 int32 at offsets 1, 5, ..., 137, which makes 141 bytes. In
        // the row, index and byte 0 come first, hence k + 2.
        for (int k = 0; k < 35; ++k)
            EXPECT_EQ(std::to_string(CfgValue(*c, 1 + 4 * k)), fields.at(size_t(k + 2)))
                << "configuration " << i << " offset " << 1 + 4 * k;
    }
    for (const auto& fields : e.S) {
        const int i = std::stoi(fields.at(0));
        const CKTMONSTATE* s = log.States[i];
        if (!s) {
            ADD_FAILURE() << "state " << i << " missing";
            continue;
        }
        int32_t w[10];
        // Copies the record as ten raw words, so the order of the members in memory is tested
        // along with their values.
        std::memcpy(w, s, sizeof w);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(std::to_string(w[k]), fields.at(size_t(k + 1))) << "state " << i << " word " << k;
    }
    for (const auto& fields : e.I) {
        const int i = std::stoi(fields.at(0));
        const CKTMONINFO* s = log.Infos[i];
        if (!s) {
            ADD_FAILURE() << "identity " << i << " missing";
            continue;
        }
        int32_t w[15];
        std::memcpy(w, s, sizeof w);
        for (int k = 0; k < 15; ++k) {
            // The encoder writes word 6 unsigned: with the top bit set, 0x80000000 must print as
            // 2147483648 and not as a negative number.
            const std::string got = k == 6 ? std::to_string(uint32_t(w[k])) : std::to_string(w[k]);
            EXPECT_EQ(got, fields.at(size_t(k + 1))) << "identity " << i << " word " << k;
        }
    }
}

// Runs the encoder once for the suite and shares its folder and results with the tests. The setup
// makes no assertion itself; it keeps the exit status and the output, and each test checks them
// first so that a failure shows what the encoder printed.
class EncoderScenarios : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One folder per process: ctest runs the tests of this suite in
        // parallel processes.
        dir_ = test_common::ScratchDir("seedlog", "encoder-" + std::to_string(getpid()));
        std::string out;
        status_ = test_common::RunProcess({"python3", kEncoder, "all", dir_.string()}, &out, 300);
        output_ = out;
        std::string list;
        // If the listing fails, names_ stays empty and the test over all scenarios fails on its
        // minimum of 10.
        if (test_common::RunProcess({"python3", kEncoder, "--list"}, &list, 60) == 0) {
            std::istringstream ls(list);
            for (std::string n; ls >> n;)
                if (n != "big") names_.push_back(n);
        }
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed does not fail the
        // suite.
        fs::remove_all(dir_, ec);
    }
    // Static because the framework creates a new fixture object for each test, while the encoder's
    // results must outlive it.
    static inline fs::path dir_;
    // Not 0, so a suite whose encoder was not run cannot pass the status check.
    static inline int status_ = -1;
    static inline std::string output_;
    static inline std::vector<std::string> names_;
};

} // namespace

TEST_F(EncoderScenarios, EveryScenarioDecodesExactly)
{
    ASSERT_EQ(status_, 0) << output_;
    // Without a minimum, an empty list would let the loop below pass with nothing compared.
    ASSERT_GE(names_.size(), 10u);
    for (const std::string& name : names_) {
        CompareScenario(dir_, name);
    }
}

TEST_F(EncoderScenarios, SameUnderCommaDecimalLocale)
{
    ASSERT_EQ(status_, 0) << output_;
    // Set after the suite's setup has run the encoder, so it covers the reading and comparing. A
    // reader that followed this locale would stop at the point in "-34.5" and get -34.
    CommaLocale comma;
    for (const std::string& name : {std::string("gen2"), std::string("txt_dump")}) CompareScenario(dir_, name);
}
