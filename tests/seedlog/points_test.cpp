// The point set: storage, extremes, statistics, limits, track compression,
// ".txt" lines and the "DGPT" record in its four layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/CommaLocale.h"
#include "foundation/MemStream.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GBDPoints.h"

namespace {

GBDPOINT Pt(int type, uint32_t seed, float speed = 5.0f)
{
    GBDPOINT p;
    std::memset(&p, 0, sizeof p);
    p.Kind = 1;
    p.PointType = type;
    p.Seed = seed;
    p.Speed = speed;
    return p;
}

// The window mode as a plain pass over every bin.
uint32_t DenseMode(const std::vector<uint32_t>& h, uint32_t w)
{
    const uint32_t n = uint32_t(h.size());
    uint64_t s = 0, best = 0;
    uint32_t result = 0;
    for (uint32_t i = 1; i <= w && i < n; ++i) s += h[i];
    for (uint32_t i = 1; i < n; ++i) {
        if (i > w) s -= h[i - w];
        if (i + w < n) s += h[i + w];
        if (s > best) {
            best = s;
            result = i;
        }
    }
    return result;
}

} // namespace

TEST(PointStats, WindowModeMatchesTheFullPass)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const uint32_t n = round % 3 == 0 ? 256 : round % 3 == 1 ? 1024 : 40;
        std::vector<uint32_t> h(n, 0);
        const int filled = int(rng() % 12);
        for (int k = 0; k < filled; ++k) h[rng() % n] += 1 + rng() % 4;
        EXPECT_EQ(WindowMode(h.data(), n, 6), DenseMode(h, 6)) << round;
    }
    std::vector<uint32_t> h(256, 0);
    EXPECT_EQ(WindowMode(h.data(), 256, 6), 0u);
    h[0] = 50;  // bin 0 never counts
    EXPECT_EQ(WindowMode(h.data(), 256, 6), 0u);
    h[20] = 3;
    h[100] = 3;  // two equal windows: the lower one
    EXPECT_EQ(WindowMode(h.data(), 256, 6), DenseMode(h, 6));
    EXPECT_EQ(WindowMode(h.data(), 256, 6), 14u);
}

// Speeds in tenths, rounded half away from zero exactly as lround does,
// across the halves, the smallest and largest speeds and values that are
// no speed.
TEST(PointStats, SpeedTenthsRoundsAsLround)
{
    auto reference = [](float speed) {
        const double v = double(speed) * 10.0;
        if (!(v > -0.5 && v < 2147483647.0)) return int32_t(-1);
        return int32_t(std::lround(v));
    };
    std::vector<float> speeds = {0.0f, -0.0f, 0.05f, -0.05f, -0.04999f, 0.04999f, 0.15f, 0.25f, 2.45f, 25.45f,
                                 12.35f, 1e-30f, -1e-30f, 214748364.0f, 214748368.0f, 3e9f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max()};
    for (int k = -100; k <= 3000; ++k) {
        speeds.push_back(float(k) * 0.05f);
        speeds.push_back(std::nextafter(float(k) * 0.05f, 1e9f));
        speeds.push_back(std::nextafter(float(k) * 0.05f, -1e9f));
    }
    std::mt19937 rng(3);
    for (int k = 0; k < 20000; ++k) {
        uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        speeds.push_back(f);
    }
    for (float f : speeds) EXPECT_EQ(SpeedTenths(f), reference(f)) << f;
}

