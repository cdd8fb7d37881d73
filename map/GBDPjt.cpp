/*
 * Holds a map project, saves and loads it as a .bsm file, and draws it on a canvas. Statistics of
 * the selected points yield one colour class set per map type, and drawing uses the set of the
 * current type. Saving runs the record writer twice, first to count bytes and then to fill the
 * buffer, and replaces the target only after a complete write. Loading reads the header three
 * times: for the version, with the records, and after filtering, to put back the stored classes
 * and view. Readers and writers must keep the same field order.
 */
#include "map/GBDPjt.h"

#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <cmath>
#include <exception>

#include "foundation/Compress.h"
#include "map/PolyFill.h"
#include "seedlog/ColorScale.h"
#include "seedlog/GBDRecordSel.h"
#include "foundation/Files.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/FileIO.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

// The project that ZLibProgress reports to. The first one constructed takes it, each save or load
// claims it, and the destructor clears it if it is still its own.
CGBDPjt* GBDPJT_CURRENT = nullptr;

namespace {

// Truncated toward zero to n decimals.
double TruncDecimals(double x, int n)
{
    // Cuts instead of rounding: 12.39 with one decimal becomes 12.3.
    const double f = std::pow(10.0, n);
    return std::trunc(x * f) / f;
}

// The format must hold exactly one floating-point conversion, and that of FormatInt exactly one
// integer conversion.
AnsiString Format(const char* format, double v)
{
    AnsiString s;
    s.sprintf(format, v);
    return s;
}

AnsiString FormatInt(const char* format, int v)
{
    AnsiString s;
    s.sprintf(format, v);
    return s;
}

void SetTitleDefaults(CPlotTitle& title)
{
    title.SetDefaults();
    title.Font->SetHeight(-16);
    title.Text = "";
    title.Visible = 1;
}

// The box format of one layout object copied into another, notified.
void CopyFormat(CTextFmt& to, const CTextFmt& from)
{
    to.Visible = from.Visible;
    to.MarginX = from.MarginX;
    to.MarginY = from.MarginY;
    to.AnchorLeft = from.AnchorLeft;
    to.AnchorTop = from.AnchorTop;
    to.AnchorRight = from.AnchorRight;
    to.AnchorBottom = from.AnchorBottom;
    *to.Font = *from.Font;
    to.BackColor = from.BackColor;
    to.FrameColor = from.FrameColor;
    to.FrameWidth = from.FrameWidth;
    // Notified last, once every attribute is in place, so that a listener does not see a
    // half-copied format. The fonts are copied by content, and each box keeps its own font object.
    to.NotifyAttributesChanged(&to, 0);
}

void CopyTitle(CPlotTitle& to, const CPlotTitle& from)
{
    // The text goes first because CopyFormat ends with the notification.
    to.Text = from.Text;
    CopyFormat(to, from);
}

void SetAnchors(CMapBmp& b, int l, int t, int r, int bottom)
{
    b.AnchorLeft = l, b.AnchorTop = t, b.AnchorRight = r, b.AnchorBottom = bottom;
}

} // namespace

CGBDPJTWRKBK::CGBDPJTWRKBK() { SetTitleDefaults(Title); }

CGBDPjt::CGBDPjt() : CZoomBitMap(), CGBDRecord(nullptr), SeedRateMap(static_cast<CGBDRecord*>(this))
{
    m_BackColor = 0;
    SetTitleDefaults(Title);
    if (!GBDPJT_CURRENT) GBDPJT_CURRENT = this;
    // The projection pointers are wired before the dose map copies the target projection.
    WireProjection();
    SeedRateMap.Projection.Copy(GetTargetProjection());
    SeedRateMap.Editor.SetView(this);
    CompassWhite.LoadFromResource(HInstance, "IDB_BRUJULABLANCO", clWhite, clBlack);
    CompassBlack.LoadFromResource(HInstance, "IDB_BRUJULANEGRO", clBlack, clBlack);
    LogoWhite.LoadFromResource(HInstance, "IDB_LOGOZorvikBLANCO", clWhite, clBlack);
    LogoBlack.LoadFromResource(HInstance, "IDB_LOGOZorvikNEGRO", clBlack, clBlack);
    // No logs are loaded yet, so this only builds the empty class sets.
    UpdateColorScales(8);
    SetSize(640, 480);
    Reset();
    // Reset sets the visibility of the logos but not of the compasses; this call settles both,
    // along with the back and text colours.
    SetWhiteBackground(false);
}

CGBDPjt::~CGBDPjt()
{
    delete Layout;
    Layout = nullptr;
    // Without this ZLibProgress could follow a pointer to a destroyed project.
    if (GBDPJT_CURRENT == this) GBDPJT_CURRENT = nullptr;
}

