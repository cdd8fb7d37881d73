// The project as a view: world limits, screen points, projection, size and
// the back-bitmap drawing; and the job steps that fill the project with logs
// and perimeters.
#include <cmath>

#include "map/GBDPjt.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GBDRecordSel.h"
#include "seedlog/MonTables.h"

namespace {

// The empty world limits the extents are folded into.
constexpr double kEmptyMinX = 1073741823.5;
// Each minimum starts far above its maximum, so the first real extent replaces both. Limits that
// stay reversed mean no data, and ShowAll tests for that.
constexpr double kEmptyMinY = 1073741823.5;
constexpr double kEmptyMaxX = -1288490188.2;
constexpr double kEmptyMaxY = -1073741823.5;

} // namespace

// Points the view and the scale at the record's target projection. Steps that may change that
// projection call this again before they compute extents, otherwise both would keep the earlier
// pointer.
void CGBDPjt::WireProjection()
{
    CProjection* target = GetTargetProjection();
    m_pProjection = target;
    Scale.Projection = target;
}

// Screen points depend on the window size, so they are recomputed between the resize and the
// redraw.
bool CGBDPjt::SetSize(int width, int height)
{
    CZoomBitMap::SetSize(width, height);
    WorldToScreen(this);
    DrawToView(MapType, LineStyle, 1.0f, this);
    return true;
}

bool CGBDPjt::SetProjection(const CProjection& p)
{
    // The prescription map is tried on a scratch copy first and the record
    // tries every point before it changes one, so a failure leaves both as
    // they were.
    if (!SeedRateMap.Projection.IsEqual(&p)) {
        // ReprojectLayers works on this copy, so a point that cannot be converted is found before
        // the real layers or the record are touched.
        CGISPolygonLayerArray trial(nullptr);
        trial.Copy(SeedRateMap.Layers);
        if (!CSeedRateMap::ReprojectLayers(&SeedRateMap.Projection, &p, &trial)) return false;
    }
    if (!CGBDRecord::SetProjection(&p)) return false;
    // The record goes first because the prescription map takes the target projection that the
    // record holds after its own change.
    if (!SeedRateMap.SetProjection(GetTargetProjection())) return false;
    WireProjection();
    // The old limits are in the old coordinates, so they are rebuilt before ShowAll fits the
    // window to them.
    CalcExtents(this);
    ShowAll();
    return true;
}

// Resets the limits and widens them by the selection, the enabled perimeters and the enabled
// prescription map. The result concerns that last part alone: without an enabled prescription map
// it is false even though limits were set.
bool CGBDPjt::CalcExtents(CZoomBitMap* view)
{
    if (!view) view = this;
    view->SetLimits(kEmptyMinX, kEmptyMinY, kEmptyMaxX, kEmptyMaxY);
    if (CGBDRecordSel* sel = GetSelection()) {
        sel->Refresh();
        const CGISObjectArea& e = sel->Extent;
        // The selection gets a margin of 5% a side: an extent 1000 wide gains 50 left and right
        // and is shown 1100 wide. Perimeters and the prescription map are added without a margin.
        const double dx = (e.MaxX - e.MinX) * 0.05, dy = (e.MaxY - e.MinY) * 0.05;
        view->ExtendLimits(e.MinX - dx, e.MinY - dy, e.MaxX + dx, e.MaxY + dy);
    }
    CGBDRecordSel* perimeters = GetSel(GBDSEL_OTHER);
    if (perimeters && perimeters->Enabled) {
        perimeters->Refresh();
        const CGISObjectArea& e = perimeters->Extent;
        view->ExtendLimits(e.MinX, e.MinY, e.MaxX, e.MaxY);
    }
    if (!SeedRateMap.Enabled) return false;
    // The map's extents are brought up to date first if its geometry has changed, since its stored
    // limits are read directly below.
    if (SeedRateMap.GeometryDirty) SeedRateMap.UpdateExtents();
    return view->ExtendLimits(SeedRateMap.MinX, SeedRateMap.MinY, SeedRateMap.MaxX, SeedRateMap.MaxY);
}

void CGBDPjt::ShowAll()
{
    // Empty limits (no data) would make a view of negative size.
    if (!(m_LimMaxX > m_LimMinX) || !(m_LimMaxY > m_LimMinY)) return;
    // The window takes the whole range and centres on its midpoint: limits 100 to 300 give a width
    // of 200 and a centre of 200.
    m_ShownW = m_LimMaxX - m_LimMinX;
    m_CenterX = (m_LimMaxX + m_LimMinX) / 2;
    m_ShownH = m_LimMaxY - m_LimMinY;
    m_CenterY = (m_LimMaxY + m_LimMinY) / 2;
    m_DirtyX = m_DirtyY = 1;
}

