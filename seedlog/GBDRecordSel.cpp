/*
 * Keeps a borrowed list of areas and derives totals, extent, statistics and calibrations from it
 * on demand. AddArea only marks the selection as outdated; Refresh runs Update for the totals and
 * extent, while UpdateStatistics is a separate step signalled by StatsDirty. New calibrations
 * travel the other way, from the selection down to its areas. The areas must outlive their place
 * in the list, because nearly every method follows the pointers.
 */
#include "seedlog/GBDRecordSel.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "formats/Kml.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"
#include "seedlog/ColorScale.h"

namespace {

// A NaN fails the comparison and infinity exceeds the bound, so both are rejected.
bool Usable(double v) { return std::fabs(v) < 3.4028235e38; }

void Fold(CGISObjectArea& e, double x, double y)
{
    if (Usable(x)) {
        // Minimum and maximum are tested independently, since the first point folded in may have
        // to set both.
        if (x < e.MinX) e.MinX = x;
        if (x > e.MaxX) e.MaxX = x;
    }
    if (Usable(y)) {
        if (y < e.MinY) e.MinY = y;
        if (y > e.MaxY) e.MaxY = y;
    }
}

int32_t SatAdd(int32_t a, int64_t b)
{
    const int64_t s = int64_t(a) + b;
    // The sum is formed in 64 bits and then capped: 2147483000 + 1000 gives 2147483647. Only the
    // upper end is checked, as the callers add counts.
    return s > INT32_MAX ? INT32_MAX : int32_t(s);
}

} // namespace

namespace {

uint64_t NextStamp()
{
    static std::atomic<uint64_t> counter{0};
    // The first value given out is 1, so the initial Stamp of 0 never matches a built selection.
    return ++counter;
}

} // namespace

CGBDRecordSel::CGBDRecordSel() : Merged(nullptr)
{
    // Reset leaves Info alone, so it is cleared here once.
    Info.Clear();
    Reset();
}

CGBDRecordSel::~CGBDRecordSel() { m_Areas.RemoveAll(); }

void CGBDRecordSel::Reset()
{
    Enabled = 0;
    Merged.RemoveAll();
    Extent.Reset();
    m_Areas.RemoveAll();
    PointCount = TrackCount = 0;
    Hectares = 0.0;
    // An empty list with zero totals is already up to date.
    Dirty = 0;
    SeedTime = 0;
    SeedTimeGap = -1;
    Stamp = NextStamp();
    std::memset(&Stats, 0, sizeof Stats);
    std::memset(&CoarseStats, 0, sizeof CoarseStats);
    std::memset(&FineStats, 0, sizeof FineStats);
    SeedCal = Fert1Cal = Fert2Cal = GBDDOSECAL{0, 0};
    StatsDirty = 0;
}

int CGBDRecordSel::AddArea(CGPSBinData* area)
{
    // The list is not searched for duplicates: an area added twice would count twice in the
    // totals.
    m_Areas.Add(area);
    Dirty = 1;
    StatsDirty = 1;
    return int(GetCount()) - 1;
}

void CGBDRecordSel::Update()
{
    Merged.RemoveAll();
    Extent.Reset();
    PointCount = TrackCount = 0;
    Hectares = 0.0;
    SeedTime = 0;
    SeedTimeGap = -1;
    Stamp = NextStamp();
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CGPSBinData* area = m_Areas[i];
        CGBDPoints& pts = area->Points;
        if (pts.GetPointCount() > 0) {
            // Two extreme points per area are enough to carry its bounds into the merged set.
            Merged.Add(pts.GetMaxPoint());
            Merged.Add(pts.GetMinPoint());
        }
        CGISTrackLayer& layer = pts.TrackLayer;
        // The layer must be current before its box and its count are read.
        layer.Refresh();
        // A box without width or height, as of a single point, does not contribute to the extent,
        // though its tracks and points still count.
        if (layer.MaxX > layer.MinX && layer.MaxY > layer.MinY) {
            Fold(Extent, layer.MinX, layer.MinY);
            Fold(Extent, layer.MaxX, layer.MaxY);
        }
        TrackCount = SatAdd(TrackCount, layer.GetCount());
        PointCount = SatAdd(PointCount, pts.GetPointCount());
    }
    Dirty = 0;
    // The totals are now current, but the statistics are not recomputed here.
    StatsDirty = 1;
}