// Returns the project to its defaults. It does not rebuild the colour classes; ReadHeader does
// that during a load. The file name may not survive, which is why the load step puts it back after
// each call.
void CGBDPjt::Reset()
{
    SeedRateMap.Editor.Reset();
    SeedRateMap.Reset();
    SeedRateMap.Projection.Copy(GetTargetProjection());
    FileVersion = GBDPJT_VERSION;
    LineStyle = GBDMAP_STYLE_REALWIDTH;
    MapType = GBDMAP_DRAW_LOTS;
    WhiteBackground = 0;
    m_MinShownW = m_MinShownH = 50.0;
    CGBDRecord::Reset();
    Legend.SetDefaults();
    Scale.SetDefaults();
    Scale.AnchorLeft = 0, Scale.AnchorTop = 0, Scale.AnchorRight = 1, Scale.AnchorBottom = 1;
    Scale.MarginX = 50, Scale.MarginY = 40, Scale.Visible = 1;
    SetTitleDefaults(Title);
    Legend.Visible = 0;
    Legend.MarginX = 40, Legend.MarginY = 40;
    Legend.AnchorLeft = 1, Legend.AnchorTop = 0, Legend.AnchorRight = 0, Legend.AnchorBottom = 1;
    SetAnchors(CompassWhite, 0, 0, 1, 1);
    SetAnchors(CompassBlack, 0, 0, 1, 1);
    SetAnchors(LogoWhite, 0, 1, 1, 0);
    SetAnchors(LogoBlack, 0, 1, 1, 0);
    LogoWhite.Visible = 0;
    LogoBlack.Visible = 1;
    MapInfo.Clear();
    SeedInfo.Clear();
    // Comes last, so that the emptied title and seed information become the saved state and a
    // fresh project does not count as modified.
    MarkSaved();
}

// Swaps the black and white versions of compass and logo and recolours the three text boxes. A box
// whose BackColor is -1 keeps that value, and a box is notified only when one of its colours
// really changed.
void CGBDPjt::SetWhiteBackground(bool white)
{
    WhiteBackground = white ? 1 : 0;
    CompassWhite.Visible = LogoWhite.Visible = white ? 1 : 0;
    CompassBlack.Visible = LogoBlack.Visible = white ? 0 : 1;
    m_BackColor = white ? TColor(0xFFFFFF) : TColor(0);
    const TColor text = white ? clBlack : clWhite;
    for (CTextFmt* box : {static_cast<CTextFmt*>(&Title), static_cast<CTextFmt*>(&Scale), static_cast<CTextFmt*>(&Legend)}) {
        bool changed = false;
        if (box->BackColor != -1 && box->BackColor != m_BackColor) {
            box->BackColor = m_BackColor;
            changed = true;
        }
        if (box->Font->Color != text) {
            box->Font->Color = text;
            changed = true;
        }
        if (changed) box->NotifyAttributesChanged(box, 0);
    }
}

double CGBDPjt::TimeThreshold(int32_t day, uint32_t seconds)
{
    // Day 20000 at 3600 seconds gives 1728003600. Any 32-bit day stays far below 2^53, so the
    // double is exact.
    return double(int64_t(day) * 86400 + int64_t(seconds));
}

// Derives the class limits of every map type from the statistics of the current selection. The
// count applies to the lots map and to the empty sets; the other types have fixed class counts.
void CGBDPjt::UpdateColorScales(int count)
{
    UpdateSelections();
    CGBDRecordSel* all = GetSel(GBDSEL_ALL);
    if (all) all->Refresh();
    CGBDRecordSel* sel = GetSelection();
    if (sel) sel->Refresh();
    // Fewer than 100 points in the whole set, or no selection, give empty classes instead of
    // limits from too small a sample.
    if (!all || all->GetCount() == 0 || all->PointCount < 100 || !sel) {
        EmptyColorScales(count);
        return;
    }
    if (sel->StatsDirty) sel->UpdateStatistics();
    const GBDSTATS& st = sel->Stats;
    const GBDPOINT* lo = sel->Merged.GetMinPoint();
    const GBDPOINT* hi = sel->Merged.GetMaxPoint();
    // Percentages of the unsigned modes, in unsigned arithmetic.
    auto pct = [](int32_t mode, uint32_t p) { return double(uint32_t(mode) * uint64_t(p) / 100u); };
    SetColorScale(0, count, 0, 0, 0);
    const double m = st.DominantSpeed;
    SetColorScale(1, 16, 0.7 * m, 1.0 * m, 1.3 * m);
    // The middle value repeats the low one: a mode of 150 gives 120, 120 and 180, so the classes
    // run below 80 %, in between and above 120 % of the most frequent dose.
    SetColorScale(2, 3, pct(st.CoarseSeed, 80), pct(st.CoarseSeed, 80), pct(st.CoarseSeed, 120));
    // The used figure is passed back as it is while the measured one becomes the fresh mode, so
    // the pair follows the current statistics. The same is done for both fertilisers below.
    sel->SetSeedKgHaUsed(sel->SeedCal.Used, st.FineSeed);
    sel->SeedCal.Ref = st.FineSeed;
    SetColorScale(3, 3, pct(st.FineSeed, 80), pct(st.FineSeed, 80), pct(st.FineSeed, 120));
    sel->SetFert1KgHaUsed(sel->Fert1Cal.Used, st.DominantFert1);
    sel->Fert1Cal.Ref = st.DominantFert1;
    SetColorScale(4, 3, pct(st.DominantFert1, 80), pct(st.DominantFert1, 80), pct(st.DominantFert1, 120));
    sel->SetFert2KgHaUsed(sel->Fert2Cal.Used, st.DominantFert2);
    sel->Fert2Cal.Ref = st.DominantFert2;
    SetColorScale(5, 3, pct(st.DominantFert2, 80), pct(st.DominantFert2, 80), pct(st.DominantFert2, 120));
    SetColorScale(6, 3, 0, 0, hi ? double(hi->Alarm) : 0);
    // Day x 86400 + seconds passes 2^31 for every date after 1968: 64 bits.
    const double low = lo ? TimeThreshold(lo->Day, lo->Seconds) : 0;
    const double high = hi ? TimeThreshold(hi->Day, hi->Seconds) : 0;
    SetColorScale(7, 64, low, (low + high) / 2, high);
}

