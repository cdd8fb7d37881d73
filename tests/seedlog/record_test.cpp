// The seeding record: cutting logs into lots, the selections and their
// defaults, the list of logs, and the "DGR " record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/MemStream.h"
#include "gis/Zoom.h"
#include "seedlog/GBDRecord.h"

namespace {

constexpr int32_t kDay = 45580;  // 14 October 2024

// One run of points laid along x (metres), one second apart.
struct Run {
    uint32_t count;
    double x0 = 0.0, y0 = 0.0, step = 1.0;
    int kind = 1, type = 2;
    uint32_t seed = 50;
    int32_t day = kDay;
};

void AddRun(CGBDPoints& pts, const Run& r, uint32_t& second)
{
    for (uint32_t k = 0; k < r.count; ++k) {
        GBDPOINT p;
        std::memset(&p, 0, sizeof p);
        p.Kind = r.kind;
        p.PointType = r.type;
        p.X = 500000.0 + r.x0 + r.step * k;
        p.Y = 6180000.0 + r.y0 + (k & 1) * 0.5;  // a zigzag gives the track a height
        p.Day = r.day;
        p.Seconds = second++;
        p.Seed = r.seed;
        p.Speed = 6.5f;
        pts.Add(&p);
    }
}

GBDCFG Cfg(uint32_t second, int32_t lot, uint8_t fine = 0, int32_t spacing = 525)
{
    GBDCFG c;
    std::memset(&c, 0, sizeof c);
    c.FineMode = fine;
    SetCfgValue(c, GBDCFG_LOT, lot);
    SetCfgValue(c, GBDCFG_SECONDS, int32_t(second));
    SetCfgValue(c, GBDCFG_DAY, kDay);
    SetCfgValue(c, GBDCFG_ROWS2, 16);
    SetCfgValue(c, 29, 1);
    SetCfgValue(c, GBDCFG_ROWSPACING, spacing);
    return c;
}

// A configuration whose three width factors are each the largest 32-bit value.
GBDCFG HugeCfg(uint32_t second, int32_t lot)
{
    GBDCFG c = Cfg(second, lot, 0, INT32_MAX);
    SetCfgValue(c, GBDCFG_ROWS2, INT32_MAX);
    SetCfgValue(c, 29, INT32_MAX);
    return c;
}

CKTMonInfo Info(uint32_t second, int32_t packed)
{
    CKTMonInfo i;
    i.Seconds = int32_t(second);
    i.Day = kDay;
    i.PackedDate = packed;
    i.VersionMajor = 3;
    return i;
}

// A log in metres: the runs in order from 10:00:00, then its tables.
struct LogSpec {
    std::vector<Run> runs;
    std::vector<GBDCFG> cfgs;
    std::vector<CKTMonInfo> infos;
};

CGPSBinData* AddLog(CGBDRecord& rec, const LogSpec& spec)
{
    CGPSBinData* log = rec.Logs.AddNew();
    log->Reset();
    log->FileName = "campo.gbd";
    uint32_t second = 36000;
    for (const Run& r : spec.runs) AddRun(log->Points, r, second);
    for (const GBDCFG& c : spec.cfgs) log->Cfgs.Add(&c);
    for (const CKTMonInfo& i : spec.infos) log->Infos.Add(&i);
    return log;
}

std::vector<uint32_t> AreaSizes(const CGBDRecord& rec)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < rec.Areas.GetCount(); ++i) out.push_back(rec.Areas[i]->Points.GetPointCount());
    return out;
}

} // namespace