TEST(PointStats, ModesCountsAndCalibrations)
{
    CGBDPoints empty;
    const GBDSTATS* z = empty.GetStatistics();
    EXPECT_EQ(z->FineCount + z->CoarseCount + z->FineSeed + z->CoarseSeed, 0);
    EXPECT_EQ(+empty.SeedKgHaUsed, 90u);
    EXPECT_EQ(+empty.Fert1KgHaUsed, 90u);
    EXPECT_EQ(+empty.Fert2KgHaUsed, 90u);

    CGBDPoints pts;
    for (int k = 0; k < 3; ++k) {
        GBDPOINT fine = Pt(6, 200, 0.7f);  // 0.7 x 10 is 7 tenths, not 6
        fine.Fert1 = 40;
        pts.Add(&fine);
        GBDPOINT coarse = Pt(3, 1500, 25.5f);  // tenths 255: outside the histogram
        coarse.Fert1 = 900;
        pts.Add(&coarse);
    }
    const GBDSTATS* s = pts.GetStatistics();
    EXPECT_EQ(+s->FineCount, 3);
    EXPECT_EQ(+s->CoarseCount, 3);
    EXPECT_EQ(+s->FineDominant, 0);
    EXPECT_EQ(+s->FineSeed, 194);          // lowest bin whose window holds 200
    EXPECT_EQ(+s->CoarseSeed, 476 - 6);    // 1500 & 0x3FF = 476
    EXPECT_FLOAT_EQ(+s->FineSpeed, 0.1f);  // bin 7's window starts at bin 1
    EXPECT_EQ(+s->CoarseSpeed, 0.0f);
    EXPECT_EQ(+s->DominantFert1, s->CoarseFert1);
    EXPECT_EQ(+pts.SeedRef, uint32_t(s->FineSeed));
    EXPECT_EQ(+pts.Fert1Ref, uint32_t(s->CoarseFert1));

    // The histograms are reused: a second set sees nothing of the first.
    CGBDPoints other;
    GBDPOINT one = Pt(1, 3000, 3.0f);
    other.Add(&one);
    const GBDSTATS* o = other.GetStatistics();
    EXPECT_EQ(+o->FineDominant, 1);
    EXPECT_EQ(+o->FineSeed, 2994);
    EXPECT_EQ(+o->CoarseSeed, 0);
    EXPECT_FLOAT_EQ(+o->FineSpeed, 2.4f);
    EXPECT_EQ(+s->CoarseSeed, 470);
}

TEST(PointSet, ExtremesAndLimits)
{
    CGBDPoints pts;
    const GBDPOINT* mn = pts.GetMinPoint();
    EXPECT_EQ(+mn->Day, 73000);
    EXPECT_EQ(+mn->Kind, 3);
    EXPECT_EQ(+pts.GetMaxPoint()->Y, -1073741823.5);

    GBDPOINT a = Pt(1, 10), b = Pt(1, 20);
    a.Day = 100;
    a.Seconds = 500;
    a.Alarm = 0x41;
    b.Day = 99;
    b.Seconds = 86000;
    b.Alarm = 0x140;
    b.Y = -3.5;
    pts.Add(&a);
    pts.Add(&b);
    EXPECT_EQ(+pts.GetMaxPoint()->Seed, 20u);
    EXPECT_EQ(+pts.GetMaxPoint()->Day, 100);
    EXPECT_EQ(+pts.GetMaxPoint()->Seconds, 500u);
    EXPECT_EQ(+pts.GetMinPoint()->Day, 99);
    EXPECT_EQ(+pts.GetMinPoint()->Seconds, 86000u);
    EXPECT_EQ(+pts.GetMinPoint()->Y, -3.5);
    EXPECT_EQ(+pts.GetMaxPoint()->Alarm, 0x141u);
    EXPECT_EQ(+pts.GetMinPoint()->Alarm, 0x40u);

    EXPECT_TRUE(pts.IsPointInLimits(1, nullptr, nullptr));
    EXPECT_FALSE(pts.IsPointInLimits(2, nullptr, nullptr));
    GBDPOINT lo = *pts.GetMinPoint(), up = *pts.GetMaxPoint();
    EXPECT_TRUE(pts.IsPointInLimits(0, &lo, &up));
    EXPECT_TRUE(pts.IsPointInLimits(1, &lo, &up));
    up.Alarm = 255;  // bit 0x100 of point 1 is not allowed
    EXPECT_TRUE(pts.IsPointInLimits(0, &lo, &up));
    EXPECT_FALSE(pts.IsPointInLimits(1, &lo, &up));
    lo.Alarm = 0x01;  // required bit
    EXPECT_TRUE(pts.IsPointInLimits(0, &lo, nullptr));
    EXPECT_FALSE(pts.IsPointInLimits(1, &lo, nullptr));
    lo = *pts.GetMinPoint();
    lo.Day = 100;
    lo.Seconds = 0;
    EXPECT_TRUE(pts.IsPointInLimits(0, &lo, nullptr));
    EXPECT_FALSE(pts.IsPointInLimits(1, &lo, nullptr));
}

