// The seeded tracks of a point set on the screen (conversion and pen width)
// and in KML documents.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "formats/Kml.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "platform/win/Windows.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/TrackKmlStyle.h"
#include "seedlog/TrackRuns.h"

namespace {

// Writes a point set's seeded tracks into a KML document as coloured line placemarks, and works
// out the pen width for drawing them on screen. ExportKML walks the track layer and hands each
// track through ExportTrackKMLAt to ExportTrackKML, which cuts it into runs of one colour class.
// AddKMLRun then turns each run into one placemark. Positions come from the track's own fixes,
// while the colour class comes from the point record that each fix names by its index.
bool IsGeographic(const CProjection* p) { return p->Type == PRJ_GEOGRAPHIC || p->Type == PRJ_GEOGRAPHIC_2; }

// "dd/mm/yyyy-hh:mm:ss" of a point dated after day 36500, else empty.
AnsiString RunName(const TRACKPOINT& p)
{
    if (p.Day <= 36500) return AnsiString();
    // Civil date from the day count (day 0 = 30 December 1899).
    int64_t z = int64_t(p.Day) - 25569 + 719468;  // days since 0000-03-01
    // Years here start on 1 March, so a leap day falls at the end. Day 36865 gives z 730764, era
    // 5, doe 279, yoe 0, doy 279 and mp 9, hence 5 December 2000.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil year.
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const uint32_t s = p.Seconds;
    AnsiString name;
    name.sprintf("%02d/%02d/%02d-%02d:%02d:%02d", day, month, year, int(s / 3600), int(s / 60 % 60), int(s % 60));
    return name;
}

} // namespace

AnsiString GetKMLLineStyleId(CKML*, uint32_t color, uint32_t width)
{
    AnsiString id;
    // Eight hex digits for each part keep the ids of different triples distinct. Colour 7F00FFFF
    // with width 1 begins "lineStyle7F00FFFF00000001".
    id.sprintf("lineStyle%08X%08X%08X", unsigned(color), unsigned(width), unsigned(GISOBJ_TRACK));
    return id;
}

bool CGBDPoints::TracksToScreen(CZoom* view, int mode)
{
    if (!view) return false;
    return TrackLayer.ToScreen(*view, mode);
}

// Pen width in pixels for a swath given in millimetres, at least 1 and at most two window widths.
// The map scale is measured at one point of the set and used for the whole width.
int CGBDPoints::TrackPenWidth(int32_t widthMm, CGISZoom* view)
{
    if (!view) return 1;
    const double widthM = double(widthMm) * 0.001;
    const GBDPOINT* at = GetAt(1) ? GetAt(1) : GetAt(0);
    const double x = at ? at->X : 0.0, y = at ? at->Y : 0.0;
    // Ground metres covered by one map unit along x at the point.
    double unit = 1.0;
    if (view->m_pProjection) {
        const double d = view->m_pProjection->Distance(x, y, x + 1.0, y);
        if (std::isfinite(d) && d > 0.0) unit = d;
    }
    // A unit within 10% of a metre counts as a metre. On a map in degrees, the width is divided by
    // the metres in one degree of x.
    const double length = (unit >= 0.9 && unit <= 1.1) ? widthM : widthM / unit;
    // Measuring 20 times the length and dividing afterwards rounds up to a whole pixel: 64 for the
    // scaled length gives (64 + 19) / 20 = 4.
    int64_t px = (int64_t(view->LengthToPixels(length * 20.0, x)) + 19) / 20;
    if (px < 0) px = -px;
    const int64_t cap = 2 * int64_t(view->GetWindowWidth());
    if (px > cap) px = cap;
    if (px <= 0) px = 1;
    return int(px);
}

