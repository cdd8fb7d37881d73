// Tracks and waypoints rebuilt from a point set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "LogBuilder.h"
#include "foundation/MemStream.h"
#include "seedlog/GPSBinData.h"

namespace {

struct Rec {
    uint32_t seconds;
    double x, y;  // metres from a point of UTM zone 20 south
    int kind = 1;
};

// A point set in UTM metres (source and target), times on one day.
void Fill(CGBDPoints& pts, const std::vector<Rec>& recs, int32_t day = 45000)
{
    pts.CS2CS.GetSource()->Copy(pts.CS2CS.GetTarget());
    for (const Rec& r : recs) {
        GBDPOINT p;
        std::memset(&p, 0, sizeof p);
        p.Kind = r.kind;
        p.PointType = 1;
        p.Seconds = r.seconds;
        p.Day = day;
        p.X = 500000 + r.x;
        p.Y = 6100000 + r.y;
        p.Speed = 5;
        pts.Add(&p);
    }
}

// The source indexes of every track.
std::vector<std::vector<int>> Tracks(const CGBDPoints& pts)
{
    std::vector<std::vector<int>> out;
    for (uint32_t t = 0; t < pts.TrackLayer.GetCount(); ++t) {
        std::vector<int> idx;
        const DTrack* track = pts.TrackLayer[t];
        for (uint32_t k = 0; k < track->GetCount(); ++k) idx.push_back(track->GetPoints()[k].Index);
        out.push_back(idx);
    }
    return out;
}

using V = std::vector<std::vector<int>>;

// The set's default limits opened up for the GPS quality fields and the
// position, so that only the seed limits (at most 600) leave records out.
void SeedOnlyLimits(const CGBDPoints& pts, GBDPOINT& lo, GBDPOINT& up)
{
    lo = pts.LowerLimit;
    up = pts.UpperLimit;
    lo.Speed = 0;
    lo.SatFix = lo.SatView = lo.FixMode = 0;
    lo.PDop = 0;
    lo.X = lo.Y = -1e9;
    up.X = up.Y = 1e9;
}

} // namespace

TEST(BuildTracks, CutsByTimeDistanceAndRepeats)
{
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        V tracks;
    };
    const Case cases[] = {
        {"back in time", {{100, 0, 0}, {110, 1, 0}, {105, 2, 0}}, {{0, 1}, {2}}},
        {"gap of 17", {{100, 0, 0}, {101, 1, 0}, {118, 2, 0}, {119, 3, 0}}, {{0, 1}, {2, 3}}},
        {"gap of 16", {{100, 0, 0}, {101, 1, 0}, {117, 2, 0}}, {{0, 1, 2}}},
        {"jump over 100 m", {{100, 0, 0}, {101, 1, 0}, {102, 102, 0}, {103, 103, 0}}, {{0, 1}, {2, 3}}},
        {"step of 100 m", {{100, 0, 0}, {101, 1, 0}, {102, 101, 0}}, {{0, 1, 2}}},
        {"repeat", {{100, 0, 0}, {101, 0, 0}, {102, 1, 0}}, {{0, 2}}},
        {"single point reused", {{100, 0, 0}, {200, 1, 0}, {201, 2, 0}}, {{1, 2}}},
        {"last track of one point", {{100, 0, 0}, {101, 1, 0}, {300, 2, 0}}, {{0, 1}, {2}}},
        {"perimeter", {{100, 0, 0}, {500, 1, 0, 2}, {501, 1, 0, 2}, {9, 500, 0, 2}, {600, 3, 0}}, {{0, 1, 3, 4}}},
    };
    for (const Case& c : cases) {
        CGBDPoints pts;
        pts.ImplementWidth = 8400;
        Fill(pts, c.recs);
        EXPECT_TRUE(pts.BuildTracks(nullptr, nullptr)) << c.what;
        EXPECT_EQ(Tracks(pts), c.tracks) << c.what;
        for (uint32_t t = 0; t < pts.TrackLayer.GetCount(); ++t) EXPECT_EQ(pts.TrackLayer[t]->Width, 8400);
    }
    CGBDPoints empty;
    EXPECT_FALSE(empty.BuildTracks(nullptr, nullptr));
    EXPECT_FALSE(empty.TrackLayer.BuildTracks(nullptr, nullptr, nullptr));
}