TEST(PointSet, KeepTrackPoint)
{
    CGBDPoints pts;
    pts.CS2CS.GetSource()->SetType(PRJ_UTM);  // metres
    pts.CS2CS.GetSource()->SetUTMZone(20, false);
    pts.MaxDeltaDir = 2.0;
    for (double x : {0.0, 10.0, 20.0, 30.0, 40.0}) {
        GBDPOINT p = Pt(1, 0);
        p.X = 500000 + x;
        p.Y = 6000000 + (x == 20.0 ? 5.0 : 0.0);
        pts.Add(&p);
    }
    int32_t b = 3;
    EXPECT_TRUE(pts.KeepTrackPoint(0, b));  // compression off
    pts.ComprimirTrack = 1;
    b = 1;
    EXPECT_FALSE(pts.KeepTrackPoint(0, b));  // the next point
    b = 4;
    EXPECT_TRUE(pts.KeepTrackPoint(0, b));  // the last point
    b = 3;  // point 2 is 5 m off the line 0-3: the candidate steps back
    EXPECT_TRUE(pts.KeepTrackPoint(0, b));
    EXPECT_EQ(b, 2);
    b = 4;
    EXPECT_TRUE(pts.KeepTrackPoint(2, b));
    b = 3;
    pts.GetAt(2)->Y = 6000000;  // collinear now
    EXPECT_FALSE(pts.KeepTrackPoint(1, b));
    pts.GetAt(3)->Altitude = 50;  // more than MaxDeltaH
    EXPECT_TRUE(pts.KeepTrackPoint(1, b));
    b = 0;
    EXPECT_TRUE(pts.KeepTrackPoint(1, b));
    b = 7;
    EXPECT_FALSE(pts.KeepTrackPoint(1, b));
}

