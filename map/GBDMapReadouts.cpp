// The map view's read-outs: cursor position, status text, hint balloon, map
// link and the shared block of the prescription test point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gis/Projection.h"
#include "gis/ProjectionBase.h"
#include "map/GBDMap.h"
#include "seedlog/GBDRecordSel.h"
#include "platform/gdi/Graphics.h"
#include "platform/win/Clock.h"
#include "platform/win/Windows.h"

// Fixed names the reading program knows; the block stays when we end.
CSharedSRMData::CSharedSRMData()
    : CSharedMem("_SRM_DATA_SHARED_MEM_", kSize, "_SRM_DATA_SHARED_MTX_", false, SharedObjectScope::User)
{
}

namespace {

// Try-lock: the block is written only when its mutex is free at once.
bool WriteLocked(CSharedSRMData& b, uint32_t offset, const void* data, uint32_t size, uint32_t markerOffset,
                 int32_t marker)
{
    // Wait(0) returns at once, so the calling window thread never stalls on the other program;
    // when the mutex is held elsewhere the update is dropped, not queued.
    if (!b.hMutex || b.hMutex->Wait(0) != WAIT_OBJECT_0) return false;
    // The farthest write ends at 40 + 22 = 62 bytes, the block size, so a smaller view must be
    // refused. The mutex is already held here and has to be released on this path too.
    if (!b.pView || b.Size() < CSharedSRMData::kSize) {
        b.hMutex->Release();
        return false;
    }
    auto* base = static_cast<uint8_t*>(b.pView);
    // Payload and marker are copied under one lock, so a reader that takes the same mutex sees
    // them together. memcpy is needed because the doses start at offset 4, which is not a multiple
    // of eight.
    std::memcpy(base + offset, data, size);
    std::memcpy(base + markerOffset, &marker, sizeof marker);
    b.hMutex->Release();
    return true;
}

void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// Converts degrees to thousandths of an arc second, truncated toward zero: -58.5 gives -210600000.
// NaN becomes 0 and values outside the 32-bit range stick to its ends, since casting them directly
// would be undefined.
int32_t MilliArcSec(double degrees)
{
    const double v = degrees * 3600000.0;
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

} // namespace

// The four doubles fill bytes 4 to 35, right up to the position marker at 36, so the two halves
// can be written independently.
bool CSharedSRMData::WriteDoses(const double doses[4]) { return WriteLocked(*this, 4, doses, 32, 0, DoseMarker); }

bool CSharedSRMData::WritePosition(const uint8_t record[kPositionSize])
{
    return WriteLocked(*this, 40, record, kPositionSize, 36, PositionMarker);
}

// Record layout: longitude at 0, latitude at 4, a constant at 8, hour, minute, second, year, month
// and day as single bytes from 12, and a constant at 18. The last field ends at byte 22, the
// record size.
bool CSharedSRMData::SetPosition(double longitude, double latitude)
{
    uint8_t r[kPositionSize] = {};
    PutI32(r + 0, MilliArcSec(longitude));
    PutI32(r + 4, MilliArcSec(latitude));
    PutI32(r + 8, 100);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    r[12] = uint8_t(st.wHour);
    r[13] = uint8_t(st.wMinute);
    r[14] = uint8_t(st.wSecond);
    // Only the low byte of the year fits: 2024 is stored as 232, and a reader has to supply the
    // rest.
    r[15] = uint8_t(st.wYear & 0xFF);
    r[16] = uint8_t(st.wMonth);
    r[17] = uint8_t(st.wDay);
    PutI32(r + 18, 0x40000000);
    return WritePosition(r);
}

namespace {

// Degrees, whole minutes and seconds (thousandths rounded) of a value; the
// rounded 60 seconds carry into the minutes and 60 minutes into the degrees.
void ToDms(double v, int& d, int& m, double& sec)
{
    d = m = 0;
    sec = 0;
    // NaN and values too large for the int conversions below leave all three results at zero.
    if (!(v >= -2147483647.0 && v <= 2147483647.0)) return;
    const double a = std::fabs(v);
    d = int(a);
    m = int(a * 60 - d * 60.0);
    // Rounding here can reach a full 60 seconds. For 10.99999999 the parts are 10, 59 and
    // 59.999964; the seconds round to 60.000, the minutes become 60, and the carries give 11, 0
    // and 0.
    const double t = std::trunc((a * 3600 - d * 3600.0 - m * 60.0) * 1000 + 0.5);
    sec = t * 0.001;
    if (sec >= 60) {
        sec -= 60;
        ++m;
    }
    if (m >= 60) {
        m -= 60;
        ++d;
    }
}

// ToDms drops the sign, so the letter carries it; zero takes the positive letter. Minutes and
// seconds are padded with zeros, so 5.25 seconds reads 05.250. Octal 260 is the degree sign in the
// single-byte character set.
AnsiString DmsText(double v, char positive, char negative)
{
    int d = 0, m = 0;
    double sec = 0;
    ToDms(v, d, m, sec);
    AnsiString s;
    s.sprintf("%02d\260 %02d' %06.3lf'' %c", d, m, std::trunc(sec * 1000) * 0.001, v >= 0 ? positive : negative);
    return s;
}

} // namespace

// Turns the pixel into world coordinates and those into degrees through the target projection. The
// pixel is kept even when the conversion fails; the degrees then become 0 and the texts "?.",
// which UpdateStatusText shows and SendMapLink reads as position 0,0.
void CGBDMap::UpdateCursorPos(int32_t x, int32_t y)
{
    m_CurPos.X = x;
    m_CurPos.Y = y;
    double p[2] = {PixelToWorldX(x), PixelToWorldY(y)};
    CProjection* prj = TargetProjection();
    const ProjectionBase* base = prj ? prj->GetProjectionBase() : nullptr;
    // Inverse works in place: on success p holds longitude first, then latitude.
    if (!base || base->Inverse(p, 1) != PROJ_OK || !std::isfinite(p[0]) || !std::isfinite(p[1])) {
        m_CurPos.Lat = m_CurPos.Lon = 0;
        m_CurPos.LatText = m_CurPos.LonText = "?.";
        return;
    }
    m_CurPos.Lon = p[0];
    m_CurPos.Lat = p[1];
    // The limits are exclusive. On or beyond them the texts are empty, but Lat and Lon keep the
    // converted values.
    if (m_CurPos.Lat > -90 && m_CurPos.Lat < 90 && m_CurPos.Lon > -180 && m_CurPos.Lon < 180) {
        m_CurPos.LatText = DmsText(m_CurPos.Lat, 'N', 'S');
        m_CurPos.LonText = DmsText(m_CurPos.Lon, 'E', 'O');
    } else {
        m_CurPos.LatText = m_CurPos.LonText = AnsiString();
    }
}

// Goes by the active sub-tool, not the selected tool, so the text follows a temporary switch made
// by a button or key. A sub-tool without a case keeps the former text, and the callback is still
// called with it.
bool CGBDMap::UpdateStatusText()
{
    switch (m_SubTool) {
    case GBDMAP_TOOL_INFO: {
        CGBDRecordSel* sel = GetSelection();
        m_StatusText.sprintf("%.1lf Hect\341reas trabajadas.", sel ? sel->GetHectares() : 0.0);
        break;
    }
    case GBDMAP_TOOL_PAN:
    case GBDMAP_TOOL_ZOOM:
    case GBDMAP_TOOL_IPZ:
    case GBDMAP_TOOL_SRMINFO:
        m_StatusText = m_CurPos.LatText + ", " + m_CurPos.LonText;
        break;
    case GBDMAP_TOOL_DISTANCEPP:
    case GBDMAP_TOOL_DISTANCEMP:
        // A length needs two points; until then the text tells the user how to measure.
        // UpdateDistance comes first because LengthText is read right after it.
        if (m_Distance.GetCount() > 1) {
            m_Distance.UpdateDistance();
            m_StatusText = AnsiString("Longitud: ") + m_Distance.LengthText;
        } else {
            m_StatusText = m_SubTool == GBDMAP_TOOL_DISTANCEPP
                               ? "Arrastre el mouse desde el inicio al fin del tramo a medir."
                               : "Haga clic sobre los puntos de quiebre de la trayectoria a medir.";
        }
        break;
    case GBDMAP_TOOL_AREA:
    case GBDMAP_TOOL_SRMADD: {
        // Measuring and dose-area drawing share this branch and differ only in the object read and
        // the prompt. Below three vertices there is no area to show.
        CMapDistance& d = m_SubTool == GBDMAP_TOOL_AREA ? m_Distance : m_NewArea;
        if (d.GetCount() < 3) {
            m_StatusText = m_SubTool == GBDMAP_TOOL_AREA
                               ? "Haga clic en los v\351rtices del \341rea a medir."
                               : "Haga clic en los v\351rtices del \341rea de dosificaci\363n que desea definir, para "
                                 "finalizar pulse el bot\363n derecho";
        } else {
            d.UpdateArea();
            m_StatusText = AnsiString("Area: ") + d.HectareText + "    | " + d.SqKmText;
        }
        break;
    }
    case GBDMAP_TOOL_SRMEDIT:
        m_StatusText = SeedRateMap.IsEmpty()
                           ? "El mapa de dosificaci\363n est\341 vac\355o."
                           : "Seleccione el producto, y haga clic sobre el \341rea a editar. Pulse \"Supr\" para "
                             "borrarla o bot\363n derecho para cambiar valor.";
        break;
    default:
        break;
    }
    if (m_OnStatusText) m_OnStatusText(m_OnStatusTextOwner, m_StatusText);
    return true;
}

// Builds the link from the last cursor position, latitude first, so UpdateCursorPos must have run
// for the wanted pixel. Returns 0 when nobody listens, 1 after the callback.
int CGBDMap::SendMapLink()
{
    if (!m_OnMapLink) return 0;
    AnsiString link;
    link.sprintf("/maps?ll=%.6lf,%.6lf&z=12&t=h&hl=es", m_CurPos.Lat, m_CurPos.Lon);
    m_OnMapLink(m_OnMapLinkOwner, MapLinkBase + link);
    return 1;
}

// Example in a 640 x 480 window with text 80 x 30: the point (100, 50) gives the box 52, 70, 148,
// 108. At y = 460 the box would span 480 to 518, is pushed up to 442 to 480, covers the point and
// so moves to 402 to 440.
TRect HintBoxRect(int32_t x, int32_t y, int64_t textWidth, int64_t textHeight, int32_t width, int32_t height)
{
    const int64_t half = textWidth / 2;
    const int64_t bw = width, bh = height;
    int64_t l = int64_t(x) - half - 8, t = int64_t(y) + 20, r = int64_t(x) + half + 8, b = int64_t(y) + textHeight + 28;
    // Wider (higher) than the window: both edges move in by half the excess.
    if (int64_t e = (r - l) - bw; e > 0) {
        l += e / 2;
        r -= e / 2;
    }
    if (int64_t e = (b - t) - bh; e > 0) {
        t += e / 2;
        b -= e / 2;
    }
    // Each shift moves the opposite edge before the edge itself is set, so the size stays the
    // same. An odd excess leaves the box one pixel too large after the halving above; the right
    // and bottom edges are settled last and win.
    if (l < 0) r -= l, l = 0;
    if (t < 0) b -= t, t = 0;
    if (r > bw) l -= r - bw, r = bw;
    if (b > bh) t -= b - bh, b = bh;
    // Pushed up over the point: the box goes above it.
    if (t - 19 < y) {
        const int64_t boxHeight = b - t;
        b = int64_t(y) - 20;
        t = b - boxHeight;
    }
    // With half the int range as limits, even right minus left of the result still fits an int.
    auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    return TRect(clamp(l), clamp(t), clamp(r), clamp(b));
}

bool CGBDMap::DrawHint()
{
    if (m_Hint.Text.IsEmpty()) return false;
    TCanvas* c = m_Overlay.GetCanvas();
    if (!c) return false;
    // The font is set before anything is measured, because the box size depends on it.
    c->Font->SetHeight(-8);
    c->Font->Color = clYellow;
    c->Pen->Color = clYellow;
    c->Pen->Width = 1;
    c->Pen->Mode = pmCopy;
    c->Brush->Style = bsSolid;
    c->Brush->Color = clBlack;
    // Lines end at CR LF, a lone CR or a lone LF.
    std::vector<AnsiString> lines;
    const std::string text = m_Hint.Text.c_str();
    std::string cur;
    // CR LF is one break, but LF CR, which the hint builders below also write, counts as two and
    // leaves an empty line between the texts.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(cur.c_str());
            cur.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += text[i];
        }
    }
    // The rest after the last break is a line too, so a text ending in a break adds one empty row
    // to the height.
    lines.emplace_back(cur.c_str());
    int64_t w = 0, hsum = 0;
    for (const AnsiString& l : lines) {
        w = std::max<int64_t>(w, c->TextWidth(l));
        hsum += c->TextHeight(l);
    }
    const TRect box = HintBoxRect(m_Hint.X, m_Hint.Y, w, hsum, m_Overlay.GetWidth(), m_Overlay.GetHeight());
    c->Rectangle(box.left, box.top, box.right, box.bottom);
    // A clear brush lets the text be drawn without repainting its background; the solid style is
    // put back at the end for later drawing on the overlay.
    c->Brush->Style = bsClear;
    int64_t ty = box.top + 4;
    for (const AnsiString& line : lines) {
        const int64_t lw = c->TextWidth(line);
        const int64_t tx = (int64_t(box.left) + box.right - lw) / 2;
        c->TextOut(int(std::clamp<int64_t>(tx, INT32_MIN / 2, INT32_MAX / 2)),
                   int(std::clamp<int64_t>(ty, INT32_MIN / 2, INT32_MAX / 2)), line);
        ty += c->TextHeight(line);
    }
    c->Brush->Style = bsSolid;
    return true;
}