TEST(GrowBoxWithin, TellsGrowthAgainstTheLimit)
{
    struct Case {
        double x, y;
        bool within;
        double minX, minY, maxX, maxY;
    };
    // Box (0, 0)-(10, 10) each time, limit 100.
    const Case cases[] = {
        {5, 5, true, 0, 0, 10, 10},         // inside
        {109.9, 5, true, 0, 0, 109.9, 10},  // grows 99.9
        {110, 5, false, 0, 0, 110, 10},     // grows exactly the limit
        {5, -100, false, 0, -100, 10, 10},  // down by 100
        {-50, 60, true, -50, 0, 10, 60},    // both axes below the limit
    };
    for (const Case& c : cases) {
        double minX = 0, minY = 0, maxX = 10, maxY = 10;
        EXPECT_EQ(GrowBoxWithin(c.x, c.y, minX, minY, maxX, maxY, 100.0), c.within) << c.x << "," << c.y;
        EXPECT_EQ(minX, c.minX);
        EXPECT_EQ(minY, c.minY);
        EXPECT_EQ(maxX, c.maxX);
        EXPECT_EQ(maxY, c.maxY);
    }
}

TEST(DecodeAreas, CutsLotsAtChangesAndJumps)
{
    struct Case {
        const char* what;
        LogSpec log;
        bool grew;
        std::vector<uint32_t> areas;
    };
    const Case cases[] = {
        {"99 points: too short", {{{99}}, {Cfg(36000, 1)}, {}}, false, {}},
        // 110 points within the box: the lot is below 120 points and dropped.
        {"short lot dropped", {{{110}}, {Cfg(36000, 1)}, {}}, false, {}},
        // The point at the end time is passed over.
        {"one lot", {{{300}}, {Cfg(36000, 1)}, {}}, true, {299}},
        {"no tables", {{{300}}, {}, {}}, true, {299}},
        // Lot 1 until 10:02:30, lot 2 afterwards.
        // The point at 10:02:30 ends the first segment and is passed over.
        {"lot change", {{{300}}, {Cfg(36000, 1), Cfg(36150, 2)}, {}}, true, {150, 148}},
        // Same width, mode and lot: one segment in spite of the gap.
        {"repeated configuration", {{{300}}, {Cfg(36000, 1), Cfg(36150, 1)}, {}}, true, {299}},
        // A new row spacing changes the width: a new segment.
        {"width change", {{{300}}, {Cfg(36000, 1), Cfg(36150, 1, 0, 700)}, {}}, true, {150, 148}},
        // Widths past 32 bits saturate: two such configurations are one segment.
        {"huge width fields", {{{300}}, {HugeCfg(36000, 1), HugeCfg(36150, 1)}, {}}, true, {299}},
        // A jump of 500 m east starts a new lot at the jumping point.
        {"jump", {{{200}, {200, 700.0}}, {Cfg(36000, 1)}, {}}, true, {200, 199}},
        // A jump back inside the box does not.
        {"jump back inside", {{{200}, {200, 10.0}}, {Cfg(36000, 1)}, {}}, true, {399}},
        // A jump after 100 points leaves a lot of 100 that is dropped.
        {"short piece dropped", {{{100}, {250, 700.0}}, {Cfg(36000, 1)}, {}}, true, {249}},
        // A new monitor identity at 10:03:20 starts a new lot.
        {"identity change", {{{400}}, {Cfg(36000, 1)}, {Info(36000, 7), Info(36200, 8)}}, true, {200, 198}},
        {"same identity", {{{400}}, {Cfg(36000, 1)}, {Info(36000, 7), Info(36200, 7)}}, true, {399}},
        // Ten points from 2001 come first: the lot starts at the first 2004 point.
        {"early dates skipped", {{{10, 0, 0, 1, 1, 2, 50, 36900}, {250}}, {}, {}}, true, {249}},
        {"all before 2004", {{{250, 0, 0, 1, 1, 2, 50, 36900}}, {}, {}}, false, {}},
    };
    for (const Case& c : cases) {
        CGBDRecord rec;
        CGPSBinData* log = AddLog(rec, c.log);
        EXPECT_EQ(rec.DecodeAreas(log), c.grew) << c.what;
        EXPECT_EQ(AreaSizes(rec), c.areas) << c.what;
        for (uint32_t i = 0; i < rec.Areas.GetCount(); ++i) EXPECT_TRUE(rec.Areas[i]->Enabled) << c.what;
    }
}