double CGBDRecordSel::GetHectares()
{
    // A cached value is reused only if positive, so a sum of zero is worked out again on each
    // call, as is any sum while the selection is dirty.
    if (Hectares > 0.0 && !Dirty) return Hectares;
    double sum = 0.0;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        const double a = m_Areas[i]->Points.SeededArea;
        // Square metres to hectares: 25000 adds 2.5. Zero and negative areas add nothing.
        if (a > 0.0) sum += a * 1e-4;
    }
    Hectares = sum;
    return sum;
}

void CGBDRecordSel::UpdateStatistics()
{
    StatsDirty = 0;
    std::memset(&Stats, 0, sizeof Stats);
    std::memset(&CoarseStats, 0, sizeof CoarseStats);
    std::memset(&FineStats, 0, sizeof FineStats);
    SeedCal = GBDDOSECAL{0, 0};
    // Summed in 64 bits, so many large areas cannot overflow before the totals are capped below.
    int64_t fineTotal = 0, coarseTotal = 0;
    CGPSBinData* fine = nullptr;
    CGPSBinData* coarse = nullptr;
    int32_t fineBest = 0, coarseBest = 0;
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CGPSBinData* area = m_Areas[i];
        const GBDSTATS* s = area->Points.GetStatistics();
        if (!s) continue;
        if (s->FineDominant) {
            fineTotal += s->FineCount;
            // A fine area whose FineSeed is 0 still adds to the total but cannot represent the
            // grain.
            if (s->FineCount > fineBest && s->FineSeed != 0) {
                fineBest = s->FineCount;
                fine = area;
            }
        } else {
            coarseTotal += s->CoarseCount;
            if (s->CoarseCount > coarseBest) {
                coarseBest = s->CoarseCount;
                coarse = area;
            }
        }
    }
    if (coarse) CoarseStats = *coarse->Points.GetStatistics();
    if (fine) {
        FineStats = *fine->Points.GetStatistics();
        // The seed calibration comes from the fine area even when coarse grain dominates; without
        // a fine area it stays zero.
        SeedCal = GBDDOSECAL{int32_t(fine->Points.SeedKgHaUsed), int32_t(fine->Points.SeedRef)};
    }
    CGPSBinData* dominant = fineTotal < coarseTotal ? coarse : fine;
    // The grain with the larger total may have no representative: 500 fine points all with
    // FineSeed 0 against 300 coarse ones fall back to the coarse area.
    if (!dominant) dominant = fine ? fine : coarse;
    if (!dominant) return;
    CGBDPoints& pts = dominant->Points;
    Fert1Cal = GBDDOSECAL{int32_t(pts.Fert1KgHaUsed), int32_t(pts.Fert1Ref)};
    Fert2Cal = GBDDOSECAL{int32_t(pts.Fert2KgHaUsed), int32_t(pts.Fert2Ref)};
    Stats = *pts.GetStatistics();
    // The rest of Stats describes the dominant area alone, but these two counts are replaced by
    // the sums over the selection.
    Stats.CoarseCount = int32_t(std::min<int64_t>(coarseTotal, INT32_MAX));
    Stats.FineCount = int32_t(std::min<int64_t>(fineTotal, INT32_MAX));
    // The identity is brought up to date before it is copied.
    if (dominant->InfoStale) dominant->UpdateCurrentInfo();
    Info = dominant->CurrentInfo;
}

namespace {

// Sets one product's calibration (rate used and reference) on every area of a
// selection and marks their statistics stale.
void SetAreasCalibration(const CGBDRecordSel& sel, uint32_t CGBDPoints::*usedField, uint32_t CGBDPoints::*refField,
                         int32_t used, int32_t ref)
{
    for (uint32_t i = 0; i < sel.GetCount(); ++i) {
        CGBDPoints& pts = sel.GetAt(i)->Points;
        // The area fields are unsigned; UpdateStatistics casts them back, so a negative value
        // survives the round trip.
        pts.*usedField = uint32_t(used);
        pts.*refField = uint32_t(ref);
        pts.MarkCalibrationChanged();
    }
}

} // namespace

void CGBDRecordSel::SetSeedKgHaUsed(int32_t used, int32_t ref)
{
    SetAreasCalibration(*this, &CGBDPoints::SeedKgHaUsed, &CGBDPoints::SeedRef, used, ref);
    // Set at once so that readers see the new rate before the statistics are recomputed, which
    // takes it again from the fine area.
    SeedCal = GBDDOSECAL{used, ref};
    StatsDirty = 1;
}