TEST(BuildTracks, LimitsAndCompression)
{
    std::vector<Rec> line;
    for (int i = 0; i < 10; ++i) line.push_back({uint32_t(100 + i), double(i * 5), i == 5 ? 5.0 : 0.0});
    CGBDPoints pts;
    Fill(pts, line);
    pts.GetAt(3)->Seed = 900;  // above the default upper limit of 600
    GBDPOINT lo, up;
    SeedOnlyLimits(pts, lo, up);
    EXPECT_TRUE(pts.BuildTracks(&lo, &up));
    EXPECT_EQ(Tracks(pts), (V{{0, 1, 2, 4, 5, 6, 7, 8, 9}}));
    // Compression: the points on the line between kept ones are dropped;
    // around the point 5 m off the line, each candidate that passes a point
    // farther than 2 m from the chord keeps the point before it.
    pts.ComprimirTrack = 1;
    EXPECT_TRUE(pts.BuildTracks(nullptr, nullptr));
    EXPECT_EQ(Tracks(pts), (V{{0, 4, 5, 6, 9}}));
    // Another call starts again from an empty layer.
    EXPECT_TRUE(pts.BuildTracks(nullptr, nullptr));
    EXPECT_EQ(pts.TrackLayer.GetCount(), 1u);
}

TEST(BuildWayPoints, MarkedPointsWithinLimits)
{
    CGBDPoints pts;
    Fill(pts, {{100, 0, 0, 1}, {101, 1, 0, 3}, {102, 2, 0, 2}, {103, 3, 0, 3}});
    for (uint32_t i = 0; i < 4; ++i) {
        GBDPOINT* p = pts.GetAt(i);
        p->SatFix = p->SatView = 8;
        p->FixMode = 2;
        p->PDop = p->Dop1 = p->Dop2 = 1.0f;
        p->X = -58.0 + i * 1e-4;  // degrees: the default limits are in degrees
        p->Y = -34.0;
    }
    ASSERT_TRUE(pts.BuildWayPoints(nullptr, nullptr));
    ASSERT_EQ(pts.WayPointLayer.GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const DWayPoint* w = pts.WayPointLayer[i];
        EXPECT_EQ(w->Name, "");
        EXPECT_EQ(w->SourceIndex, -1);
        EXPECT_EQ(w->Symbol, 30);
        ASSERT_NE(w->SymbolFont.Font, nullptr);
        EXPECT_EQ(AnsiString(w->SymbolFont.Font->Name), "Symbol");
    }
    // A marked point outside the limits gives none.
    pts.GetAt(3)->SatFix = 2;
    ASSERT_TRUE(pts.BuildWayPoints(nullptr, nullptr));
    EXPECT_EQ(pts.WayPointLayer.GetCount(), 1u);
    pts.GetAt(1)->PDop = 20.0f;  // above MaxDOP
    EXPECT_FALSE(pts.BuildWayPoints(nullptr, nullptr));
}