TEST(DecodeAreas, AreasCarryTheirRecordsWidthAndPointTypes)
{
    CGBDRecord rec;
    LogSpec spec{{{300, 0, 0, 1, 1, 7, 0}}, {Cfg(36030, 4, 1), Cfg(36150, 5, 0)}, {Info(36000, 9)}};
    CGPSBinData* log = AddLog(rec, spec);
    ASSERT_TRUE(rec.DecodeAreas(log));
    // The first configuration came after the first point: a copy leads.
    ASSERT_EQ(log->Cfgs.GetCount(), 3);
    EXPECT_EQ(CfgValue(*log->Cfgs[0], GBDCFG_SECONDS), 36000);
    ASSERT_EQ(AreaSizes(rec), (std::vector<uint32_t>{150, 148}));
    const CGPSBinData* a = rec.Areas[0];
    const CGPSBinData* b = rec.Areas[1];
    ASSERT_EQ(a->Cfgs.GetCount(), 2);  // the leading copy and the original, same lot
    EXPECT_EQ(CfgValue(*a->Cfgs[0], GBDCFG_LOT), 4);
    ASSERT_EQ(b->Cfgs.GetCount(), 1);
    EXPECT_EQ(CfgValue(*b->Cfgs[0], GBDCFG_LOT), 5);
    EXPECT_EQ(a->Points.ImplementWidth, 16u * 525u);
    EXPECT_EQ(a->Infos.GetCount(), 1);
    EXPECT_EQ(b->Infos.GetCount(), 1);  // the last identity stays current
    // Points without seed take the grain of the configuration's mode.
    EXPECT_EQ(+a->Points.GetAt(0)->PointType, 1);
    EXPECT_EQ(+b->Points.GetAt(0)->PointType, 2);
}

namespace {

// An area of n points of the given kind and type straight into the record.
CGPSBinData* AddArea(CGBDRecord& rec, uint32_t n, int kind, int type, double x0 = 0.0)
{
    CGPSBinData* area = rec.Areas.AddNew();
    uint32_t second = 36000;
    AddRun(area->Points, Run{n, x0, 0.0, 1.0, kind, type}, second);
    area->Points.BuildTracks(nullptr, nullptr);
    return area;
}

int EnabledMask(const CGBDRecord& rec)
{
    return (rec.Sel[1].Enabled ? 1 : 0) | (rec.Sel[2].Enabled ? 2 : 0) | (rec.Sel[3].Enabled ? 4 : 0);
}

} // namespace

TEST(Selections, AreasGoByGrainAndEnabledByte)
{
    CGBDRecord rec;
    AddArea(rec, 10, 1, 6);   // fine
    AddArea(rec, 20, 1, 5);   // coarse
    AddArea(rec, 30, 2, 3);   // other
    AddArea(rec, 40, 1, 9);   // any other type counts as other
    CGPSBinData* off = AddArea(rec, 50, 1, 1);
    off->Enabled = 0;
    rec.Areas.AddNew();       // no points
    rec.UpdateSelections();
    const uint32_t expected[GBDSEL_COUNT] = {5, 1, 1, 2, 1, 2, 2};
    for (int i = 0; i < GBDSEL_COUNT; ++i) EXPECT_EQ(rec.Sel[i].GetCount(), expected[i]) << i;
    rec.Sel[0].Update();
    EXPECT_EQ(rec.Sel[0].PointCount, 100);
    // The empty area adds no extremes: the merged set spans the real points.
    ASSERT_EQ(rec.Sel[0].Merged.GetPointCount(), 8u);
    const GBDPOINT* mn = rec.Sel[0].Merged.GetMinPoint();
    const GBDPOINT* mx = rec.Sel[0].Merged.GetMaxPoint();
    EXPECT_EQ(+mn->X, 500000.0);
    EXPECT_EQ(+mx->X, 500039.0);
    EXPECT_EQ(rec.Sel[0].Extent.MinX, 500000.0);
    EXPECT_EQ(rec.Sel[0].Extent.MaxX, 500039.0);
}