// Sets the classes of one type and then their texts, which are formatted from the new limits. An
// unknown type is ignored. For the date map the given count and middle are ignored: it has 64
// classes and the midpoint of low and high.
void CGBDPjt::SetColorScale(int mapType, int count, double low, double mid, double high)
{
    if (mapType < 0 || mapType >= GBDMAP_TYPE_COUNT) return;
    CGBDPColor& c = ColorScales[mapType];
    if (mapType == GBDMAP_DRAW_DATETIME)
        c.SetRamp(64, low, (low + high) / 2, high);
    else
        c.SetRamp(count, low, mid, high);
    // The labels read the thresholds of classes 1 and 2 when the set has them.
    const bool three = c.GetCount() >= 3;
    switch (mapType) {
    case GBDMAP_DRAW_LOTS:
        c.SetTexts("", "");
        break;
    case GBDMAP_DRAW_SPEED:
        c.SetTexts(Format("%.1lf Km/h", TruncDecimals(low, 1)), Format("%.1lf", TruncDecimals(high, 1)));
        break;
    case GBDMAP_DRAW_SEEDPM:
        // Seed per metre is held in tenths, so a limit of 120 reads 12.0 p/m.
        c.SetTexts(Format("%.1lf p/m", TruncDecimals(low, 0) * 0.1), Format("%.1lf", TruncDecimals(high, 0) * 0.1));
        if (three) {
            c.SetLabel(0, Format("< %.1lf p/m", c.GetValue(1) * 0.1));
            c.SetLabel(1, "");
            c.SetLabel(2, Format("> %.1lf p/m", c.GetValue(2) * 0.1));
        }
        break;
    case GBDMAP_DRAW_SEEDKGHA:
    case GBDMAP_DRAW_FERT1KGHA:
    case GBDMAP_DRAW_FERT2KGHA: {
        // The seed figures come from the fine-seed selection, the fertiliser ones from all points.
        CGBDRecordSel* sel = GetSel(mapType == GBDMAP_DRAW_SEEDKGHA ? GBDSEL_FINE : GBDSEL_ALL);
        GBDDOSECAL pair{0, 0};
        if (sel) {
            UpdateSelections();
            sel->Refresh();
            if (sel->StatsDirty) sel->UpdateStatistics();
            pair = mapType == GBDMAP_DRAW_SEEDKGHA ? sel->SeedCal : mapType == GBDMAP_DRAW_FERT1KGHA ? sel->Fert1Cal
                                                                                                  : sel->Fert2Cal;
        }
        // A missing selection or a zero half counts as 1, which keeps the divisions below defined;
        // with both halves missing the figures appear unscaled.
        const double U = pair.Used ? pair.Used : 1, M = pair.Ref ? pair.Ref : 1;
        c.SetTexts(FormatInt("< %d Kg/Ha", SaturateToInt32(std::trunc(TruncDecimals(low, 0) * M / U))),
                   FormatInt("> %d Kg/Ha", SaturateToInt32(std::trunc(TruncDecimals(high, 0) * M / U))));
        if (three) {
            c.SetLabel(0, FormatInt("< %d Kg/Ha", SaturateToInt32(std::trunc(c.GetValue(1) * U / M))));
            c.SetLabel(1, "");
            c.SetLabel(2, FormatInt("> %d Kg/Ha", SaturateToInt32(std::trunc(c.GetValue(2) * U / M))));
        }
        break;
    }
    case GBDMAP_DRAW_ALARMS:
        c.SetTexts("No Siembra", "Alarma");
        if (three) {
            c.SetLabel(0, "No Sembrada");
            c.SetLabel(1, "Ok");
            c.SetLabel(2, "Alarma");
        }
        break;
    case GBDMAP_DRAW_DATETIME:
        c.SetTexts("Inicio", "Fin");
        break;
    }
}

// Keeps a single layout: a second call overwrites the first. The view is stored as centre and
// size, together with the boxes, map type, line style and background.
bool CGBDPjt::SaveLayout()
{
    if (!Layout) Layout = new CGBDPJTWRKBK;
    Layout->Scale.Copy(Scale);
    CopyTitle(Layout->Title, Title);
    Layout->Legend.Copy(Legend);
    Layout->MapType = MapType;
    Layout->LineStyle = LineStyle;
    Layout->WhiteBackground = WhiteBackground;
    Layout->CenterX = GetCenterX();
    Layout->CenterY = GetCenterY();
    Layout->Width = GetShownWidth();
    Layout->Height = GetShownHeight();
    return true;
}

// Works once per SaveLayout, because the stored layout is deleted at the end; without one it
// returns false and changes nothing.
bool CGBDPjt::RestoreLayout()
{
    if (!Layout) return false;
    Scale.Copy(Layout->Scale);
    CopyTitle(Title, Layout->Title);
    Legend.Copy(Layout->Legend);
    MapType = Layout->MapType;
    LineStyle = Layout->LineStyle;
    // Must follow the copies of the boxes, since it recolours them to match the restored
    // background.
    SetWhiteBackground(Layout->WhiteBackground != 0);
    m_CenterX = Layout->CenterX;
    m_CenterY = Layout->CenterY;
    m_ShownW = Layout->Width;
    m_ShownH = Layout->Height;
    // The view members were written directly, so both axes are marked for recalculation.
    m_DirtyX = m_DirtyY = 1;
    delete Layout;
    Layout = nullptr;
    return true;
}