TEST(BuildTracks, LastDaysOf32BitInstants)
{
    // Points of a log around the end of the 32-bit instants, local time
    // GMT-3: those of day 49709 (4 February 2036) are kept and stay in one
    // track up to the last second; later days are dropped by the reader.
    struct Case {
        gbdlog::Clock clock;
        bool kept;
    };
    const Case cases[] = {
        {{2036, 2, 5, 2, 59, 50}, true},   // 4 Feb 23:59:50
        {{2036, 2, 5, 2, 59, 58}, true},
        {{2036, 2, 5, 2, 59, 59}, true},   // 23:59:59
        {{2036, 2, 5, 3, 0, 0}, false},    // 5 Feb 00:00:00
        {{2036, 2, 5, 3, 0, 1}, false},
        {{2036, 2, 6, 12, 0, 0}, false},
        {{2099, 12, 31, 12, 0, 0}, false},
    };
    gbdlog::Log log;
    double lat = -34.5;
    for (const Case& c : cases) {
        gbdlog::Point p;
        p.clock = c.clock;
        p.lat = lat += 0.00001;
        log.Add(gbdlog::PointRecord(p));
    }
    const std::string bytes = log.Str();
    CGPSBinData d;
    d.Points.GMTime = -3;
    d.DecodeLog(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(d.Points.GetPointCount(), 3u);
    EXPECT_EQ(+d.Points.GetAt(0)->Day, kLastLogDay);
    EXPECT_EQ(+d.Points.GetAt(2)->Seconds, 86399u);
    EXPECT_EQ(+d.Points.GetAt(2)->Day, kLastLogDay);
    ASSERT_TRUE(d.Points.SetProjection(nullptr));
    ASSERT_TRUE(d.Points.BuildTracks(nullptr, nullptr));
    EXPECT_EQ(Tracks(d.Points), (V{{0, 1, 2}}));
}

TEST(PointSetLayers, ProjectionHitTestAndSeededArea)
{
    CGBDPoints pts;
    for (int i = 0; i < 20; ++i) {
        GBDPOINT p;
        std::memset(&p, 0, sizeof p);
        p.Kind = i == 7 ? 3 : 1;
        p.PointType = 1;
        p.X = -63.0 + i * 0.0001;  // about 9.2 m apart
        p.Y = -34.5;
        p.Seconds = uint32_t(1000 + i);
        p.Day = 45000;
        p.Seed = i < 10 ? 100 : 0;
        p.Speed = 5;
        p.SatFix = p.SatView = 8;
        p.FixMode = 2;
        p.PDop = p.Dop1 = p.Dop2 = 1;
        pts.Add(&p);
    }
    pts.ImplementWidth = 10000;
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    ASSERT_TRUE(pts.BuildWayPoints(nullptr, nullptr));
    CProjection utm;
    utm.Copy(pts.CS2CS.GetTarget());
    ASSERT_TRUE(pts.SetProjection(&utm));
    EXPECT_TRUE(pts.CS2CS.GetSource()->IsEqual(&utm));
    EXPECT_GT(pts.GetAt(0)->X, 100000.0);  // metres now
    EXPECT_NEAR(pts.TrackLayer[0]->GetX(0), pts.GetAt(0)->X, 1e-6);
    EXPECT_NEAR(pts.WayPointLayer[0]->x, pts.GetAt(7)->X, 1e-6);
    // Seeded: the 9 segments ending on points 1..9, 10 m wide.
    const double len = pts.CS2CS.GetTarget()->Distance(pts.GetAt(0)->X, pts.GetAt(0)->Y, pts.GetAt(9)->X,
                                                       pts.GetAt(9)->Y);
    EXPECT_NEAR(pts.GetSeededArea(&utm), len * 10.0, 1e-6 * len);
    EXPECT_EQ(pts.GetSeededArea(&utm), pts.SeededArea);
    EXPECT_EQ(pts.HitTest(0, 0, 10, 10), -1);  // no screen copy yet
}

TEST(BuildTracks, AppendsAfterTracksAlreadyThere)
{
    CGBDPoints pts;
    Fill(pts, {{100, 0, 0}, {101, 1, 0}, {200, 2, 0}, {201, 3, 0}});
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    ASSERT_EQ(pts.TrackLayer.GetCount(), 2u);
    DTrack* first = pts.TrackLayer[0];
    first->Name = "kept";
    ASSERT_TRUE(pts.TrackLayer.BuildTracks(&pts, pts.GetMinPoint(), pts.GetMaxPoint()));
    EXPECT_EQ(pts.TrackLayer.GetCount(), 4u);
    EXPECT_EQ(pts.TrackLayer[0], first);
    EXPECT_EQ(first->Name, "kept");
    EXPECT_EQ(first->GetCount(), 2u);
    EXPECT_EQ(Tracks(pts), (V{{0, 1}, {2, 3}, {0, 1}, {2, 3}}));
}

// Long tracks (which take the gathering block itself) and short ones between
// them keep every point in order, each track holding exactly its points; the
// same points built again give the same tracks.
TEST(BuildTracks, LongTracksBesideShortOnes)
{
    std::vector<Rec> recs;
    uint32_t t = 1000;
    const int lengths[] = {70000, 3, 90000, 5, 66000};
    for (int len : lengths) {
        for (int k = 0; k < len; ++k) recs.push_back({t++, double(k % 50), double(k / 50 % 50)});
        t += 100;  // a gap cuts the track
    }
    CGBDPoints pts;
    pts.ComprimirTrack = 0;
    Fill(pts, recs);
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    const V first = Tracks(pts);
    ASSERT_EQ(first.size(), 5u);
    int start = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i].size(), size_t(lengths[i])) << i;
        for (int k = 0; k < lengths[i]; ++k) ASSERT_EQ(first[i][k], start + k) << i;
        EXPECT_EQ(pts.TrackLayer[uint32_t(i)]->GetCapacity(), uint32_t(lengths[i]));
        const TRACKPOINT& last = pts.TrackLayer[uint32_t(i)]->GetPoints()[lengths[i] - 1];
        EXPECT_EQ(last.x, recs[size_t(start + lengths[i] - 1)].x + 500000);
        start += lengths[i];
    }
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    EXPECT_EQ(Tracks(pts), first);
}