TEST(Selections, DefaultChoiceByPointTotals)
{
    struct Case {
        uint32_t fine, coarse, other;
        int update;   // enabled mask after UpdateSelections
        int filters;  // after ApplyFilters on a fresh record
    };
    const Case cases[] = {
        {0, 0, 0, 0, 2},  // nothing: UpdateSelections enables nothing; ApplyFilters takes coarse on ties
        {5, 5, 0, 2, 2},
        {7, 3, 7, 4, 4},  // ties between fine and other: the other selection; filters add nothing
        {9, 3, 2, 1, 1},
        {2, 3, 9, 4, 4},
    };
    for (const Case& c : cases) {
        for (int pass = 0; pass < 2; ++pass) {
            CGBDRecord rec;
            if (c.fine) AddArea(rec, c.fine, 1, 1);
            if (c.coarse) AddArea(rec, c.coarse, 1, 2);
            if (c.other) AddArea(rec, c.other, 2, 3);
            if (pass == 0) {
                rec.UpdateSelections();
                EXPECT_EQ(EnabledMask(rec), c.update) << c.fine << " " << c.coarse << " " << c.other;
            } else {
                rec.ApplyFilters(nullptr, nullptr, "");
                EXPECT_EQ(EnabledMask(rec), c.filters) << c.fine << " " << c.coarse << " " << c.other;
            }
        }
    }
}

TEST(Selections, UserChoiceSurvivesAndCurrentSelection)
{
    CGBDRecord rec;
    AddArea(rec, 10, 1, 1);
    AddArea(rec, 30, 1, 2);
    AddArea(rec, 20, 2, 3);
    rec.UpdateSelections();
    EXPECT_EQ(rec.GetSelection(), &rec.Sel[GBDSEL_COARSE]);
    rec.Sel[2].Enabled = 0;
    rec.Sel[3].Enabled = 1;
    rec.UpdateSelections();
    EXPECT_EQ(EnabledMask(rec), 4);
    // The other selection alone is not a current selection: all areas are.
    EXPECT_EQ(rec.GetSelection(), &rec.Sel[GBDSEL_ALL]);
    rec.Sel[1].Enabled = 1;
    EXPECT_EQ(rec.GetSelection(), &rec.Sel[GBDSEL_FINE]);
}

TEST(Selections, StatisticsOfTheDominantArea)
{
    CGBDRecord rec;
    CGPSBinData* a = AddArea(rec, 200, 1, 2);
    rec.UpdateSelections();
    CGBDRecordSel& s = rec.Sel[0];
    s.UpdateStatistics();
    const GBDSTATS* st = a->Points.GetStatistics();
    ASSERT_FALSE(st->FineDominant);
    EXPECT_EQ(s.Stats.CoarseCount, st->CoarseCount);
    EXPECT_EQ(s.CoarseStats.CoarseCount, st->CoarseCount);
    EXPECT_EQ(s.FineStats.FineCount, 0);
    EXPECT_EQ(s.SeedCal.Used, 0);
    EXPECT_EQ(s.SeedCal.Ref, 0);
    s.SetFert1KgHaUsed(120, 33);
    EXPECT_EQ(a->Points.Fert1KgHaUsed, 120u);
    EXPECT_EQ(a->Points.Fert1Ref, 33u);
    EXPECT_TRUE(s.StatsDirty);
}