// Takes the present seed information and title as the state IsModified compares with, and clears
// the edit flags of the dose map.
void CGBDPjt::MarkSaved()
{
    SavedSeedInfo.Copy(SeedInfo);
    SavedTitle = Title.Text;
    SeedRateMap.GeometryDirty = 0;
    SeedRateMap.AttributesDirty = 0;
}

// Only the seed information, the title and the dose areas count. A changed view, map type or
// colour class does not make the project modified.
bool CGBDPjt::IsModified() const
{
    // Extent updates set only the geometry byte; drawn or edited dose areas
    // set the attributes byte, which only MarkSaved clears.
    return SeedInfo.Differs(SavedSeedInfo) || !(Title.Text == SavedTitle) || SeedRateMap.AttributesDirty != 0;
}

// ---------------------------------------------------------------------------
// Record stream

namespace {

// The map types stored by each layout, in file order.
const int kTypesOld[] = {0, 1, 2, 3, 6, 7};
// The position in a table is the order in the file, the value is the index into ColorScales. The
// oldest layout lacks types 4 and 5, this one only type 5.
const int kTypes49[] = {0, 1, 2, 3, 4, 6, 7};
const int kTypesNow[] = {0, 1, 2, 3, 4, 5, 6, 7};

} // namespace

void CGBDPjt::EmptyColorScales(int count)
{
    // The date type still gets its 64 classes, as SetColorScale overrides the count.
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) SetColorScale(t, count, 0, 0, 0);
}

// Writes the signature, program version, drawing settings, all colour sets and the view.
// ReadHeader depends on this order and on the version to know how many sets follow.
bool CGBDPjt::WriteHeader(CMemoryStream& ms)
{
    ms.WriteStr("DGMT");
    ms.WriteDWord(ProgramVersion);
    ms.WriteInt(LineStyle);
    ms.WriteInt(MapType);
    ms.WriteByte(WhiteBackground ? 1 : 0);
    for (const CGBDPColor& c : ColorScales) c.Write(ms);
    ms.WriteDouble(GetCenterX());
    ms.WriteDouble(GetCenterY());
    ms.WriteDouble(GetShownWidth());
    ms.WriteDouble(GetShownHeight());
    return bool(ms);
}

bool CGBDPjt::ReadHeader(CMemoryStream& ms)
{
    if (ms.Compare("DGMT", 4) != 0) return false;
    // Skips the four letters and the one byte after them.
    ms.ReadPos += 5;
    FileVersion = MakeVersion(3, 0, 0);
    uint32_t v = 0;
    if (!ms.ReadDWord(v)) return false;
    // Streams of 3.0.0 and before have no version word. A first value above 3.0.0 is the version
    // and the line style follows; otherwise the value is itself the line style and FileVersion
    // stays 3.0.0.
    if (v > MakeVersion(3, 0, 0)) {
        FileVersion = v;
        if (!ms.ReadDWord(v)) return false;
    }
    LineStyle = int32_t(v);
    int32_t type = 0;
    uint8_t white = 0;
    ms.ReadInt(type).ReadByte(white);
    // The map type indexes the colour sets.
    MapType = type >= 0 && type < GBDMAP_TYPE_COUNT ? type : 0;
    WhiteBackground = white ? 1 : 0;
    // Builds computed classes and texts before the stored sets are read, so types absent from an
    // older file keep usable classes and the texts are there to be carried over.
    UpdateColorScales(8);

    // In this range the version alone does not tell how many sets were stored. They are counted by
    // a trial read into a scratch set; exactly seven means the 4.9 layout, whatever version is
    // written. The position is then put back for the real read.
    if (FileVersion >= MakeVersion(4, 6, 2) && FileVersion < MakeVersion(4, 10, 0)) {
        const int32_t mark = ms.ReadPos;
        int n = 0;
        CGBDPColor scratch;
        while (n < 9 && scratch.Read(ms)) ++n;
        if (n == 7) FileVersion = MakeVersion(4, 9, 0);
        ms.ReadPos = mark;
    }
    const int* types = kTypesNow;
    int count = 8;
    if (FileVersion < MakeVersion(4, 9, 0)) {
        types = kTypesOld;
        count = 6;
    } else if (FileVersion < MakeVersion(4, 10, 0)) {
        types = kTypes49;
        count = 7;
    }
    for (int i = 0; i < count; ++i) {
        CGBDPColor& c = ColorScales[types[i]];
        CGBDPColor stored;
        if (stored.Read(ms)) {
            // The texts are the project's, set when the classes were built.
            const AnsiString low = c.GetLowText(), high = c.GetHighText();
            c.Assign(stored);
            c.SetTexts(low, high);
        } else {
            // A set that cannot be read ends up with no classes instead of computed ones, and the
            // loop goes on with the next.
            c.SetCount(0);
        }
    }
    double view[4] = {0, 0, 0, 0};
    const bool haveView = bool(ms.ReadDouble(view[0]).ReadDouble(view[1]).ReadDouble(view[2]).ReadDouble(view[3]));
    // A stored view is taken only when it is a real view.
    if (haveView && std::isfinite(view[0]) && std::isfinite(view[1]) && std::isfinite(view[2]) &&
        std::isfinite(view[3]) && view[2] > 0 && view[3] > 0) {
        // Without a usable stored view the current one stays. Taking one writes the members
        // directly, hence the two dirty marks.
        m_CenterX = view[0];
        m_CenterY = view[1];
        m_ShownW = view[2];
        m_ShownH = view[3];
        m_DirtyX = m_DirtyY = 1;
    }
    return true;
}