// The tracks cut from one point set lie in one block. A track that changes
// size, is copied, reprojected or removed leaves the others' points as they
// were; a copy keeps its points after the point set is gone.
TEST(BuildTracks, TracksSharingOneBlockStayApart)
{
    std::vector<Rec> recs;
    uint32_t t = 1000;
    for (int len : {4, 5, 6}) {
        for (int k = 0; k < len; ++k) recs.push_back({t++, double(k * 10), 0.0});
        t += 100;
    }
    auto pts = std::make_unique<CGBDPoints>();
    pts->ComprimirTrack = 0;
    Fill(*pts, recs);
    ASSERT_TRUE(pts->BuildTracks(nullptr, nullptr));
    ASSERT_EQ(Tracks(*pts), (V{{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14}}));
    DTrackArray& layer = pts->TrackLayer;

    // Growing the first track must not write over the second.
    TRACKPOINT* added = layer[0]->Add();
    ASSERT_NE(added, nullptr);
    added->Index = 99;
    layer[0]->SetCount(2);
    EXPECT_EQ(Tracks(*pts), (V{{0, 1}, {4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14}}));

    // Copies own their points.
    DTrack copy(nullptr);
    copy.Copy(*layer[1]);
    layer[1]->GetPoints()[0].Index = -7;
    EXPECT_EQ(copy.GetPoints()[0].Index, 4);
    EXPECT_EQ(copy.GetCount(), 5u);

    // Reprojecting one track moves only its own points.
    CCS2CS toDegrees;
    toDegrees.GetSource()->Copy(pts->CS2CS.GetTarget());
    CProjection geographic;
    geographic.SetType(PRJ_GEOGRAPHIC);
    toDegrees.SetTarget(&geographic);
    ASSERT_TRUE(layer[2]->Reproject(toDegrees));
    EXPECT_LT(std::fabs(layer[2]->GetX(0)), 180.0);
    EXPECT_EQ(layer[1]->GetX(4), recs[8].x + 500000);
    EXPECT_EQ(layer[0]->GetX(1), recs[1].x + 500000);

    // Removing the middle track and emptying the first leave the last whole.
    layer.RemoveAt(1);
    DTrack last(nullptr);
    DTrack* kept = layer[1];
    EXPECT_EQ(kept->GetCount(), 6u);
    layer[0]->RemoveAll();
    EXPECT_EQ(kept->GetPoints()[5].Index, 14);
    EXPECT_LT(std::fabs(kept->GetX(5)), 180.0);
    last.Copy(*kept);
    pts.reset();
    EXPECT_EQ(last.GetPoints()[5].Index, 14);
}