TEST(Selections, CalibrationsReachEveryAreaOfTheirProductOnly)
{
    CGBDRecord rec;
    CGPSBinData* a = AddArea(rec, 200, 1, 2);
    CGPSBinData* b = AddArea(rec, 200, 1, 2);
    rec.UpdateSelections();
    CGBDRecordSel& s = rec.Sel[0];
    ASSERT_EQ(s.GetCount(), 2u);
    s.SetSeedKgHaUsed(70, 11);
    s.SetFert1KgHaUsed(120, 33);
    s.SetFert2KgHaUsed(95, 44);
    for (CGPSBinData* area : {a, b}) {
        const CGBDPoints& p = area->Points;
        EXPECT_EQ(p.SeedKgHaUsed, 70u);
        EXPECT_EQ(p.SeedRef, 11u);
        EXPECT_EQ(p.Fert1KgHaUsed, 120u);
        EXPECT_EQ(p.Fert1Ref, 33u);
        EXPECT_EQ(p.Fert2KgHaUsed, 95u);
        EXPECT_EQ(p.Fert2Ref, 44u);
        EXPECT_TRUE(p.StatsDirty);
    }
    EXPECT_EQ(s.SeedCal.Used, 70);
    EXPECT_EQ(s.Fert1Cal.Ref, 33);
    EXPECT_EQ(s.Fert2Cal.Used, 95);
}

TEST(LogArray, ListExtentAndRecord)
{
    CGBDRecord rec;
    CGPSBinDataArray& arr = rec.Areas;
    EXPECT_EQ(arr.GetSeededArea(rec.Settings.CS2CS.GetTarget()), 0.0);
    arr.UpdateExtents();
    EXPECT_TRUE(arr.IsEmpty());
    AddArea(rec, 150, 1, 2, 0.0);
    CGPSBinData* off = AddArea(rec, 150, 1, 2, 1000.0);
    off->Enabled = 0;
    arr.UpdateExtents();
    EXPECT_EQ(arr.MinX, 500000.0);
    EXPECT_EQ(arr.MaxX, 500149.0);  // the disabled area does not widen it
    arr.RemoveAt(2);                // beyond the count: nothing
    EXPECT_EQ(arr.GetCount(), 2u);

    CMemoryStream ms;
    EXPECT_TRUE(arr.Write(ms));
    CGPSBinDataArray back;
    ms.ReadPos = 0;
    EXPECT_TRUE(back.Read(ms));
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(back[1]->Points.GetPointCount(), 150u);
    EXPECT_EQ(back[1]->Enabled, 0);

    // A record announcing three logs whose second is damaged keeps two.
    std::string bytes(reinterpret_cast<const char*>(ms.GetData()), ms.GetSize());
    const size_t second = bytes.find("GBD ", 5 + 1 + 1 + 4 + 4);
    ASSERT_NE(second, std::string::npos);
    bytes[5 + 2] = 3;  // count 3 (enabled 1, empty name)
    bytes[second + 5] = 1;
    bytes.resize(second + 40);
    CMemoryStream bad;
    bad.Write(bytes.data(), bytes.size());
    bad.ReadPos = 0;
    EXPECT_FALSE(back.Read(bad));
    EXPECT_EQ(back.GetCount(), 2u);
}