// Runs twice per save, once only counting, so both runs must produce the same number of bytes:
// nothing written here may depend on the pass.
bool CGBDPjt::WriteRecords(CMemoryStream& ms)
{
    WriteHeader(ms);
    SeedInfo.Write(ms);
    Title.Write(ms);
    // The qualified call stores only the box format that Scale and Legend inherit, not what they
    // add to it. ReadRecords uses the same qualification.
    Scale.CTextFmt::Write(ms);
    Legend.CTextFmt::Write(ms);
    const uint32_t n = SeedRateMap.Layers.GetPolygonCount();
    CGBDRecord::PostProgress(1, int64_t(n), this);
    ms.WriteDWord(n);
    SeedRateMap.Write(ms);
    CGBDRecord::PostProgress(4, int64_t(n), this);
    const int64_t m = GetRecordCount();
    // The count is stored in 32 bits, so larger values are held at the maximum; on loading it only
    // feeds the progress display.
    ms.WriteDWord(uint32_t(std::clamp<int64_t>(m, 0, UINT32_MAX)));
    CGBDRecord::PostProgress(1, m, this);
    CGBDRecord::Write(ms);
    const bool goOn = CGBDRecord::PostProgress(4, m, this);
    // False after a cancel or a stream error. SaveFileStep does not use this result; it looks at
    // the record status.
    return goOn && bool(ms);
}

// Mirrors WriteRecords. The header is read first because it sets FileVersion, which decides below
// whether a polygon count is present. Only a failure in the point records makes the whole read
// fail.
bool CGBDPjt::ReadRecords(CMemoryStream& ms)
{
    ReadHeader(ms);
    SeedInfo.Read(ms);
    Title.Read(ms);
    Scale.CTextFmt::Read(ms);
    Legend.CTextFmt::Read(ms);
    uint32_t count = 0;
    // The polygon and record counts only set progress totals.
    CGBDRecord::PostProgress(2, AnsiString("Cargando Mapa de Dosificaci\363n..."), this);
    // Files up to 4.6.1 have no polygon count. The version is tested first so that no bytes are
    // consumed from them.
    if (FileVersion > MakeVersion(4, 6, 1) && ms.ReadDWord(count)) CGBDRecord::PostProgress(1, int64_t(count), this);
    SeedRateMap.Read(ms);
    CGBDRecord::PostProgress(4, int64_t(count), this);
    uint32_t records = 0;
    const bool haveRecords = bool(ms.ReadDWord(records));
    CGBDRecord::PostProgress(2, AnsiString("Cargando Mapa de Siembra..."), this);
    if (haveRecords) CGBDRecord::PostProgress(1, int64_t(records), this);
    if (!CGBDRecord::Read(ms)) return false;
    CGBDRecord::PostProgress(4, int64_t(records), this);
    return true;
}

// ---------------------------------------------------------------------------
// Project files