// The extents each track takes while its fixes are gathered equal a full
// pass over its points, with runs dropped at cuts, repeats, limits and
// compression; a track changed afterwards goes back to the full pass.
TEST(BuildTracks, ExtentsGatheredWithTheFixes)
{
    auto fields = [](const DTrack& t) {
        return std::vector<double>{t.MaxX, t.MaxY, t.MaxAltitude, t.MaxSpeed, t.MinX, t.MinY, t.MinAltitude,
                                   t.MinSpeed, double(t.MaxSeconds), double(t.MinSeconds), double(t.MinIndex),
                                   double(t.MaxIndex)};
    };
    auto checkAll = [&](const CGBDPoints& pts, const char* what) {
        ASSERT_GT(pts.TrackLayer.GetCount(), 1u) << what;
        for (uint32_t t = 0; t < pts.TrackLayer.GetCount(); ++t) {
            const DTrack& track = *pts.TrackLayer[t];
            EXPECT_FALSE(track.GeometryDirty) << what;
            DTrack full(nullptr);
            full.Copy(track);
            full.UpdateExtents();
            EXPECT_EQ(fields(track), fields(full)) << what << " track " << t;
        }
    };
    std::mt19937 rng(5);
    CGBDPoints pts;
    pts.CS2CS.GetSource()->Copy(pts.CS2CS.GetTarget());
    uint32_t seconds = 1000;
    double x = 500000, y = 6100000;
    for (int i = 0; i < 3000; ++i) {
        GBDPOINT p;
        std::memset(&p, 0, sizeof p);
        p.Kind = 1;
        p.PointType = 1;
        const uint32_t r = rng() % 100;
        seconds += r < 3 ? 40 : r < 5 ? uint32_t(-30) : 1;  // gaps and steps back cut tracks
        if (r >= 5 && r < 10) x += 150;                     // and so do jumps
        else if (r >= 10 && r < 90) x += double(rng() % 40) * 0.25, y += double(rng() % 9) - 4.0;
        // else a repeat of the last position
        p.Seconds = seconds % 86400;
        p.Day = 45000;
        p.X = x;
        p.Y = y;
        p.Altitude = float(rng() % 400) * 0.5f - 10.0f;
        p.Speed = float(rng() % 120) * 0.1f;
        p.Seed = rng() % 800;  // some above the default upper limit
        pts.Add(&p);
    }
    pts.ComprimirTrack = 0;
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    checkAll(pts, "plain");
    GBDPOINT lo, up;
    SeedOnlyLimits(pts, lo, up);  // seed above 600 left out
    ASSERT_TRUE(pts.BuildTracks(&lo, &up));
    checkAll(pts, "limits");
    pts.ComprimirTrack = 1;
    ASSERT_TRUE(pts.BuildTracks(nullptr, nullptr));
    checkAll(pts, "compressed");

    DTrack& first = *pts.TrackLayer[0];
    TRACKPOINT* added = first.Add();
    ASSERT_NE(added, nullptr);
    added->x = 1.0e7;
    added->Index = 5;
    EXPECT_TRUE(first.GeometryDirty);
    first.Refresh();
    EXPECT_EQ(first.MaxX, 1.0e7);
}

