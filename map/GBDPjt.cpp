#include "map/GBDPjt.h"

#include <cmath>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

CGBDPjt* GBDPJT_CURRENT = nullptr;

namespace {

// Truncated toward zero to n decimals.
double TruncDecimals(double x, int n)
{
    const double f = std::pow(10.0, n);
    return std::trunc(x * f) / f;
}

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
    to.NotifyAttributesChanged(&to, 0);
}

void CopyTitle(CPlotTitle& to, const CPlotTitle& from)
{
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
    SeedRateMap.Editor.SetView(this);
    CompassWhite.LoadFromResource(HInstance, "IDB_BRUJULABLANCO", clWhite, clBlack);
    CompassBlack.LoadFromResource(HInstance, "IDB_BRUJULANEGRO", clBlack, clBlack);
    LogoWhite.LoadFromResource(HInstance, "IDB_LOGOZorvikBLANCO", clWhite, clBlack);
    LogoBlack.LoadFromResource(HInstance, "IDB_LOGOZorvikNEGRO", clBlack, clBlack);
    for (int t = 0; t < GBDMAP_TYPE_COUNT; ++t) SetColorScale(t, 8, 0, 0, 0);
    SetSize(640, 480);
    Reset();
    SetWhiteBackground(false);
}

CGBDPjt::~CGBDPjt()
{
    delete Layout;
    Layout = nullptr;
    if (GBDPJT_CURRENT == this) GBDPJT_CURRENT = nullptr;
}

void CGBDPjt::Reset()
{
    SeedRateMap.Editor.Reset();
    SeedRateMap.Reset();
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
    MarkSaved();
}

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

double CGBDPjt::TimeThreshold(uint32_t day, uint32_t seconds)
{
    return double(int64_t(day) * 86400 + int64_t(seconds));
}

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
        CGBDRecordSel* sel = GetSel(mapType == GBDMAP_DRAW_SEEDKGHA ? GBDSEL_FINE : GBDSEL_ALL);
        GBDDOSECAL pair{0, 0};
        if (sel) {
            UpdateSelections();
            sel->Refresh();
            if (sel->StatsDirty) sel->UpdateStatistics();
            pair = mapType == GBDMAP_DRAW_SEEDKGHA ? sel->SeedCal : mapType == GBDMAP_DRAW_FERT1KGHA ? sel->Fert1Cal
                                                                                                  : sel->Fert2Cal;
        }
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

bool CGBDPjt::RestoreLayout()
{
    if (!Layout) return false;
    Scale.Copy(Layout->Scale);
    CopyTitle(Title, Layout->Title);
    Legend.Copy(Layout->Legend);
    MapType = Layout->MapType;
    LineStyle = Layout->LineStyle;
    SetWhiteBackground(Layout->WhiteBackground != 0);
    m_CenterX = Layout->CenterX;
    m_CenterY = Layout->CenterY;
    m_ShownW = Layout->Width;
    m_ShownH = Layout->Height;
    m_DirtyX = m_DirtyY = 1;
    delete Layout;
    Layout = nullptr;
    return true;
}

void CGBDPjt::MarkSaved()
{
    SavedSeedInfo.Copy(SeedInfo);
    SavedTitle = Title.Text;
    SeedRateMap.GeometryDirty = 0;
    SeedRateMap.AttributesDirty = 0;
}

bool CGBDPjt::IsModified() const
{
    // Extent updates set only the geometry byte; drawn or edited dose areas
    // set the attributes byte, which only MarkSaved clears.
    return SeedInfo.Differs(SavedSeedInfo) || !(Title.Text == SavedTitle) || SeedRateMap.AttributesDirty != 0;
}