TEST(PointSet, TextLines)
{
    CGBDPoints pts;
    const char* longLine =
        "1 6 -58.25,-34.5,25.5,7.25,12:30:05,02/03/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1F";
    ASSERT_NE(pts.AddTextLine(longLine), nullptr);
    const GBDPOINT& p = *pts.GetAt(0);
    EXPECT_EQ(+p.Kind, 1);
    EXPECT_EQ(+p.PointType, 6);
    EXPECT_EQ(+p.X, -58.25);
    EXPECT_EQ(+p.Y, -34.5);
    EXPECT_EQ(+p.Altitude, 25.5f);
    EXPECT_EQ(+p.Speed, 7.25f);
    EXPECT_EQ(+p.Seconds, 12u * 3600 + 30 * 60 + 5);
    EXPECT_EQ(+p.Day, 38413);
    EXPECT_EQ(+p.SatFix, 7);
    EXPECT_EQ(+p.SatView, 9);
    EXPECT_EQ(+p.FixMode, 3);
    EXPECT_EQ(+p.PDop, 2.0f);
    EXPECT_EQ(+p.Seed, 300u);
    EXPECT_EQ(+p.RPM, 1200u);
    EXPECT_EQ(+p.Extra1, 100);
    EXPECT_EQ(+p.Extra2, 0x14);
    EXPECT_EQ(+p.Alarm, 0x40u);
    EXPECT_EQ(+p.Extra3, 0x1Fu);

    // The last value missing: neither form, no point.
    EXPECT_EQ(pts.AddTextLine("1 6 -58.25,-34.5,25.5,7.25,12:30:05,02/03/2005,7,9,3,2.0,300,1200,100,0x14,0x40,"),
              nullptr);
    // Short form: Kind and PointType 0.
    ASSERT_NE(pts.AddTextLine("-58.2500000000,-34.5000000000,25.000,7.500,43200,38413"), nullptr);
    EXPECT_EQ(+pts.GetAt(1)->Kind, 0);
    EXPECT_EQ(+pts.GetAt(1)->Seconds, 43200u);
    // Shorter than 44 characters: nothing even though it would convert.
    EXPECT_EQ(pts.AddTextLine("-58.25,-34.5,25.0,7.5,43200,38413"), nullptr);
    EXPECT_EQ(pts.AddTextLine(""), nullptr);
    // Overflowing numbers saturate rather than misbehave.
    ASSERT_NE(pts.AddTextLine("-58.2500000000,-34.5000000000,1e300,7.500,99999999999,38413"), nullptr);
    EXPECT_TRUE(std::isinf(pts.GetAt(2)->Altitude));
    EXPECT_EQ(pts.GetPointCount(), 3u);
    // A long line with a date that does not exist ends the reading.
    EXPECT_THROW(pts.AddTextLine("1 6 -58.25,-34.5,25.5,7.25,12:30:05,30/02/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1"),
                 EConvertError);
    CommaLocale comma;
    ASSERT_NE(pts.AddTextLine(longLine), nullptr);
    EXPECT_EQ(+pts.GetAt(3)->Speed, 7.25f);
    EXPECT_EQ(pts.GetTimeText(3), "12:30:05");
    EXPECT_EQ(pts.GetDateText(3), "02/03/2005");
    EXPECT_EQ(pts.GetTimeText(4), "");
}

namespace {

// A "DGPT" record of an older layout: the header fields, then count records.
CMemoryStream OldDgpt(uint32_t version, uint32_t size, uint32_t count, bool withSettings)
{
    CMemoryStream ms;
    ms.WriteStr("DGPT");
    if (version >= 0x80010000u) ms.WriteDWord(version);
    ms.WriteDWord(6000);   // ImplementWidth
    ms.WriteDWord(75);     // SeedKgHaUsed
    ms.WriteDWord(123);    // SeedRef
    if (withSettings) {
        CGPSBinDataCfg cfg;
        cfg.GMTime = 5;
        cfg.Write(ms);
    }
    ms.WriteDWord(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> r(size, 0);
        const int32_t kind = 1;
        const double y = -34.0 - i;
        const uint32_t seed = 300 + i, rpm = 1000 + i;
        std::memcpy(r.data(), &kind, 4);
        if (size == 89) {
            std::memcpy(r.data() + 4, &y, 8);  // offset 8 of the record
            r[80] = i % 2;
            std::memcpy(r.data() + 81, &seed, 4);
            std::memcpy(r.data() + 85, &rpm, 4);
        } else {
            const int32_t type = 5;
            std::memcpy(r.data() + 4, &type, 4);
            std::memcpy(r.data() + 8, &y, 8);
            if (size == 92) {
                std::memcpy(r.data() + 84, &seed, 4);
                std::memcpy(r.data() + 88, &rpm, 4);
            } else {
                std::memcpy(r.data() + 96, &seed, 4);
                const uint32_t presc[4] = {7, 8, 9, 10};
                std::memcpy(r.data() + 108, presc, 16);
            }
        }
        ms.Write(r.data(), r.size());
    }
    return ms;
}

} // namespace