namespace {

// Tracks with every fix, to compare two builds.
std::vector<std::vector<double>> Fixes(const CGBDPoints& pts)
{
    std::vector<std::vector<double>> out;
    for (uint32_t t = 0; t < pts.TrackLayer.GetCount(); ++t) {
        const DTrack* track = pts.TrackLayer[t];
        std::vector<double> f;
        for (uint32_t k = 0; k < track->GetCount(); ++k) {
            const TRACKPOINT& p = track->GetPoints()[k];
            f.insert(f.end(), {p.x, p.y, p.Altitude, p.Speed, double(p.Seconds), double(p.Day), double(p.Index)});
        }
        out.push_back(f);
    }
    return out;
}

// Tracks built without limits are those built against copies of the set's
// own extremes, tested point by point.
void ExpectOwnExtremesLeaveNothingOut(CGBDPoints& pts, const char* when)
{
    SCOPED_TRACE(when);
    for (int compress : {0, 1}) {
        pts.ComprimirTrack = compress;
        const GBDPOINT lo = *pts.GetMinPoint(), up = *pts.GetMaxPoint();
        const bool any = pts.BuildTracks(&lo, &up);
        const auto tested = Fixes(pts);
        EXPECT_EQ(pts.BuildTracks(nullptr, nullptr), any);
        const auto untested = Fixes(pts);
        // Element by element, so that NaN coordinates compare by their bits.
        ASSERT_EQ(untested.size(), tested.size());
        for (size_t t = 0; t < tested.size(); ++t) {
            ASSERT_EQ(untested[t].size(), tested[t].size());
            EXPECT_EQ(std::memcmp(untested[t].data(), tested[t].data(), tested[t].size() * sizeof(double)), 0);
        }
    }
}

} // namespace

// Without limits given, no point is tested against the set's own extremes:
// every point lies within them, whatever its values (NaN, negative, far
// days, any alarm bits). The tracks are the same as those built against the
// extremes, after points are added, read, edited or a read fails.
TEST(BuildTracks, OwnExtremesLeaveNoPointOut)
{
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    CGBDPoints pts;
    pts.CS2CS.GetSource()->Copy(pts.CS2CS.GetTarget());
    pts.ImplementWidth = 5000;
    for (int i = 0; i < 3000; ++i) {
        GBDPOINT p;
        std::memset(&p, 0, sizeof p);
        p.Kind = 1 + pick(3);
        p.PointType = 1;
        p.Seconds = uint32_t(1000 + i * 2 + (pick(50) == 0 ? 40 : 0));
        p.Day = 45000 + (i > 2000 ? 1 : 0);
        p.X = 500000 + i * 3.0 + pick(5);
        p.Y = 6100000 + (pick(200) == 0 ? 150.0 : pick(7));
        if (i % 997 == 5) p.X = std::nan("");
        p.Altitude = float(pick(400) - 200);
        p.Speed = float(pick(30)) - 2.0f;
        p.PDop = float(pick(40)) / 10.0f;
        p.SatFix = pick(12) - 1;
        p.SatView = pick(14);
        p.FixMode = pick(4);
        p.GpsExtra = pick(9) - 4;
        p.Seed = uint32_t(pick(2000));
        p.RPM = uint32_t(pick(5000));
        p.Alarm = uint32_t(rng()) & 0x0F0Fu;
        pts.Add(&p);
    }
    ExpectOwnExtremesLeaveNothingOut(pts, "added");

    CMemoryStream s;
    pts.Write(s);
    CGBDPoints back;
    s.ReadPos = 0;
    ASSERT_TRUE(back.Read(s));
    ASSERT_EQ(back.GetPointCount(), pts.GetPointCount());
    back.CS2CS.GetSource()->Copy(back.CS2CS.GetTarget());
    ExpectOwnExtremesLeaveNothingOut(back, "read");

    // Edited in place and marked changed: far outside the old extremes.
    back.GetAt(10)->X = 9e6;
    back.GetAt(11)->Alarm = 0xFFFFFFFFu;
    back.GetAt(12)->Day = 46000;
    back.GetAt(13)->Speed = -50;
    back.MarkChanged();
    ExpectOwnExtremesLeaveNothingOut(back, "edited");

    // A read that fails part way leaves no points; points added after it
    // widen fresh extremes.
    CMemoryStream cut;
    cut.Write(s.GetData(), s.GetSize() - 1000);
    cut.ReadPos = 0;
    EXPECT_FALSE(back.Read(cut));
    EXPECT_FALSE(back.BuildTracks(nullptr, nullptr));
    back.CS2CS.GetSource()->Copy(back.CS2CS.GetTarget());
    for (uint32_t i = 0; i < 500; ++i) back.Add(pts.GetAt(i));
    ExpectOwnExtremesLeaveNothingOut(back, "after a failed read");
}
