// The log container: record lengths and sums, empty blocks, the GPS fix
// group, coordinates, local time, partial blocks, file kinds and "GBD ".
#include <gtest/gtest.h>

#include <cmath>

#include "LogBuilder.h"
#include "common/TestDirs.h"
#include "foundation/MemStream.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GPSBinData.h"

using namespace gbdlog;

namespace {

// Decodes the log held in the bytes with a fresh object.
struct Decoded {
    CGPSBinData log;
    explicit Decoded(const std::string& bytes, int gmt = 0)
    {
        // The shift must be known before decoding, which turns the log's clock into local seconds
        // and day.
        log.Points.GMTime = gmt;
        log.DecodeLog(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    uint32_t count() const { return log.Points.GetPointCount(); }
    // Dereferences without a check, so a test must assert count() before it asks for a point.
    const GBDPOINT& at(uint32_t i) const { return *log.Points.GetAt(i); }
};

} // namespace

// The low five bits of the type byte choose the length: 0x27 counts as 7 and gives 32, 0xE1 counts
// as 1 and gives 8. Types without a record, such as 0, 25 (0x19) and 31, give 0.
TEST(LogRecords, SizesByTypeBits)
{
    const std::pair<int, int> cases[] = {{1, 8},   {2, 8},   {3, 8},   {4, 8},   {5, 8},   {8, 8},   {14, 8},
                                         {20, 8},  {9, 16},  {10, 16}, {15, 16}, {16, 16}, {21, 16}, {6, 32},
                                         {7, 32},  {0x27, 32}, {12, 40}, {18, 40}, {23, 40}, {11, 48}, {13, 48},
                                         {17, 48}, {19, 48}, {22, 48}, {24, 48}, {0, 0},   {0x19, 0}, {31, 0},
                                         {0x20, 0}, {0xE1, 8}};
    for (auto [type, len] : cases) EXPECT_EQ(GetGBDRecordSize(uint8_t(type)), len) << type;
}

TEST(LogRecords, ZeroSum)
{
    // 1 + 2 + ... + 7 = 28 and 0xE4 is 228; together 256, whose low byte is 0.
    const uint8_t good[8] = {1, 2, 3, 4, 5, 6, 7, 0xE4};
    const uint8_t bad[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(CheckGBDRecordSum(good, 8));
    EXPECT_FALSE(CheckGBDRecordSum(bad, 8));
    // The sum over no bytes is 0, so a length of 0 passes. The length has to be checked
    // separately.
    EXPECT_TRUE(CheckGBDRecordSum(bad, 0));
}

TEST(LogRecords, CheckLogDate)
{
    // Starts with a value that is neither result, which shows that success writes the day number
    // and failure writes 0.
    double d = 5.0;
    EXPECT_TRUE(CheckLogDate(d, 2005, 3, 2));
    // Days counted from 30 December 1899: 1 January 2005 is 38353, and 60 days later comes 2
    // March.
    EXPECT_EQ(d, 38413.0);
    d = 5.0;
    EXPECT_FALSE(CheckLogDate(d, 2005, 2, 30));
    EXPECT_EQ(d, 0.0);
    // Just outside the limits on both sides: months 0 and 13, days 0 and 32.
    for (auto [m, day] : {std::pair{0, 1}, {13, 1}, {1, 0}, {1, 32}}) EXPECT_FALSE(CheckLogDate(d, 2005, m, day));
}

TEST(LogFixGroup, DecodesEveryField)
{
    Fix f;
    f.lat = -(34 + 50 / 60.0 + 10 / 3600.0);
    f.lon = 58.5;
    f.marked = true;
    Log log;
    log.Add(FixGroup(f));
    Decoded d(log.Str());
    ASSERT_EQ(d.count(), 1u);
    const GBDPOINT& p = d.at(0);
    // The mark makes this kind 3; the unmarked group in the next test gives kind 2.
    EXPECT_EQ(+p.Kind, 3);
    EXPECT_EQ(+p.PointType, 3);
    EXPECT_DOUBLE_EQ(+p.Y, f.lat);
    EXPECT_DOUBLE_EQ(+p.X, 58.5);
    EXPECT_EQ(+p.Seconds, 12u * 3600);
    EXPECT_EQ(+p.Day, 38413);
    // These values are stored as float, and 2.2 or 2.4 has no exact float, hence the comparison
    // with a tolerance of a few last places.
    EXPECT_FLOAT_EQ(+p.Altitude, 25.0f);
    EXPECT_FLOAT_EQ(+p.Speed, 7.5f);
    EXPECT_FLOAT_EQ(+p.PDop, 2.0f);
    EXPECT_FLOAT_EQ(+p.Dop1, 2.2f);
    EXPECT_FLOAT_EQ(+p.Dop2, 2.4f);
    EXPECT_EQ(+p.SatView, 9);
    EXPECT_EQ(+p.FixMode, 3);
    EXPECT_EQ(+p.SatFix, 7);
    EXPECT_EQ(+p.GpsExtra, 4);
    // Seed and alarm stay 0 in a point that comes from a fix group.
    EXPECT_EQ(+p.Seed, 0u);
    EXPECT_EQ(+p.Alarm, 0u);
}

TEST(LogFixGroup, MarkBitAndPlaceInBlock)
{
    Fix f;
    Log a;
    // Four records of 8 bytes from 480 end exactly at 512, the last place where a group fits.
    a.At(480, FixGroup(f));
    Decoded da(a.Str());
    ASSERT_EQ(da.count(), 1u);
    EXPECT_EQ(+da.at(0).Kind, 2);

    // At 488 the group would cross the block end: its first three records
    // end the block and the fourth opens the next one.
    const Bytes g = FixGroup(f);
    Log b;
    // The 24 bytes at 488 reach 511. The group is complete and in order across the two blocks and
    // still must not be put together.
    b.At(488, Bytes(g.begin(), g.begin() + 24)).NewBlock().At(0, Bytes(g.begin() + 24, g.end()));
    Decoded db(b.Str());
    EXPECT_EQ(db.count(), 0u);
}

TEST(LogFixGroup, CoordinateBytes)
{
    struct Case {
        uint8_t bytes[4];
        bool ok;
        double value;
    };
    // Bytes are degrees, minutes with the sign in the top bit, then thousandths of a second, low
    // byte first. 0x22 is 34; 0xB2 is the sign and 0x32 = 50 minutes; 0x10, 0x27 is 0x2710 =
    // 10000, or 10 seconds. In the second row 0x9E is the sign and 30 minutes, so the sign holds
    // even with 0 degrees.
    const Case cases[] = {
        {{0x22, 0xB2, 0x10, 0x27}, true, -(34 + 50 / 60.0 + 10 / 3600.0)},
        {{0x00, 0x9E, 0x00, 0x00}, true, -0.5},
        {{0x22, 0x3D, 0x00, 0x00}, false, 0},   // 61 minutes
        {{0x22, 0x10, 0x60, 0xEA}, false, 0},   // 60000 thousandths
        {{0x5A, 0x00, 0x00, 0x00}, true, 90.0},
        {{0x5B, 0x00, 0x00, 0x00}, false, 0},   // 91 degrees of latitude
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(DecodeLogCoordinate(c.bytes, true, v), c.ok);
        // The value is compared just for accepted bytes; a refused coordinate makes no promise
        // about v here.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    // A latitude counts bits 0 to 6 of the degrees, a longitude the whole byte.
    const uint8_t high[4] = {0xB4, 0x00, 0x00, 0x00};
    double v = 0;
    EXPECT_TRUE(DecodeLogCoordinate(high, true, v));
    // 0xB4 is 180; without its top bit it is 0x34 = 52.
    EXPECT_EQ(v, 52.0);
    EXPECT_TRUE(DecodeLogCoordinate(high, false, v));
    EXPECT_EQ(v, 180.0);
    const uint8_t over[4] = {0xB5, 0x00, 0x00, 0x00};
    // 0xB5 is 181, one degree beyond the longitude limit.
    EXPECT_FALSE(DecodeLogCoordinate(over, false, v));
}

TEST(LogFixGroup, BadPartsRejectTheGroup)
{
    Fix f;
    Bytes good = FixGroup(f);
    // Changes one byte and seals the 8-byte record that holds it: for byte 10, (10 / 8) * 8 = 8 is
    // that record's start. The sum is right again, so the group is rejected for the value itself.
    auto with = [&](int at, uint8_t v) {
        Bytes b = good;
        b[size_t(at)] = v;
        Seal(b.data() + (at / 8) * 8, 8);
        return b;
    };
    // Bytes 2 to 6 hold month, day, hour, minute and second, tried just outside their ranges. 30
    // February has each part in range and fails only as a date.
    const Bytes bad[] = {
        with(10, 0x3D),  // minutes 61
        [&] { Fix g = f; g.clock.month = 2; g.clock.day = 30; return FixGroup(g); }(),
        with(2, 0), with(2, 13), with(3, 0), with(3, 32), with(4, 24), with(5, 60), with(6, 60),
        with(8, 0x02),   // second record of another type
    };
    for (const Bytes& b : bad) {
        Log log;
        log.Add(b);
        EXPECT_EQ(Decoded(log.Str()).count(), 0u);
    }
    Bytes broken = good;
    // Byte 20 lies in the third record, which is not sealed again. One bad record is enough to
    // lose the group.
    broken[20] ^= 1;  // sum no longer zero
    Log log;
    log.Add(broken);
    EXPECT_EQ(Decoded(log.Str()).count(), 0u);
}

TEST(LogFixGroup, LocalTime)
{
    struct Case {
        int gmt;
        Clock clock;
        uint32_t seconds;
        int y, m, d;
    };
    // The shift can change day, month and year: 01:00 at -3 is 22:00 of the day before, 22 * 3600
    // = 79200. Exactly midnight stays with the old day: 21:00 at +3 gives 86400 on 31 December,
    // not 0 on 1 January. Seconds can thus reach 86400 itself.
    const Case cases[] = {
        {-3, {2005, 3, 2, 1, 0, 0}, 79200, 2005, 3, 1},
        {3, {2005, 12, 31, 23, 0, 0}, 7200, 2006, 1, 1},
        {3, {2005, 12, 31, 21, 0, 0}, 86400, 2005, 12, 31},
        {0, {2000, 1, 1, 0, 0, 0}, 0, 2000, 1, 1},
    };
    for (const Case& c : cases) {
        Fix f;
        f.clock = c.clock;
        Log log;
        log.Add(FixGroup(f));
        Decoded d(log.Str(), c.gmt);
        ASSERT_EQ(d.count(), 1u);
        double expect = 0;
        // The expected day goes through the same date function, which has its own test above.
        ASSERT_TRUE(CheckLogDate(expect, c.y, c.m, c.d));
        EXPECT_EQ(+d.at(0).Seconds, c.seconds);
        EXPECT_EQ(+d.at(0).Day, int32_t(expect));
    }
}

TEST(LogBlocks, EmptyBlockIsSkippedByItsUnitHeads)
{
    // Every unit starts with 0, other bytes hold a valid-looking fix group
    // shifted by one byte: nothing is decoded.
    Bytes b(512, 0);
    Bytes g = FixGroup(Fix());
    // Bytes at multiples of 8 stay 0 and the others become 0x55. A test for emptiness that looked
    // at all bytes would take this block for a used one.
    for (int i = 0; i < 512; ++i)
        if (i % 8) b[size_t(i)] = 0x55;
    Log log;
    log.At(0, b);
    EXPECT_EQ(Decoded(log.Str()).count(), 0u);
    // The same fix group on a unit start is decoded.
    log.At(64, g);
    // The unit heads at 64 and after are no longer 0, so the block is scanned, although its other
    // heads still are.
    EXPECT_EQ(Decoded(log.Str()).count(), 1u);
}

TEST(LogBlocks, GarbageBetweenRecordsAndPartialLastBlock)
{
    Fix f;
    Log log;
    // The low five bits of 0x99 are 25, a type without a length, so the scan has to step over this
    // unit.
    log.Add(Bytes{0x99, 1, 2, 3, 4, 5, 6, 7}).Add(FixGroup(f));
    // Time and place must differ from the first group, or the second could be dropped as a
    // repeated point.
    f.clock.second = 1;
    f.lat += 0.001;
    // Here the sum is right (5 + 0xFB = 256) and type 5 has a length, but no fix group begins with
    // it. The group after it must still be found.
    log.Add(Bytes{0x05, 0, 0, 0, 0, 0, 0, 0xFB}).Add(FixGroup(f));
    std::string s = log.Str();
    // The log ends in the middle of its only block, after the second group.
    s.resize(8 + 32 + 8 + 32 + 5);
    // The groups lie at 8 to 39 and 48 to 79; the log ends at 85, far short of a full block.
    Decoded d(s);
    EXPECT_EQ(d.count(), 2u);
    // A group cut by the end of the file is not decoded from bytes past it.
    s.resize(8 + 32 + 8 + 20);
    // Now 68 bytes are left: the second group starts at 48 and has 20 of its 32 bytes.
    EXPECT_EQ(Decoded(s).count(), 1u);
}

TEST(LogFile, ExtensionDecidesTheReader)
{
    auto dir = test_common::TestScratchDir("seedlog");
    Fix f;
    Log log;
    log.Add(FixGroup(f));
    // A binary log under the ending ".TXT": it is read as binary, so the ending is compared with
    // its case and only ".txt" selects the text reader.
    test_common::WriteFileBytes(dir / "a.TXT", log.Str());
    CGPSBinData upper;
    ASSERT_TRUE(upper.LoadFromFile((dir / "a.TXT").string().c_str()));
    EXPECT_EQ(upper.Points.GetPointCount(), 1u);
    // Loading also records the file's folder, with the slash at its end.
    EXPECT_EQ(upper.Points.WayPointPath, AnsiString((dir.string() + "/").c_str()));

    test_common::WriteFileBytes(dir / "b.txt",
                                "-58.2500000000,-34.5000000000,25.000,7.500,43200,38413\r\n"
                                "1 1 -58.25,-34.5,25.0,7.5,12:00:01,02/03/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1\r\n");
    CGPSBinData text;
    ASSERT_TRUE(text.LoadFromFile((dir / "b.txt").string().c_str()));
    // Both forms of line in the text give a point: the one with plain numbers and the one with
    // written time and date.
    EXPECT_EQ(text.Points.GetPointCount(), 2u);
    CGPSBinData missing;
    EXPECT_FALSE(missing.LoadFromFile((dir / "none.gbd").string().c_str()));
}

TEST(LogFile, StopRequestEndsAfterTheBlock)
{
    CGISProgress sink;
    // The stop is requested before decoding begins, yet it is looked at after a block, so the
    // first block's point is still taken.
    sink.Cancel = 1;
    CGPSBinData log;
    log.Progress = &sink;
    Log l;
    Fix f;
    for (int i = 0; i < 4; ++i) {
        f.clock.second = i;
        f.lat += 0.001;
        // One group in each block, so the number of points tells how many blocks were decoded.
        l.NewBlock().Add(FixGroup(f));
    }
    const std::string s = l.Str();
    // A stopped decode returns false but keeps the points it already has.
    EXPECT_FALSE(log.DecodeLog(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    EXPECT_EQ(log.Points.GetPointCount(), 1u);
}

TEST(LogObject, CurrentInfoIsTheMiddleOne)
{
    // Pairs of table size and chosen index n / 2: 4 and 5 records both choose index 2. For an
    // empty table -1 stands for no choice.
    for (auto [n, pick] : {std::pair{0, -1}, {1, 0}, {4, 2}, {5, 2}}) {
        CGPSBinData log;
        for (int i = 0; i < n; ++i) {
            CKTMonInfo info;
            info.MonitorKind = 5;
            info.Revision = i + 1;
            log.Infos.Add(&info);
        }
        // Set by hand so that the update has work to do; the call must clear it.
        log.InfoStale = 1;
        log.UpdateCurrentInfo();
        EXPECT_EQ(+log.InfoStale, 0);
        // Revisions count from 1, so index 2 shows revision 3. With no records, pick + 1 is 0, the
        // value of an empty identity.
        EXPECT_EQ(log.CurrentInfo.Revision, pick + 1);
        EXPECT_EQ(log.CurrentInfo.MonitorKind, n ? 5 : 0);
    }
}

TEST(LogObject, GbdRecordRoundTrip)
{
    CGPSBinData a;
    a.FileName = "C:\\logs\\lote7.gbd";
    Log l;
    Fix f;
    l.Add(FixGroup(f));
    const std::string s = l.Str();
    a.DecodeLog(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    GBDCFG c{};
    SetCfgValue(c, GBDCFG_LOT, 12);
    a.Cfgs.Add(&c);
    CKTMonState st;
    st.StateValue1 = 60;
    a.States.Add(&st);
    CKTMonInfo info;
    info.MonitorKind = 7;
    a.Infos.Add(&info);
    CMemoryStream ms;
    ASSERT_TRUE(a.Write(ms));
    CGPSBinData b;
    // Set to 0 so that the 1 found after reading must come from Read.
    b.Enabled = 0;
    ASSERT_TRUE(b.Read(ms));
    // The record is consumed to its last byte; a remainder would shift whatever is read next from
    // the same stream.
    EXPECT_EQ(+ms.ReadPos, int32_t(ms.GetSize()));
    EXPECT_EQ(+b.Enabled, 1);
    EXPECT_EQ(b.FileName, a.FileName);
    // The chosen identity is not taken as current after a read; it is left marked for a new
    // choice.
    EXPECT_EQ(+b.InfoStale, 1);
    ASSERT_EQ(b.Points.GetPointCount(), 1u);
    EXPECT_EQ(std::memcmp(b.Points.GetAt(0), a.Points.GetAt(0), sizeof(GBDPOINT)), 0);
    ASSERT_EQ(b.Cfgs.GetCount(), 1);
    EXPECT_EQ(CfgValue(*b.Cfgs[0], GBDCFG_LOT), 12);
    ASSERT_EQ(b.States.GetCount(), 1);
    EXPECT_EQ(b.States[0]->StateValue1, 60);
    ASSERT_EQ(b.Infos.GetCount(), 1);
    EXPECT_EQ(b.Infos[0]->MonitorKind, 7);

    CMemoryStream other;
    // Differs from the right tag in its last character. The refusal must put the position back to
    // 0 so that another reader can try the same bytes.
    other.WriteStr("GBDX");
    CGPSBinData c2;
    EXPECT_FALSE(c2.Read(other));
    EXPECT_EQ(+other.ReadPos, 0);
}

TEST(LogFile, SyntheticSampleReads)
{
    CGPSBinData log;
    log.Points.GMTime = -3;
    ASSERT_TRUE(log.LoadFromFile(TELLURION_SOURCE_DIR "/resources/samples/logs/synthetic-sowing.gbd"));
    // Lower bounds only, so the sample's exact counts are not fixed here.
    EXPECT_GT(log.Points.GetPointCount(), 1000u);
    EXPECT_GT(log.Cfgs.GetCount(), 0);
    ASSERT_TRUE(log.Points.SetProjection(nullptr));
    EXPECT_TRUE(log.Points.BuildTracks(nullptr, nullptr));
}

TEST(LogObject, CopyKeepsOwnParentAndTakesEverythingElse)
{
    CGPSBinData a;
    a.FileName = "lote.gbd";
    Log l;
    Fix f;
    f.marked = true;
    l.Add(FixGroup(f));
    const std::string s = l.Str();
    a.DecodeLog(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    CKTMonInfo info;
    info.MonitorKind = 5;
    a.Infos.Add(&info);
    a.InfoStale = 1;
    CGISObject owner(nullptr, 0);
    CGPSBinData b(&owner);
    b.Copy(a);
    EXPECT_EQ(b.Parent, &owner);
    // The inner points must refer to the copy. Had the copy taken over this pointer as well, it
    // would refer to an object with a life of its own.
    EXPECT_EQ(b.Points.Parent, &b);
    EXPECT_EQ(b.FileName, "lote.gbd");
    EXPECT_EQ(b.Points.GetPointCount(), 1u);
    EXPECT_EQ(b.Infos.GetCount(), 1);
    EXPECT_EQ(b.InfoStale, 1);
    // One point and one identity.
    EXPECT_EQ(b.GetRecordCount(), 2);
}

TEST(LogFile, TextDumpWithAnImpossibleDateStopsTheReading)
{
    auto dir = test_common::TestScratchDir("seedlog");
    test_common::WriteFileBytes(dir / "bad.txt",
                                "1 1 -58.25,-34.5,25.0,7.5,12:00:01,02/03/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1\r\n"
                                "1 1 -58.25,-34.5,25.0,7.5,12:00:02,31/04/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1\r\n"
                                "1 1 -58.25,-34.5,25.0,7.5,12:00:03,02/03/2005,7,9,3,2.0,300,1200,100,0x14,0x40,0x1\r\n");
    CGPSBinData log;
    // The exception leaves LoadFromFile. 31/04 is day 31 of month 4, which does not exist; the
    // good line after it is not read, and the point before it stays.
    EXPECT_THROW(log.LoadFromFile((dir / "bad.txt").string().c_str()), EConvertError);
    EXPECT_EQ(log.Points.GetPointCount(), 1u);
}

TEST(LogObject, FailedReprojectionReportsAnError)
{
    CGISProgress sink;
    CGPSBinData log;
    log.Progress = &sink;
    GBDPOINT p{};
    p.X = -63.0;
    p.Y = -34.0;
    log.Points.Add(&p);
    p.X = -63.0;
    p.Y = 89.5;  // too near the pole for the transverse Mercator
    log.Points.Add(&p);
    // One point that cannot be converted makes the whole call fail, and the error is also put into
    // the progress object.
    EXPECT_FALSE(log.Points.SetProjection(nullptr));
    EXPECT_EQ(sink.Status, GISSTATUS_ERROR);
    // All or nothing: the point that could be moved was not moved either.
    EXPECT_EQ(+log.Points.GetAt(0)->X, -63.0);
    EXPECT_EQ(+log.Points.GetAt(1)->Y, 89.5);
    // The source system is still geographic, so it continues to match the untouched degrees.
    EXPECT_EQ(log.Points.CS2CS.GetSource()->Type, PRJ_GEOGRAPHIC);
}