namespace {

void Box(const char* text, const char* caption, UINT icon)
{
    MessageBox(nullptr, text, caption, MB_OK | icon | MB_TOPMOST);
}

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of zero counts as failure, which rules out an endless loop.
bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

AnsiString CGBDPjt::ProjectFileName(const AnsiString& name)
{
    const std::string s = name.c_str();
    const size_t slash = s.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = s.rfind('.');
    std::string base = s;
    // A dot counts only within the last path part: "lote.gbd" becomes "lote.bsm", while "a.b/lote"
    // gets the extension appended. "LOTE.BSM" is returned unchanged, because case is ignored.
    if (dot != std::string::npos && dot >= start) {
        if (strcasecmp(s.c_str() + dot, ".bsm") == 0) return name;
        base = s.substr(0, dot);
    }
    return AnsiString((base + ".bsm").c_str());
}

// A static callback without a project argument, so it goes through GBDPJT_CURRENT. The returned
// value tells the packing code whether to go on; with no current project it does.
bool CGBDPjt::ZLibProgress(int percent)
{
    if (!GBDPJT_CURRENT) return true;
    CGBDRecord* record = GBDPJT_CURRENT;
    return record->PostProgress(4, int64_t(percent), record);
}

bool CGBDPjt::SaveFileStep(const AnsiString& name)
{
    if (!name.IsEmpty()) FileName = name;
    FileName = ProjectFileName(FileName);
    CGBDRecord& rec = *this;
    CZLib zlib;
    zlib.OnProgress = &CGBDPjt::ZLibProgress;
    GBDPJT_CURRENT = this;
    rec.PostProgress(0, FileName, &rec);
    rec.PostProgress(2, AnsiString("Guardando"), &rec);

    // Size pass, then the stream itself.
    zlib.Plain.CountOnly = true;
    zlib.Plain.WritePos = 0;
    WriteRecords(zlib.Plain);
    const int32_t size = zlib.Plain.WritePos;
    zlib.Plain.CountOnly = false;
    zlib.Plain.WritePos = 0;
    // A negative size means the 32-bit count overflowed. That or a failed allocation clears ok and
    // leads to the failure message further down.
    bool ok = size >= 0 && zlib.Plain.SetSize(uint32_t(size));
    zlib.Plain.WritePos = 0;
    if (ok) WriteRecords(zlib.Plain);

    rec.PostProgress(2, AnsiString("Empaquetando estructuras..."), &rec);
    const bool goOn = rec.PostProgress(1, int64_t(100), &rec);
    // Closes the progress display; every way out from here on has to call it once.
    auto end = [&] { rec.PostProgress(10, int64_t(0), &rec); };
    // Status 1 means all is well, 2 an error with its own text; anything else is reported as a
    // cancel. It also closes the progress and returns false, so callers return its result
    // directly.
    auto statusFailed = [&] {
        if (rec.GetStatus() == 2) {
            Box(rec.GetErrorText().c_str(), "Error al guardar mapa", MB_ICONWARNING);
        } else {
            Box("Operaci\363n cancelada por el usuario.", "No se pudo guardar el mapa", MB_ICONWARNING);
        }
        end();
        return false;
    };

    TAtomicFile out;
    // A stream up to this limit is packed in memory and then written; a larger one, or a failed
    // buffer, takes the other branch.
    if (ok && uint32_t(size) <= kMaxGz10) {
        if (!goOn) {
            Box("Cancelado por el usuario.", "Su trabajo no ha sido guardado", MB_ICONWARNING);
            end();
            return false;
        }
        if (!zlib.Compress(3)) {
            Box("No se pudo guardar el mapa.", "ERROR", MB_ICONERROR);
            end();
            return false;
        }
        rec.PostProgress(2, AnsiString("Transfiriendo..."), &rec);
        rec.PostProgress(1, int64_t(100), &rec);
        rec.PostProgress(4, int64_t(150), &rec);
        if (!out.Open(FileName) || !WriteAll(out.Fd(), zlib.Packed.GetData(), zlib.Packed.GetSize())) {
            out.Abort();
            Box("No se pudo escribir en disco.", "ERROR", MB_ICONERROR);
            end();
            return false;
        }
        // Checked before the commit, so a late cancel or error still leaves the previous file in
        // place.
        if (rec.GetStatus() != 1) {
            out.Abort();
            return statusFailed();
        }
        if (!out.Commit()) {
            Box("No se pudo escribir en disco.", "ERROR", MB_ICONERROR);
            end();
            return false;
        }
    } else {
        // A larger stream: gzipped at level 3 straight from memory into the
        // temporary file beside the target, which replaces the target only
        // when everything succeeded.
        if (!ok || rec.GetStatus() != 1) return statusFailed();
        const bool gz = out.Open(FileName) && zlib.WriteGzip(out.Fd(), 3);
        if (!gz) out.Abort();
        if (rec.GetStatus() == 3 || (!gz && rec.IsCancelled())) {
            out.Abort();
            Box("Operaci\363n cancelada por el usuario.", "No se pudo guardar el mapa", MB_ICONWARNING);
            end();
            return false;
        }
        if (!gz) {
            Box("No se pudo guardar el mapa.", "ERROR", MB_ICONWARNING);
            end();
            return false;
        }
        if (rec.GetStatus() != 1) {
            out.Abort();
            return statusFailed();
        }
        if (!out.Commit()) {
            Box("No se pudo guardar el mapa.", "ERROR", MB_ICONWARNING);
            end();
            return false;
        }
    }
    end();
    // Only after the commit, so a failed save leaves the project marked as modified.
    MarkSaved();
    return true;
}

// Replaces the project by the contents of a file. Reset comes first, so a failure leaves an empty
// project, not the former one. With onDemand false the file is unpacked whole, which is also the
// fallback this method calls itself for.
bool CGBDPjt::LoadFileStep(const AnsiString& name, bool onDemand)
{
    if (!name.IsEmpty()) FileName = name;
    FileName = ProjectFileName(FileName);
    const AnsiString file = FileName;
    CGBDRecord& rec = *this;
    rec.PostProgress(0, file, &rec);
    rec.PostProgress(2, AnsiString("Creando Estructuras..."), &rec);
    Reset();
    FileName = file;
    rec.PostProgress(2, AnsiString("Decodificando..."), &rec);
    rec.PostProgress(1, int64_t(100), &rec);
    auto end = [&] { rec.PostProgress(10, int64_t(0), &rec); };

    // A gzip file is unpacked as the records are read, the point blocks
    // straight into the point sets: no copy of the whole plain data is kept.
    // Should the file prove damaged, or its plain length other than its
    // trailer states, the load starts over unpacking it whole first.
    CGzipSource gz;
    // Declared after gz so that it is destroyed first: its stream holds a pointer to gz while
    // attached.
    CZLib zlib;
    zlib.OnProgress = &CGBDPjt::ZLibProgress;
    GBDPJT_CURRENT = this;
    bool lazy = false, unpacking = true;
    if (onDemand && gz.Open(file)) {
        // The stated length comes from the file and may be wrong, so it is checked before the
        // stream is set up with it: a 1000-byte file may claim at most 1032000 bytes.
        const uint64_t stated = gz.GetStatedLength();
        // Deflate packs at most about 1032 plain bytes into one.
        if (stated > 0 && stated <= CMemoryStream::kMaxSize && stated <= gz.GetFileSize() * 1032) {
            // Reports the share of input consumed, but only while unpacking is true. Later the
            // records post their own totals, and this callback just answers to go on.
            gz.OnInput = [&](uint64_t done, uint64_t size) {
                return !unpacking || ZLibProgress(int(std::min<uint64_t>(100, done * 100 / (size ? size : 1))));
            };
            lazy = zlib.Plain.AttachSource(&gz, uint32_t(stated));
        }
        if (lazy && !(zlib.Plain.Fill(1) && ZLibProgress(100))) {
            // A damaged source, unlike a user stop, gets a second try with the whole file
            // unpacked. That call passes false, so it cannot repeat itself.
            if (!gz.Stopped() && zlib.Plain.SourceFailed()) return LoadFileStep(name, false);
            lazy = false;
            zlib.Clear();
            AnsiString text;
            text.sprintf("No se pudo cargar:\r\n%s", file.c_str());
            Box(text.c_str(), "ERROR", MB_ICONERROR);
            end();
            return false;
        }
        unpacking = false;
    }
    if (!lazy && !zlib.LoadFile(file, 0)) {
        AnsiString text;
        text.sprintf("No se pudo cargar:\r\n%s", file.c_str());
        Box(text.c_str(), "ERROR", MB_ICONERROR);
        end();
        return false;
    }
    CMemoryStream& ms = zlib.Plain;
    ms.ReadPos = 0;
    rec.PostProgress(2, AnsiString("Analizando Estructuras..."), &rec);
    // A stream without the header fails below with the recorded data.
    const int32_t start = ms.ReadPos;
    // Read only to learn the version for the warning below; the position is then put back, because
    // ReadRecords starts with the header itself.
    ReadHeader(ms);
    if (ProgramVersion < FileVersion) {
        const int answer =
            MessageBox(nullptr,
                       "El Mapa que intenta abrir fue generado con una versi\363n m\341s nueva de este software, puede "
                       "que no se puedan cargar todos los datos.\r\n\r\n\277Desea continuar?",
                       "ADVERTENCIA!", MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
        if (answer == IDCANCEL) {
            Reset();
            FileName = file;
            end();
            return false;
        }
    }
    ms.ReadPos = start;
    bool ok = ReadRecords(ms);
    // Checked even when the records were read well, since damage may lie beyond them. After a
    // cancel it is skipped, as a new start would ignore the user's wish.
    if (lazy && rec.GetStatus() != 3) {
        // The rest must come out whole and exactly to the stated length.
        const bool whole = ms.DetachSource() && gz.AtEnd();
        if (!whole) {
            zlib.Clear();
            return LoadFileStep(name, false);
        }
    }
    if (!ok) {
        // Taken before Reset, so that the message can still tell a cancel from a format error.
        const int status = rec.GetStatus();
        Reset();
        FileName = file;
        if (status == 3)
            Box("Se cancel\363 la operaci\363n.", "No se pudo cargar el mapa", MB_ICONWARNING);
        else
            Box("Error de formato.\r\nNo se pudo cargar el mapa.", "ERROR!", MB_ICONERROR);
        end();
        return false;
    }
    // The order matters: filters build the selections, then the dose map gets the projection, then
    // the extents are calculated, and last the header is read again.
    ApplyFilters(nullptr, nullptr, AnsiString());
    SeedRateMap.SetProjection(GetTargetProjection());
    CalcExtents(this);
    // The stored colour classes and view replace what the filters computed.
    ms.ReadPos = start;
    ReadHeader(ms);
    const int status = rec.GetStatus();
    if (status == 1) {
        end();
        MarkSaved();
        // A project with neither logs nor dose areas reports failure without a message.
        return Logs.GetCount() > 0 || !SeedRateMap.IsEmpty();
    }
    if (status == 2)
        Box(rec.GetErrorText().c_str(), "\r\nError al cargar el mapa", MB_ICONERROR);
    else
        Box("Operaci\363n cancelada por el usuario.", "No se pudo cargar el mapa", MB_ICONWARNING);
    end();
    Reset();
    FileName = file;
    return false;
}

// An unexpected exception inside a file step ends it with a message.
namespace {

AnsiString FatalText(const char* message)
{
    AnsiString text;
    text.sprintf("Se produjo un error durante la operaci\363n.\r\n\r\n%s\r\n\r\nProceso abortado", message);
    return text;
}

} // namespace

bool CGBDPjt::SaveFile(const AnsiString& name)
{
    CGBDRecord& rec = *this;
    try {
        return SaveFileStep(name);
    } catch (const std::exception& e) {
        Box(FatalText(e.what()).c_str(), "ERROR FATAL", MB_ICONERROR);
    } catch (...) {
        Box("Se produjo un error durante la operaci\363n.\r\n\r\nProceso abortado", "ERROR", MB_ICONERROR);
    }
    // An exception skips the step's own closing call, so the progress display is ended here.
    rec.PostProgress(10, int64_t(0), &rec);
    return false;
}

bool CGBDPjt::LoadFile(const AnsiString& name)
{
    CGBDRecord& rec = *this;
    try {
        return LoadFileStep(name);
    } catch (const std::exception& e) {
        // A load can stop halfway, so the partly filled project is emptied before the message
        // appears.
        Reset();
        Box(FatalText(e.what()).c_str(), "ERROR FATAL", MB_ICONERROR);
    } catch (...) {
        Reset();
        Box("Ocurri\363 un error durante la carga del mapa.\r\n\r\nProceso abortado", "ERROR FATAL", MB_ICONERROR);
    }
    rec.PostProgress(10, int64_t(0), &rec);
    return false;
}

// ---------------------------------------------------------------------------
// Copy and drawing

void CGBDPjt::Copy(const CGBDPjt& other)
{
    // Copying onto itself would lose everything, since Reset empties the target first.
    if (&other == this) return;
    Reset();
    CZoomBitMap::Copy(other);
    CGBDRecord::Copy(other);
    ProgramVersion = other.ProgramVersion;
    FileVersion = other.FileVersion;
    SavedSeedInfo.Copy(other.SavedSeedInfo);
    SavedTitle = other.SavedTitle;
    SeedRateMap.Copy(other.SeedRateMap);
    // The editor must work on this project's view, not on that of the source.
    SeedRateMap.Editor.View = this;
    MapInfo.Copy(other.MapInfo);
    SeedInfo.Copy(other.SeedInfo);
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) ColorScales[t].Assign(other.ColorScales[t]);
    Scale.Copy(other.Scale);
    CopyTitle(Title, other.Title);
    Legend.Copy(other.Legend);
    CompassWhite.Copy(other.CompassWhite);
    CompassBlack.Copy(other.CompassBlack);
    LogoWhite.Copy(other.LogoWhite);
    LogoBlack.Copy(other.LogoBlack);
    MapType = other.MapType;
    LineStyle = other.LineStyle;
    WhiteBackground = other.WhiteBackground;
    FileName = other.FileName;
    // A saved layout is not copied; one kept here belongs to the replaced contents and is dropped.
    delete Layout;
    Layout = nullptr;
    // The view and the scale bar copied the other's projection pointer.
    WireProjection();
}

// Paints in layers: background, tracks, perimeters, then either the dose areas or the scale bar,
// compass, title, legend and logo. The map type and line style given become the project's current
// ones, even when a scale near zero stops the drawing after the background.
bool CGBDPjt::Draw(int mapType, int lineStyle, float scale, CZoomBitMap* view, TCanvas* canvas)
{
    if (!view) view = this;
    if (!canvas) return false;
    MapType = mapType >= 0 && mapType < GBDMAP_TYPE_COUNT ? mapType : 0;
    LineStyle = lineStyle;
    const int style = MapType >= 2 && MapType <= 6 ? LEGEND_LIST : LEGEND_BAR;
    // Must come before the legend and the tracks take the class set.
    if (MapType == GBDMAP_DRAW_DATETIME) RebuildTimeClasses();
    Legend.SetColors(&ColorScales[MapType], style);
    Legend.Visible = MapType != GBDMAP_DRAW_LOTS ? 1 : 0;
    const TRect rect(0, 0, view->GetWindowWidth(), view->GetWindowHeight());
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = WhiteBackground ? clWhite : clBlack;
    canvas->FillRect(rect);
    if (!(scale > 0.00001f)) return false;
    // Tracks greyed at 80 % of their luminance while a prescription product
    // is shown (a disabled prescription map, as on the printed page, shows
    // none).
    const bool product =
        SeedRateMap.Enabled && SeedRateMap.CurrentProduct >= 0 && SeedRateMap.CurrentProduct <= 3;
    const int percent = product ? -1080 : 100;
    const ColorScaleOf<CGBDPColor> classes(ColorScales[MapType], &ScaleColor);
    if (CGBDRecordSel* sel = GetSelection()) sel->Draw(view, canvas, &classes, MapType, LineStyle, percent);
    if (CGBDRecordSel* perimeters = GetSel(GBDSEL_OTHER); perimeters && perimeters->Enabled)
        perimeters->Draw(view, canvas, &classes, GBDMAP_DRAW_LOTS, LineStyle, percent);
    // With a product shown its dose areas are blended over the tracks at
    // 80 % and the layout is left out.
    if (product) {
        // Returns before any layout object is drawn, so the dose areas end up on top.
        SeedRateMap.Draw(canvas, rect.left, rect.top, rect.right, rect.bottom, 1);
        return true;
    }
    TRect bar(0, 0, 0, 0);
    const bool haveBar = Scale.Draw(canvas, view, scale, &bar);
    if (haveBar) {
        const int w = CompassWhite.GetWidth();
        // Margins are kept unscaled, hence the division. At scale 1 in a 640 x 480 window, with a
        // bar from 400 to 600, top at 430, and a compass 40 wide, the margins are 55 from the
        // bottom and 640 - 500 - 20 = 120 from the right: centred, five units above the bar.
        const int my = SaturateToInt32((rect.bottom - bar.top) / double(scale) + 5);
        const int mx = SaturateToInt32((rect.right - (bar.left + bar.right) / 2) / double(scale) - w / 2);
        for (CMapBmp* c : {&CompassWhite, &CompassBlack}) {
            if (c->MarginY != my) c->MarginY = my;
            if (c->MarginX != mx) c->MarginX = mx;
        }
    }
    Title.Draw(canvas, rect.left, rect.top, rect.right, rect.bottom, scale);
    Legend.Draw(canvas, view, scale);
    for (CMapBmp* b : {&CompassWhite, &CompassBlack, &LogoWhite, &LogoBlack})
        b->Draw(canvas, rect.left, rect.top, rect.right, rect.bottom, scale);
    return true;
}
