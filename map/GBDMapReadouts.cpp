// The map view's read-outs: cursor position, status text, hint balloon, map
// link and the shared block of the prescription test point.
#include <cstring>

#include "map/GBDMap.h"
#include "platform/gdi/Graphics.h"
#include "platform/win/Clock.h"
#include "platform/win/Windows.h"

CSharedSRMData::CSharedSRMData() : CSharedMem("_SRM_DATA_SHARED_MEM_", kSize, "_SRM_DATA_SHARED_MTX_") {}

namespace {

// Try-lock: the block is written only when its mutex is free at once.
bool WriteLocked(CSharedSRMData& b, uint32_t offset, const void* data, uint32_t size, uint32_t markerOffset,
                 int32_t marker)
{
    if (!b.hMutex || b.hMutex->Wait(0) != WAIT_OBJECT_0) return false;
    if (!b.pView || b.Size() < CSharedSRMData::kSize) {
        b.hMutex->Release();
        return false;
    }
    auto* base = static_cast<uint8_t*>(b.pView);
    std::memcpy(base + offset, data, size);
    std::memcpy(base + markerOffset, &marker, sizeof marker);
    b.hMutex->Release();
    return true;
}

void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

int32_t MilliArcSec(double degrees)
{
    const double v = degrees * 3600000.0;
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

} // namespace

bool CSharedSRMData::WriteDoses(const double doses[4]) { return WriteLocked(*this, 4, doses, 32, 0, DoseMarker); }

bool CSharedSRMData::WritePosition(const uint8_t record[kPositionSize])
{
    return WriteLocked(*this, 40, record, kPositionSize, 36, PositionMarker);
}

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
    r[15] = uint8_t(st.wYear & 0xFF);
    r[16] = uint8_t(st.wMonth);
    r[17] = uint8_t(st.wDay);
    PutI32(r + 18, 0x40000000);
    return WritePosition(r);
}

void CGBDMap::UpdateCursorPos(int32_t x, int32_t y)
{
    m_CurPos.X = x;
    m_CurPos.Y = y;
}

bool CGBDMap::UpdateStatusText()
{
    m_StatusText = AnsiString();
    switch (m_SubTool) {
    case GBDMAP_TOOL_DISTANCEPP:
    case GBDMAP_TOOL_DISTANCEMP:
        if (m_Distance.GetCount() >= 2) {
            m_Distance.UpdateDistance();
            m_StatusText = m_Distance.LengthText;
        }
        break;
    case GBDMAP_TOOL_AREA:
        if (m_Distance.GetCount() >= 3) {
            m_Distance.UpdateArea();
            m_StatusText = m_Distance.HectareText;
        }
        break;
    default:
        break;
    }
    if (m_OnStatusText) m_OnStatusText(m_OnStatusTextOwner, m_StatusText);
    return true;
}

int CGBDMap::SendMapLink()
{
    if (!m_OnMapLink) return 0;
    AnsiString link;
    link.sprintf("%.6f,%.6f", PixelToWorldY(m_DragY), PixelToWorldX(m_DragX));
    m_OnMapLink(m_OnMapLinkOwner, link);
    return 1;
}

bool CGBDMap::DrawHint()
{
    if (m_Hint.Text.IsEmpty()) return false;
    TCanvas* c = m_Overlay.GetCanvas();
    if (!c) return false;
    c->TextOut(m_Hint.X + 16, m_Hint.Y + 16, m_Hint.Text);
    return true;
}

void CGBDMap::UpdateInfoHint(int32_t x, int32_t y)
{
    m_Hint.X = x;
    m_Hint.Y = y;
}

void CGBDMap::UpdateSRMHint(int32_t x, int32_t y)
{
    double doses[4];
    m_Hint.X = x;
    m_Hint.Y = y;
    m_Hint.Text = AnsiString();
    if (!SeedRateMap.GetDosesAt(x - 5, y - 5, x + 5, y + 5, this, doses)) return;
    for (int p = 0; p < 4; ++p)
        if (doses[p] >= 0) m_Hint.Text.cat_sprintf("%sP%d: %.0f", m_Hint.Text.IsEmpty() ? "" : "\n", p + 1, doses[p]);
}

void CGBDMap::SRMTestPoint(int32_t x, int32_t y)
{
    double doses[4];
    if (SeedRateMap.GetDosesAt(x - 5, y - 5, x + 5, y + 5, this, doses)) m_SharedSRM.WriteDoses(doses);
}