AnsiString InfoHintText(const CGBDPoints& points, uint32_t index, const GBDDOSECAL& seed, const GBDDOSECAL& fert1,
                        const GBDDOSECAL& fert2)
{
    const GBDPOINT* p = points.GetAt(index);
    if (!p) return AnsiString();
    // dose x used / measured in unsigned 32-bit arithmetic (the product
    // wraps), read back as a signed figure.
    auto scaled = [](uint32_t dose, const GBDDOSECAL& cal) {
        // A dose of 120 with used 90 and measured 100 gives 108. Callers must test Ref first,
        // since zero would divide by zero.
        return int32_t((dose * uint32_t(cal.Used)) / uint32_t(cal.Ref));
    };
    AnsiString text = points.GetTimeText(index) + " - " + points.GetDateText(index) + "\n\r";
    AnsiString seedPart;
    switch (p->PointType) {
    case 1:
    case 7:
        if (seed.Ref != 0) seedPart.sprintf("%d Kg/Ha ", scaled(p->Seed, seed));
        break;
    case 6:
        if (seed.Ref != 0) seedPart.sprintf("%d (flujo) ", scaled(p->Seed, seed));
        break;
    case 2:
    case 5:
        // These point types hold tenths and are not scaled by the dose pair: 125 shows as 12.5.
        seedPart.sprintf("%.1f p/m ", 0.1 * double(p->Seed));
        break;
    default:
        break;
    }
    AnsiString fertPart;
    if (fert1.Ref != 0) fertPart.cat_sprintf("F1:%d Kg/Ha ", scaled(p->Fert1, fert1));
    if (fert2.Ref != 0) fertPart.cat_sprintf("F2:%d Kg/Ha ", scaled(p->Fert2, fert2));
    AnsiString speed;
    speed.sprintf("%.1f Km/h\n\r", double(p->Speed));
    text = text + seedPart + speed;
    if (!fertPart.IsEmpty()) text = text + fertPart + "\n";
    return text;
}