TEST(PointRecord, OlderLayouts)
{
    {
        CMemoryStream ms = OldDgpt(0, 89, 2, false);  // 1.0.0: no version word
        CGBDPoints pts;
        ASSERT_TRUE(pts.Read(ms));
        EXPECT_EQ(+ms.ReadPos, int32_t(ms.GetSize()));
        EXPECT_EQ(+pts.ImplementWidth, 6000u);
        EXPECT_EQ(+pts.SeedRef, 123u);
        ASSERT_EQ(pts.GetPointCount(), 2u);
        EXPECT_EQ(+pts.GetAt(0)->PointType, 2);
        EXPECT_EQ(+pts.GetAt(1)->PointType, 1);
        EXPECT_EQ(+pts.GetAt(1)->Y, -35.0);
        EXPECT_EQ(+pts.GetAt(1)->Seed, 301u);
        EXPECT_EQ(+pts.GetAt(1)->RPM, 1001u);
        // No settings record: defaults with the source made equal to the target.
        EXPECT_EQ(+pts.GMTime, -3);
        EXPECT_TRUE(pts.CS2CS.GetSource()->IsEqual(pts.CS2CS.GetTarget()));
    }
    {
        CMemoryStream ms = OldDgpt(MakeVersion(2, 5, 0), 92, 2, false);
        CGBDPoints pts;
        ASSERT_TRUE(pts.Read(ms));
        ASSERT_EQ(pts.GetPointCount(), 2u);
        EXPECT_EQ(+pts.GetAt(1)->PointType, 5);
        EXPECT_EQ(+pts.GetAt(1)->Seed, 301u);
        EXPECT_EQ(+pts.GetAt(1)->RPM, 1001u);
    }
    {
        CMemoryStream ms = OldDgpt(MakeVersion(3, 0, 0), 124, 3, false);
        CGBDPoints pts;
        ASSERT_TRUE(pts.Read(ms));
        ASSERT_EQ(pts.GetPointCount(), 3u);
        EXPECT_EQ(+pts.GetAt(2)->Seed, 302u);
        EXPECT_EQ(+pts.GetAt(2)->PrescId, 7u);
        EXPECT_EQ(+pts.GetAt(2)->PrescFert2, 10u);
        EXPECT_EQ(+pts.GetAt(2)->Fert1, 0u);
    }
    {
        CMemoryStream ms = OldDgpt(MakeVersion(3, 1, 0), 132, 2, true);
        CGBDPoints pts;
        ASSERT_TRUE(pts.Read(ms));
        EXPECT_EQ(+pts.GMTime, 5);
        ASSERT_EQ(pts.GetPointCount(), 2u);
        EXPECT_EQ(+pts.GetAt(1)->Seed, 301u);
    }
}

TEST(PointRecord, ShortStreamsFail)
{
    struct Case {
        uint32_t version, size;
        bool settings;
    };
    for (const Case& c : {Case{0, 89, false}, Case{MakeVersion(2, 0, 0), 92, false},
                          Case{MakeVersion(3, 0, 0), 124, false}, Case{MakeVersion(3, 1, 0), 132, true}}) {
        CMemoryStream ms = OldDgpt(c.version, c.size, 2, c.settings);
        // Announce far more points than the stream holds.
        const uint32_t huge = 0x7FFFFFF0u;
        std::memcpy(ms.GetData() + ms.GetSize() - 2 * c.size - 4, &huge, 4);
        CGISProgress sink;
        CGBDPoints pts;
        pts.Progress = &sink;
        EXPECT_FALSE(pts.Read(ms));
        EXPECT_EQ(pts.GetPointCount(), 0u);
        EXPECT_EQ(+ms.ReadPos, int32_t(ms.GetSize()));
        EXPECT_EQ(sink.ErrorText, "Tamaño de bloque inválido.");
    }
    // A settings record with another tag in a 3.1.0 record.
    CMemoryStream bad;
    bad.WriteStr("DGPT");
    bad.WriteDWord(MakeVersion(3, 1, 0));
    bad.WriteDWord(1).WriteDWord(2).WriteDWord(3);
    bad.WriteStr("XXXX");
    CGISProgress sink;
    CGBDPoints pts;
    pts.Progress = &sink;
    EXPECT_FALSE(pts.Read(bad));
    EXPECT_EQ(+sink.Status, GISSTATUS_ERROR);
    CMemoryStream other;
    other.WriteStr("DGPX");
    EXPECT_FALSE(pts.Read(other));
    EXPECT_EQ(+other.ReadPos, 0);
}