bool CGBDPoints::AddKMLRun(CKML* kml, const TRACKPOINT* points, uint32_t count, CGISZoom* view, int width,
                           TColor color, int percent, CKMLObject* parent)
{
    if (!kml || !points || count == 0) return false;
    if (!parent) parent = kml->GetDocument();
    std::vector<double> pairs(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        pairs[2 * size_t(i)] = points[i].x;
        pairs[2 * size_t(i) + 1] = points[i].y;
    }
    // Without a view projection, or with a geographic one, the coordinates are written as they
    // stand.
    if (view && view->m_pProjection && !IsGeographic(view->m_pProjection)) {
        CCS2CS toGeo;
        toGeo.SetSource(view->m_pProjection);
        toGeo.GetTarget()->SetType(PRJ_GEOGRAPHIC);
        if (!toGeo.Transform(pairs.data(), int(count))) return false;
    }
    // 50 percent gives alpha 127 (7F). The clamp keeps the value within one byte before it is
    // shifted.
    const int64_t alpha = int64_t(std::clamp(percent, 0, 100)) * 255 / 100;
    // TColor already holds blue, green and red in KML's order, so only its top byte is replaced.
    const uint32_t kmlColor = uint32_t(alpha) << 24 | (uint32_t(color) & 0xFFFFFFu);
    parent->AddTrackPlacemark(pairs.data(), count, GetKMLLineStyleId(kml, kmlColor, uint32_t(width)),
                              RunName(points[0]));
    return true;
}

bool CGBDPoints::ExportTrackKML(CKML* kml, const DTrack* track, CGISZoom* view, const IColorScale* scale,
                                int mapType, int, int percent, CKMLObject* parent)
{
    if (!kml || !view || !track || track->GetCount() < 2) return false;
    const TRACKPOINT* tp = track->GetPoints();
    const uint32_t n = track->GetCount();
    // Every track point must name a point of this set.
    for (uint32_t i = 0; i < n; ++i)
        if (tp[i].Index < 0 || uint32_t(tp[i].Index) >= m_nCount) return false;
    if (mapType == GBDMAP_DRAW_LOTS) {
        const TColor c = scale ? scale->Shade(0xFFFF, percent) : TColor(0xFFFF);
        return AddKMLRun(kml, tp, n, view, 1, c, percent, parent);
    }
    // Also turns away a null scale, which is dereferenced below. It reads the first fix's record,
    // so the index check has to come first.
    if (!TrackFitsMapType(m_pPoints[tp[0].Index], scale, mapType)) return false;
    bool ok = true;
    CutTrackRuns(
        n, [&](uint32_t i) -> const GBDPOINT& { return m_pPoints[tp[i].Index]; }, *scale, mapType,
        [&](uint32_t first, uint32_t count, int c) {
            // A run that fails makes the result false, but the runs after it are still written.
            if (!AddKMLRun(kml, tp + first, count, view, 1, scale->GetColor(c), percent, parent)) ok = false;
        });
    return ok;
}

bool CGBDPoints::ExportTrackKMLAt(CKML* kml, uint32_t track, CGISZoom* view, const IColorScale* scale,
                                  int mapType, int lineStyle, int percent, CKMLObject* parent)
{
    if (track >= TrackLayer.GetCount()) return false;
    return ExportTrackKML(kml, TrackLayer[track], view, scale, mapType, lineStyle, percent, parent);
}

// Exports every track unless the progress receiver stops it. The result of a single track is not
// looked at, so a track that does not fit the map type still counts as a step.
bool CGBDPoints::ExportKML(CKML* kml, CGISZoom* view, const IColorScale* scale, int mapType, int lineStyle,
                           int percent, CKMLObject* parent)
{
    uint32_t last = GetTickCount();
    int64_t pending = 0;
    for (uint32_t t = 0; t < TrackLayer.GetCount(); ++t) {
        ExportTrackKMLAt(kml, t, view, scale, mapType, lineStyle, percent, parent);
        ++pending;
        // Progress is posted at most about every 100 ms. The unsigned difference stays right when
        // the tick count wraps to zero.
        if (GetTickCount() - last >= 100) {
            last = GetTickCount();
            const int64_t n = pending;
            pending = 0;
            if (!PostProgress(GISPRG_STEP, n, this)) return true;
        }
    }
    // Posts the steps left since the last report, so that the steps add up to the number of
    // tracks.
    if (pending) PostProgress(GISPRG_STEP, pending, this);
    return true;
}