void CGBDMap::UpdateInfoHint(int32_t x, int32_t y)
{
    CGBDRecordSel* sel = GetSelection();
    int index = -1;
    CGBDPoints* points = nullptr;
    // The search box reaches five pixels to each side, so the mouse need not be exactly on a
    // point.
    const bool hit = sel && sel->HitTest(x - 5, y - 5, x + 5, y + 5, index, points) && points && index >= 0;
    if (!hit) {
        // Repaints only when a hint was showing, so moving over empty ground costs nothing.
        if (!m_Hint.Text.IsEmpty()) {
            m_Hint.Text = AnsiString();
            Invalidate();
        }
        return;
    }
    // Stale statistics are refreshed before the dose pairs are read for the text.
    if (sel->StatsDirty) sel->UpdateStatistics();
    m_Hint.Text = InfoHintText(*points, uint32_t(index), sel->SeedCal, sel->Fert1Cal, sel->Fert2Cal);
    m_Hint.X = x;
    m_Hint.Y = y;
    Invalidate();
}

void CGBDMap::UpdateSRMHint(int32_t x, int32_t y)
{
    double doses[4];
    if (!SeedRateMap.GetDosesAt(x - 5, y - 5, x + 5, y + 5, this, doses)) {
        if (!m_Hint.Text.IsEmpty()) {
            m_Hint.Text = AnsiString();
            Invalidate();
        }
        return;
    }
    AnsiString text;
    // A negative dose means there is none for that product, and its line is left out. Product 1 is
    // held in tenths, the others in whole units. If all four are negative the text stays empty and
    // DrawHint draws nothing.
    if (doses[0] >= 0) text.cat_sprintf("Producto 1: %.1lf p/m\n\r", 0.1 * doses[0]);
    for (int p = 1; p < 4; ++p)
        if (doses[p] >= 0) text.cat_sprintf("Producto %d: %.0lf Kg/Ha\r\n", p + 1, doses[p]);
    m_Hint.Text = text;
    m_Hint.X = x;
    m_Hint.Y = y;
    Invalidate();
}

// The two halves are published separately: a point outside every dose area leaves the old doses in
// the block but still sends its position.
void CGBDMap::SRMTestPoint(int32_t x, int32_t y)
{
    double doses[4];
    if (SeedRateMap.GetDosesAt(x - 5, y - 5, x + 5, y + 5, this, doses)) m_SharedSRM.WriteDoses(doses);
    double lon = PixelToWorldX(x), lat = PixelToWorldY(y);
    CCS2CS toDegrees;
    if (m_pProjection) toDegrees.SetSource(m_pProjection);
    CProjection geographic;
    geographic.SetType(PRJ_GEOGRAPHIC);
    toDegrees.SetTarget(&geographic);
    // A failed conversion leaves projected values the block cannot hold:
    // the position half then stays as it was.
    if (!toDegrees.Transform(&lon, &lat) || !(std::fabs(lon) <= 180 && std::fabs(lat) <= 90)) return;
    m_SharedSRM.SetPosition(lon, lat);
}