TEST(PointRecord, WriteReadAndCopy)
{
    CGBDPoints a;
    a.ImplementWidth = 4999;
    a.SeedKgHaUsed = 80;
    a.SeedRef = 250;
    a.GMTime = 1;
    for (int i = 0; i < 5000; ++i) {
        GBDPOINT p = Pt(i % 2 ? 1 : 2, uint32_t(i));
        p.X = -58 + i * 1e-5;
        p.Y = -34;
        p.Seconds = uint32_t(i);
        p.PrescFert2 = uint32_t(i * 3);
        a.Add(&p);
    }
    CMemoryStream ms;
    ASSERT_TRUE(a.Write(ms));
    EXPECT_EQ(std::memcmp(ms.GetData(), "DGPT\0\x00\x01\x03\x80", 9), 0);
    CGBDPoints b;
    ASSERT_TRUE(b.Read(ms));
    EXPECT_EQ(+ms.ReadPos, int32_t(ms.GetSize()));
    ASSERT_EQ(b.GetPointCount(), 5000u);
    EXPECT_EQ(std::memcmp(b.GetPoints(), a.GetPoints(), 5000 * sizeof(GBDPOINT)), 0);
    EXPECT_EQ(+b.ImplementWidth, 4999u);
    EXPECT_EQ(+b.SeedKgHaUsed, 80u);
    EXPECT_EQ(+b.SeedRef, 250u);
    EXPECT_EQ(+b.GMTime, 1);

    ASSERT_TRUE(a.BuildTracks(nullptr, nullptr));
    CGISObject parent(nullptr, 0);
    CGBDPoints c(&parent);
    c.Copy(a);
    EXPECT_EQ(+c.Parent, &parent);
    ASSERT_EQ(c.GetPointCount(), 5000u);
    EXPECT_EQ(std::memcmp(c.GetPoints(), a.GetPoints(), 5000 * sizeof(GBDPOINT)), 0);
    EXPECT_EQ(c.TrackLayer.GetCount(), a.TrackLayer.GetCount());
    EXPECT_EQ(+c.GetStatistics()->FineCount, a.GetStatistics()->FineCount);
    EXPECT_EQ(+c.SeedRef, a.SeedRef);
}