TEST(RecordDGR, RoundTripEnablesAreasAndLeavesTheDefaultChoice)
{
    CGBDRecord rec;
    LogSpec spec{{{300}}, {Cfg(36000, 1), Cfg(36150, 2)}, {Info(36000, 5)}};
    CGPSBinData* log = AddLog(rec, spec);
    ASSERT_TRUE(rec.DecodeAreas(log));
    rec.Areas[1]->Enabled = 0;
    rec.ApplyFilters(nullptr, nullptr, "");
    rec.Sel[1].Enabled = 1;
    CMemoryStream ms;
    ASSERT_TRUE(rec.Write(ms));
    EXPECT_EQ(rec.GetRecordCount(), rec.Logs.GetRecordCount() + rec.Areas.GetRecordCount() + 1);

    CGBDRecord back;
    ms.ReadPos = 0;
    ASSERT_TRUE(back.Read(ms));
    EXPECT_EQ(ms.ReadPos, int32_t(ms.GetSize()));
    ASSERT_EQ(back.Logs.GetCount(), 1u);
    EXPECT_EQ(AreaSizes(back), AreaSizes(rec));
    EXPECT_EQ(back.Logs[0]->Points.GetPointCount(), 300u);
    EXPECT_EQ(back.Areas[1]->Cfgs.GetCount(), 1);
    EXPECT_EQ(std::memcmp(back.Areas[0]->Points.GetPoints(), rec.Areas[0]->Points.GetPoints(),
                          150 * sizeof(GBDPOINT)),
              0);
    for (uint32_t i = 0; i < back.Areas.GetCount(); ++i) EXPECT_TRUE(back.Areas[i]->Enabled);
    // The user's choice is not stored: the default (coarse) comes back.
    EXPECT_EQ(back.GetSelection(), &back.Sel[GBDSEL_COARSE]);
    EXPECT_EQ(EnabledMask(back), 2);

    // Every cut of the record fails cleanly.
    for (uint32_t cut : {0u, 3u, 5u, 40u, ms.GetSize() / 2, ms.GetSize() - 1}) {
        CMemoryStream part;
        part.Write(ms.GetData(), cut);
        part.ReadPos = 0;
        CGBDRecord r;
        EXPECT_FALSE(r.Read(part)) << cut;
    }
}

TEST(Selections, HitTestFindsTheAreaAddedLast)
{
    CGBDRecord rec;
    // Two areas over the same ground.
    AddArea(rec, 20, 1, 2);
    AddArea(rec, 30, 1, 2);
    rec.UpdateSelections();
    CGISZoom view;
    view.SetWindowSize(200, 100);
    view.ExtendLimits(499990, 6179990, 500050, 6180010);
    ASSERT_TRUE(view.SetUnitsPerPixel(0.5));
    CGBDRecordSel& s = rec.Sel[0];
    EXPECT_EQ(s.WorldToScreen(&view), 2);
    const int px = view.WorldToScreenX(500005.0), py = view.WorldToScreenY(6180000.0);
    int index = -2;
    CGBDPoints* pts = nullptr;
    ASSERT_TRUE(s.HitTest(px - 1, py - 2, px + 1, py + 2, index, pts));
    EXPECT_EQ(pts, &rec.Areas[1]->Points);
    EXPECT_GE(index, 4);
    EXPECT_LE(index, 6);
    EXPECT_FALSE(s.HitTest(0, 0, 1, 1, index, pts));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(pts, nullptr);
}

TEST(RecordProjection, AllOrNothing)
{
    CProjection geo, utm;
    geo.SetType(PRJ_GEOGRAPHIC);
    utm.SetType(PRJ_UTM);
    utm.SetUTMZone(21, false);
    auto make = [&](CGBDRecord& rec, double lat2) {
        for (double lat : {-34.5, lat2}) {
            CGPSBinData* area = rec.Areas.AddNew();
            area->Points.CS2CS.SetSource(&geo);
            area->Points.CS2CS.SetTarget(&geo);
            GBDPOINT p{};
            p.Kind = 1;
            p.X = -58.5;
            p.Y = lat;
            area->Points.Add(&p);
        }
    };
    CGBDRecord good;
    make(good, -34.6);
    ASSERT_TRUE(good.SetProjection(&utm));
    EXPECT_NEAR(good.Areas[1]->Points.GetAt(0)->Y, 6171000.0, 3000.0);
    EXPECT_TRUE(good.Settings.CS2CS.GetTarget()->IsEqual(&utm));

    // The second area holds a point that no projection takes: nothing moves.
    CGBDRecord bad;
    make(bad, 1e300);
    EXPECT_FALSE(bad.SetProjection(&utm));
    EXPECT_EQ(+bad.Areas[0]->Points.GetAt(0)->Y, -34.5);
    EXPECT_FALSE(bad.Settings.CS2CS.GetTarget()->IsEqual(&utm));
}
