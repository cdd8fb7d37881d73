// The record decoders on the byte examples of their rules.
#include <gtest/gtest.h>

#include "LogBuilder.h"
#include "seedlog/GPSBinData.h"

using namespace gbdlog;

namespace {

// The text is kept in a local string because the decoder gets a bare pointer into it;
// log.Str().data() alone would point into a temporary that is gone by the next statement.
void Decode(CGPSBinData& d, const Log& log)
{
    const std::string s = log.Str();
    d.DecodeLog(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Builds a point a given number of seconds after the default clock's hour: At(75, lat) is minute
// 1, second 15. Nothing carries into the hour, so the second must stay below 3600.
Point At(int second, double lat, unsigned seed = 300)
{
    Point p;
    p.clock.second = second % 60;
    p.clock.minute = second / 60;
    p.lat = lat;
    p.seed = seed;
    return p;
}

} // namespace

// A 32-byte record must lie inside one 512-byte block and have a type byte without flag bits. The
// cases break one rule at a time, so a count of 0 points to that rule.
TEST(Decoders, PlaceAndFlagBits)
{
    Point p;
    {
        Log log;
        // 480 + 32 = 512, the last place where the record still fits its block.
        log.At(480, PointRecord(p));
        CGPSBinData d;
        Decode(d, log);
        EXPECT_EQ(d.Points.GetPointCount(), 1u);
    }
    {
        // At 488 a 32-byte record would cross the block: never decoded.
        Bytes r = PointRecord(p);
        Log log;
        // The first 24 bytes fill 488 to 511 and the last 8 open the next block. The record is
        // whole in the byte stream, so its place alone must reject it.
        log.At(488, Bytes(r.begin(), r.begin() + 24)).NewBlock().At(0, Bytes(r.begin() + 24, r.end()));
        CGPSBinData d;
        Decode(d, log);
        EXPECT_EQ(d.Points.GetPointCount(), 0u);
    }
    {
        Bytes r = PointRecord(p);
        r[0] = 0x27;  // type 7 with a flag bit
        // Sealed again after the change, so that the flag bit and not a wrong sum is what rejects
        // the record.
        Seal(r.data(), 32);
        Log log;
        log.Add(r);
        CGPSBinData d;
        Decode(d, log);
        EXPECT_EQ(d.Points.GetPointCount(), 0u);
    }
}

TEST(Decoders, GarbageThenGenerationThreeState)
{
    Log log;
    log.Add(Bytes{0x55, 1, 2, 3, 4, 5, 6, 7}).Add(Bytes{0x66, 0, 0, 0, 0, 0, 0, 0});
    // Type 20 is an 8-byte state record; its byte 1 holds the 100 checked below as StateValue1.
    log.Add(Raw(20, 8, {{1, 100}, {5, 3}, {6, 1}}));
    CGPSBinData d;
    const std::string s = log.Str();
    int pos = 0;
    ASSERT_TRUE(d.DecodeGen3(reinterpret_cast<const uint8_t*>(s.data()), pos));
    // Two garbage units of 8 bytes are stepped over and the 8-byte record is consumed: 8 + 8 + 8 =
    // 24.
    EXPECT_EQ(pos, 24);
    ASSERT_EQ(d.States.GetCount(), 1);
    // No point has been decoded that could give the state a day, so the marker stays.
    EXPECT_EQ(d.States[0]->Day, kNoPointDay);
    EXPECT_EQ(d.States[0]->StateValue1, 100);
}

TEST(Decoders, PointSkipRules)
{
    struct Case {
        const char* what;
        double dlat;      // degrees from the previous point
        unsigned speed;   // tenths
        bool kept;
    };
    // At rest, the smallest step that counts lies between 0.01 and 0.03 arc-second. When moving,
    // 0.01 is enough, but an identical place is skipped at any speed tried here.
    const Case cases[] = {
        {"0.01 arc-second at rest", 0.01 / 3600, 0, false},
        {"0.01 arc-second moving", 0.01 / 3600, 1, true},
        {"same place moving", 0, 100, false},
        {"0.03 arc-second at rest", 0.03 / 3600, 0, true},
    };
    for (const Case& c : cases) {
        Point a = At(0, -34.5), b = At(1, -34.5 + c.dlat);
        b.speed = c.speed;
        Log log;
        log.Add(PointRecord(a)).Add(PointRecord(b));
        CGPSBinData d;
        Decode(d, log);
        // The first point has nothing before it to be compared with, so it is kept in each case
        // and the count is 2 or 1.
        EXPECT_EQ(d.Points.GetPointCount(), c.kept ? 2u : 1u) << c.what;
    }
    // Skipped but not rejected: the record is consumed, so the scan moves on
    // past all of it (its inner units are not tried as other records).
    Point zero = At(2, -34.4);
    zero.zeroDate = true;
    Log log;
    log.Add(PointRecord(zero));
    CGPSBinData d;
    const std::string s = log.Str();
    int pos = 0;
    // A zero date yields no point, yet the call succeeds and moves pos over the 32 bytes.
    EXPECT_TRUE(d.DecodeGen1(reinterpret_cast<const uint8_t*>(s.data()), pos));
    EXPECT_EQ(pos, 32);
    EXPECT_EQ(d.Points.GetPointCount(), 0u);
    Point april = At(3, -34.3);
    april.clock.month = 4;
    april.clock.day = 31;
    Log l2;
    l2.Add(PointRecord(april));
    const std::string s2 = l2.Str();
    pos = 0;
    // 31 April is different from a zero date: the record is refused and pos stays, which leaves
    // the caller to go on from the same place.
    EXPECT_FALSE(d.DecodeGen1(reinterpret_cast<const uint8_t*>(s2.data()), pos));
    EXPECT_EQ(pos, 0);
}

TEST(Decoders, GenerationTwoPointType)
{
    Point p;
    p.type = 12;
    // The seed's high byte 5 shares byte 27 with the type bits: 3 << 6 | 5 = 0xC5. Without
    // masking, the seed would read 197 * 256 + 17 = 50449 instead of 1297.
    p.seed = 5 * 256 + 17;
    p.typeBits = 3;  // byte 27 = 0xC5
    p.extra1 = 59;   // any value in generation 2
    Log log;
    log.Add(PointRecord(p));
    CGPSBinData d;
    Decode(d, log);
    ASSERT_EQ(d.Points.GetPointCount(), 1u);
    // The unary plus passes the macro a value, not a reference to the record's field.
    EXPECT_EQ(+d.Points.GetAt(0)->PointType, 6);
    EXPECT_EQ(+d.Points.GetAt(0)->Seed, 5u * 256 + 17);
    EXPECT_EQ(+d.Points.GetAt(0)->Extra1, 59);
}

TEST(Decoders, ConfigurationWidthsAndLimits)
{
    struct Case {
        const char* what;
        Bytes rec;
        bool accepted;
        uint32_t width;
    };
    // An accepted record sets the width in mm plus 999: 8 * 500 + 999 = 4999 and 6000 + 999 =
    // 6999. A refused one leaves 5000. Byte 25 acts as a signed number: 244 is -12 and passes, 243
    // is -13 and fails. The spacing byte counts 5 mm, so 241 is 1205 mm. Lot 10000 is 0x2710, low
    // byte first.
    const Case cases[] = {
        {"type 6, 8 rows of 500 mm", Config6(8, 100, false), true, 4999},
        {"type 17, 6000 mm", Config17(0x00, 0x3C), true, 6999},
        {"type 6, byte 25 = 243", Config6(8, 100, false, {{25, 243}}), false, 5000},
        {"type 6, byte 25 = 244", Config6(8, 100, false, {{25, 244}}), true, 4999},
        {"type 6, byte 25 = 12", Config6(8, 100, false, {{25, 12}}), true, 4999},
        {"type 6, 5 rows", Config6(5, 100, false), false, 5000},
        {"type 6, 1205 mm", Config6(8, 241, false), false, 5000},
        {"type 17, lot 10000", Config17(0, 0x3C, {{2, 0x10}, {3, 0x27}}), false, 5000},
    };
    for (const Case& c : cases) {
        Log log;
        log.Add(c.rec);
        CGPSBinData d;
        Decode(d, log);
        EXPECT_EQ(d.Cfgs.GetCount(), c.accepted ? 1 : 0) << c.what;
        EXPECT_EQ(d.Points.ImplementWidth, c.width) << c.what;
    }
}

TEST(Decoders, StateStampsAndMarker)
{
    Log log;
    log.Add(Raw(8, 8, {{1, 100}, {4, 3}}));    // before any point: marker day
    log.Add(Raw(8, 8, {{1, 120}, {4, 3}}));
    Point p = At(10, -34.5);
    p.lon = -58.25;
    log.Add(PointRecord(p));
    log.Add(Raw(14, 8, {{1, 60}, {5, 2}}));    // stamps itself and the two before
    // The value 40 is below the lowest accepted value of 50, so this record adds no state and the
    // count stays at 3.
    log.Add(Raw(8, 8, {{1, 40}, {4, 3}}));     // invalid, stamps nothing new
    CGPSBinData d;
    // With no shift from GMT the clock's hour 12 reaches the states unchanged.
    d.Points.GMTime = 0;
    Decode(d, log);
    ASSERT_EQ(d.States.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.States[i]->Seconds, 12 * 3600 + 10) << i;
        EXPECT_EQ(d.States[i]->Day, 38413) << i;
        // Places are stored in thousandths of an arc-second: -34.5 * 3600000 = -124200000.
        EXPECT_EQ(d.States[i]->Lat, -124200000) << i;
        EXPECT_EQ(d.States[i]->Lon, -209700000) << i;
    }
    EXPECT_EQ(d.States[2]->StateValue1, 60);
}

TEST(Decoders, SeedDelayOfThreeSeconds)
{
    // Fine-grain points one second apart; with D = 3 the seed of point n is
    // written into the point three seconds earlier.
    Log log;
    for (int i = 0; i < 8; ++i) {
        Point p = At(i, -34.5 + i * 0.0001, 100 + i);
        p.typeBits = 1;
        log.Add(PointRecord(p));
    }
    CGPSBinData d;
    // Must be set before decoding, because the seeds are moved while the points are read.
    d.Points.GFSeedDelay = 3;
    Decode(d, log);
    ASSERT_EQ(d.Points.GetPointCount(), 8u);
    // Point 0 never enters the buffer; points 1..4 take the seeds of 4..7.
    const uint32_t expect[8] = {100, 104, 105, 106, 107, 105, 106, 107};
    // Points 5 to 7 keep their own seeds, since no point follows them by three seconds.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(+d.Points.GetAt(i)->Seed, expect[i]) << i;
}

TEST(Decoders, CoarseRingCarriesASeedChangeBack)
{
    Log log;
    for (int i = 0; i < 21; ++i) {
        // The step of 0.0001 degree is 0.36 arc-second, wide enough that no point is skipped as
        // standing still. The last point, at second 20, brings the new seed, which reaches back to
        // second 10.
        Point p = At(i, -34.5 + i * 0.0001, i < 20 ? 300 : 320);
        log.Add(PointRecord(p));
    }
    CGPSBinData d;
    Decode(d, log);
    ASSERT_EQ(d.Points.GetPointCount(), 21u);
    // Time rule: back from the new point until 10 seconds are covered.
    for (uint32_t i = 0; i < 21; ++i)
        EXPECT_EQ(+d.Points.GetAt(i)->Seed, i >= 10 ? 320u : 300u) << i;
}