// The statistics a read counts as the points arrive equal a full pass over
// the points, also after a failed read and when the set is cut short after
// reading; the calibration defaults still apply.
TEST(PointRecord, StatisticsCountedWhileReading)
{
    auto fields = [](const GBDSTATS& s) {
        return std::vector<double>{double(s.FineDominant), double(s.CoarseCount), double(s.FineCount),
                                   s.CoarseSpeed, s.FineSpeed, s.DominantSpeed, double(s.CoarseSeed),
                                   double(s.FineSeed), double(s.CoarseFert1), double(s.DominantFert1),
                                   double(s.FineFert1), double(s.CoarseFert2), double(s.DominantFert2),
                                   double(s.FineFert2)};
    };
    std::mt19937 rng(7);
    const int types[] = {1, 2, 3, 5, 6, 7};
    CGBDPoints a;
    for (int i = 0; i < 10000; ++i) {  // more than one run of records
        GBDPOINT p = Pt(types[rng() % 6], rng() % 40000, float(rng() % 300) * 0.1f - 1.0f);
        p.Fert1 = rng() % 70000;
        p.Fert2 = rng() % 200;
        if (i % 97 == 0) p.Speed = std::numeric_limits<float>::quiet_NaN();
        a.Add(&p);
    }
    CMemoryStream ms;
    ASSERT_TRUE(a.Write(ms));
    CGBDPoints full;
    full.Copy(a);  // its statistics come from a full pass

    // A read whose source fails part way leaves nothing behind for the
    // next one.
    struct FailingSource : CStreamSource {
        const uint8_t* data;
        size_t left;
        bool Pull(uint8_t* dst, size_t n) override
        {
            if (n > left) return false;
            std::memcpy(dst, data, n);
            data += n;
            left -= n;
            return true;
        }
    } source;
    source.data = ms.GetData();
    source.left = ms.GetSize() * 3 / 5;
    CMemoryStream failing;
    ASSERT_TRUE(failing.AttachSource(&source, uint32_t(ms.GetSize())));
    CGBDPoints broken;
    EXPECT_FALSE(broken.Read(failing));
    EXPECT_EQ(broken.GetPointCount(), 0u);

    CGBDPoints b;
    ms.ReadPos = 0;
    ASSERT_TRUE(b.Read(ms));
    EXPECT_EQ(fields(*b.GetStatistics()), fields(*full.GetStatistics()));
    EXPECT_EQ(+b.SeedKgHaUsed, 90u);
    EXPECT_EQ(+b.SeedRef, full.SeedRef);
    EXPECT_EQ(+b.Fert1Ref, full.Fert1Ref);
    EXPECT_EQ(+b.Fert2Ref, full.Fert2Ref);

    // Cut short after reading: counted again over what is left.
    CGBDPoints c, shortSet;
    ms.ReadPos = 0;
    ASSERT_TRUE(c.Read(ms));
    ASSERT_TRUE(c.SetCount(3000));
    for (uint32_t i = 0; i < 3000; ++i) shortSet.Add(a.GetAt(i));
    EXPECT_EQ(fields(*c.GetStatistics()), fields(*shortSet.GetStatistics()));
    EXPECT_NE(fields(*c.GetStatistics()), fields(*full.GetStatistics()));
}

TEST(PointSet, EmptySetKeepsItsProjection)
{
    CGBDPoints pts;
    CProjection other;
    other.Copy(pts.CS2CS.GetTarget());
    ASSERT_TRUE(other.SetUTMZone(21, true));
    EXPECT_TRUE(pts.SetProjection(&other));
    EXPECT_EQ(pts.CS2CS.GetTarget()->UTMZone, 20);
    EXPECT_EQ(pts.CS2CS.GetSource()->Type, PRJ_GEOGRAPHIC);
}

TEST(PointSet, CountAndCapacity)
{
    CGBDPoints pts;
    ASSERT_TRUE(pts.SetCount(10));
    EXPECT_EQ(pts.GetCapacity(), 15u);
    pts.GetAt(9)->Seed = 5;
    ASSERT_TRUE(pts.SetCount(4));
    EXPECT_EQ(pts.GetCapacity(), 4u);
    ASSERT_TRUE(pts.SetCount(6));
    EXPECT_EQ(+pts.GetAt(5)->Seed, 0u);
    EXPECT_FALSE(pts.SetCapacity(0xFFFFFFFFu));
    EXPECT_EQ(pts.GetPointCount(), 6u);
    ASSERT_TRUE(pts.SetCount(0));
    EXPECT_EQ(pts.GetCapacity(), 0u);
    EXPECT_EQ(+pts.ImplementWidth, 5000u);
}