// Perimeters are converted when they are enabled, but the prescription layers are converted
// whether or not that map is enabled.
void CGBDPjt::WorldToScreen(CZoomBitMap* view)
{
    if (!view) view = this;
    if (CGBDRecordSel* sel = GetSelection()) sel->WorldToScreen(view);
    CGBDRecordSel* perimeters = GetSel(GBDSEL_OTHER);
    if (perimeters && perimeters->Enabled) perimeters->WorldToScreen(view);
    SeedRateMap.Layers.ToScreen(view);
}

bool CGBDPjt::DrawToView(int mapType, int lineStyle, float scale, CZoomBitMap* view)
{
    if (!view) view = this;
    return Draw(mapType, lineStyle, scale, view, view->m_Bitmap.GetCanvas());
}

// Spreads the 64 time classes between the earliest and latest points of the merged selection, with
// the middle threshold halfway: 10 and 20 give 15. Without points, all three thresholds are 0.
void CGBDPjt::RebuildTimeClasses()
{
    CGBDRecordSel* sel = GetSelection();
    if (!sel) return;
    sel->Refresh();
    const GBDPOINT* lo = sel->Merged.GetMinPoint();
    const GBDPOINT* hi = sel->Merged.GetMaxPoint();
    const double low = lo ? TimeThreshold(lo->Day, lo->Seconds) : 0;
    const double high = hi ? TimeThreshold(hi->Day, hi->Seconds) : 0;
    SetColorScale(GBDMAP_DRAW_DATETIME, 64, low, (low + high) / 2, high);
}

// ---------------------------------------------------------------------------
// Filling the project

bool CGBDPjt::ReadGBDFiles(TStrings* files)
{
    // The project is emptied before reading, so a failed read does not bring the earlier content
    // back.
    Reset();
    if (!CGBDRecord::ReadGBDFiles(files)) return false;
    FileName = files->Get(0);
    // The projection must be wired before ApplyFilters below, which hands m_pProjection to the
    // seeded-area calculation.
    WireProjection();
    CGBDRecordSel* sel = GetSelection();
    CGPSBinData* area = sel ? sel->GetAt(0) : nullptr;
    if (area && area->Cfgs.GetCount() > 0) {
        // The lot of the first enabled area names the map.
        CGBDRecordSel* all = GetSel(GBDSEL_ALL);
        all->Refresh();
        CGPSBinData* first = all->GetAt(0);
        if (first && first->Cfgs.GetCount() > 0) {
            AnsiString text;
            // The lot number is padded to five digits, so lot 42 gives "Lote #00042". The title is
            // replaced, and its listeners told, when the text differs.
            text.sprintf("Lote #%05d", int(CfgValue(*first->Cfgs[0], GBDCFG_LOT)));
            if (!(text == Title.Text)) {
                Title.Text = text;
                Title.NotifyAttributesChanged(&Title, 0);
            }
        }
    }
    ApplyFilters(nullptr, nullptr, AnsiString());
    SeedRateMap.SetProjection(GetTargetProjection());
    // ApplyFilters has already computed extents, but the prescription map received its projection
    // after that, so limits and window are computed again.
    CalcExtents(this);
    ShowAll();
    // Comes last so that the title, filter and projection changes made while loading do not leave
    // the project marked as modified.
    MarkSaved();
    return true;
}

bool CGBDPjt::ImportGarminFiles(TStrings* files)
{
    if (!CGBDRecord::ImportGarminFiles(files)) return false;
    ShowImported();
    return true;
}

bool CGBDPjt::ImportGBDFiles(TStrings* files)
{
    if (!CGBDRecord::ImportGBDFiles(files)) return false;
    ShowImported();
    return true;
}

// Shared ending of both imports. The projection is wired first, then limits, window and screen
// points follow in that order, because each step uses the result of the one before.
void CGBDPjt::ShowImported()
{
    WireProjection();
    CalcExtents(this);
    ShowAll();
    WorldToScreen(this);
    UpdateColorScales(8);
}

// The filters change what is selected, so extents, seeded area, window and colour scales are all
// renewed afterwards. The result is 1 whatever the base call answers.
int CGBDPjt::ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper, const AnsiString& file)
{
    CGBDRecord::ApplyFilters(lower, upper, file);
    CalcExtents(this);
    Areas.GetSeededArea(m_pProjection);
    ShowAll();
    UpdateColorScales(8);
    return 1;
}