void CGBDRecordSel::SetFert1KgHaUsed(int32_t used, int32_t ref)
{
    SetAreasCalibration(*this, &CGBDPoints::Fert1KgHaUsed, &CGBDPoints::Fert1Ref, used, ref);
    Fert1Cal = GBDDOSECAL{used, ref};
    StatsDirty = 1;
}

void CGBDRecordSel::SetFert2KgHaUsed(int32_t used, int32_t ref)
{
    SetAreasCalibration(*this, &CGBDPoints::Fert2KgHaUsed, &CGBDPoints::Fert2Ref, used, ref);
    Fert2Cal = GBDDOSECAL{used, ref};
    StatsDirty = 1;
}

bool CGBDRecordSel::HitTest(int x1, int y1, int x2, int y2, int& pointIndex, CGBDPoints*& points) const
{
    // Going backwards lets a later area win over an earlier one where both are hit.
    for (uint32_t i = GetCount(); i-- > 0;) {
        CGBDPoints& pts = m_Areas[i]->Points;
        const int hit = pts.HitTest(x1, y1, x2, y2);
        if (hit >= 0) {
            pointIndex = hit;
            points = &pts;
            return true;
        }
    }
    // The outputs are set on a miss too, so the caller never reads stale values.
    pointIndex = -1;
    points = nullptr;
    return false;
}

int CGBDRecordSel::WorldToScreen(CGISZoom* view)
{
    for (uint32_t i = 0; i < GetCount(); ++i) m_Areas[i]->Points.TracksToScreen(view, 1);
    return int(GetCount());
}

bool CGBDRecordSel::ExportKML(CKML* kml, CGISZoom* view, const IColorScale* scale, int mapType, int lineStyle,
                              int percent)
{
    if (!kml || GetCount() == 0) return false;
    CKMLObject* doc = kml->GetDocument();
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CGPSBinData* area = m_Areas[i];
        CGBDPoints& pts = area->Points;
        CKMLObject* folder = doc->AddFolder(area->FileName, "", 1, 1);
        // The first configuration speaks for the area, since DecodeAreas gives an area only
        // records with equal mode and lot. Imported areas have none and get blank texts.
        const GBDCFG* cfg = area->Cfgs.GetCount() > 0 ? area->Cfgs[0] : nullptr;
        const char* grain = !cfg ? " " : (cfg->FineMode ? "Grano Fino" : "Grano Grueso");
        AnsiString name;
        name.sprintf("Mapa de SIEMBRA %s", grain);
        folder->AddName(name);
        AnsiString lot(" ");
        if (cfg) lot.sprintf("Lote %04d", int(CfgValue(*cfg, GBDCFG_LOT)));
        AnsiString label;
        // Lot 7 with 31000 square metres reads "Lote 0007:3 Ha".
        label.sprintf("%s:%.0lf Ha", lot.c_str(), pts.SeededArea * 1e-4);
        CKMLObject* mark = folder->AddPlacemark("", "");
        mark->AddName(label);
        const GBDPOINT* mx = pts.GetMaxPoint();
        const GBDPOINT* mn = pts.GetMinPoint();
        // The label goes to the centre between the extreme points.
        double xy[2] = {(mx->X + mn->X) * 0.5, (mx->Y + mn->Y) * 0.5};
        bool placed = true;
        const CProjection* prj = view ? view->m_pProjection : nullptr;
        // The centre is converted only from a projected view; without a view it is taken as
        // geographic already.
        if (prj && prj->Type != PRJ_GEOGRAPHIC && prj->Type != PRJ_GEOGRAPHIC_2) {
            CCS2CS toGeo;
            toGeo.SetSource(prj);
            toGeo.GetTarget()->SetType(PRJ_GEOGRAPHIC);
            placed = toGeo.Transform(xy, 1);
        }
        // An area without points (or a position that does not convert) has no place.
        if (placed && pts.GetPointCount() > 0) mark->AddPoint(xy[0], xy[1], 0.0);
        // The map itself is written even when the label found no place.
        pts.ExportKML(kml, view, scale, mapType, lineStyle, percent, folder);
    }
    return true;
}