// The extremes a read widens run by run equal a full pass over the points it
// holds: after a whole read (one layout per record size), after a failed
// read, after the count changes and after the points are edited in place.
TEST(PointRecord, ExtremesWidenedWhileReading)
{
    auto same = [](CGBDPoints& got, const CGBDPoints& points) {
        CGBDPoints full;
        full.Copy(points);  // its extremes come from a full pass
        full.UpdateMinMax();
        const GBDPOINT gotMax = *got.GetMaxPoint(), gotMin = *got.GetMinPoint();
        return std::memcmp(&gotMax, &full.MaxPoint, sizeof(GBDPOINT)) == 0 &&
               std::memcmp(&gotMin, &full.MinPoint, sizeof(GBDPOINT)) == 0;
    };
    std::mt19937 rng(11);
    CGBDPoints a;
    for (int i = 0; i < 10000; ++i) {  // more than one run of records
        GBDPOINT p = Pt(1 + int(rng() % 7), rng() % 40000, float(rng() % 300) * 0.1f - 1.0f);
        p.X = -60.0 + double(rng() % 100000) * 1e-5;
        p.Y = -35.0 - double(rng() % 100000) * 1e-5;
        p.Altitude = float(rng() % 5000) * 0.1f - 20.0f;
        p.PDop = float(rng() % 90) * 0.1f;
        p.SatFix = int32_t(rng() % 13);
        p.SatView = int32_t(rng() % 20);
        p.RPM = rng() % 3000;
        p.Day = int32_t(45000 + rng() % 3);
        p.Seconds = rng() % 86400;
        p.Alarm = rng() % 4 == 0 ? 0xFFFFFFFFu : rng() & 0xFFu;
        a.Add(&p);
    }
    CMemoryStream ms;
    ASSERT_TRUE(a.Write(ms));

    CGBDPoints b;
    ms.ReadPos = 0;
    ASSERT_TRUE(b.Read(ms));
    EXPECT_FALSE(b.GeometryDirty);
    EXPECT_TRUE(same(b, a));
    EXPECT_EQ(b.GetMaxPoint()->Altitude, a.GetMaxPoint()->Altitude);

    // Older record sizes take the same path through the extremes.
    for (const auto& [version, size] : {std::pair<uint32_t, int>{0, 89}, {MakeVersion(2, 5, 0), 92},
                                        {MakeVersion(3, 0, 0), 124}}) {
        CMemoryStream old = OldDgpt(version, size, 3, false);
        CGBDPoints o;
        ASSERT_TRUE(o.Read(old)) << size;
        EXPECT_TRUE(same(o, o)) << size;
        EXPECT_NE(o.GetMaxPoint()->Seed, 0u) << size;
    }

    // A read that fails part way: the extremes of an empty set.
    CMemoryStream cut;
    cut.Write(ms.GetData(), ms.GetSize() / 2);
    cut.ReadPos = 0;
    EXPECT_FALSE(b.Read(cut));
    CGBDPoints empty;
    EXPECT_TRUE(same(b, empty));
    // and a read after it starts afresh.
    ms.ReadPos = 0;
    ASSERT_TRUE(b.Read(ms));
    EXPECT_TRUE(same(b, a));

    // Cut short, grown with a zero point, edited in place, reprojected: a
    // full pass again.
    ASSERT_TRUE(b.SetCount(3000));
    CGBDPoints shortSet;
    for (uint32_t i = 0; i < 3000; ++i) shortSet.Add(a.GetAt(i));
    EXPECT_TRUE(same(b, shortSet));
    ms.ReadPos = 0;
    ASSERT_TRUE(b.Read(ms));
    ASSERT_TRUE(b.SetCapacity(2000));
    EXPECT_TRUE(same(b, b));
    EXPECT_EQ(b.GetPointCount(), 2000u);
    ASSERT_TRUE(b.SetCount(2001));
    EXPECT_EQ(b.GetMinPoint()->Seed, 0u);
    ms.ReadPos = 0;
    ASSERT_TRUE(b.Read(ms));
    b.GetPoints()[17].RPM = 999999;
    b.MarkChanged();
    EXPECT_EQ(b.GetMaxPoint()->RPM, 999999u);
    EXPECT_TRUE(same(b, b));
}
