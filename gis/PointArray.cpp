/*
 * Keeps integer points in one growable block, together with a list of the indexes at which parts
 * start. Add goes through SetCount, which leaves reallocation to Resize. Append copies another
 * array through Add, so its points get the same clamping and repeat check. An emptied array holds
 * no block at all.
 */
#include "gis/PointArray.h"

#include <cstring>

#include "foundation/Memory.h"
#include "gis/GisUtil.h"

TPointArray::TPointArray(CGISObject* parent) : CGISObject(parent, GISOBJ_POINTARRAY) {}

TPointArray::~TPointArray()
{
    if (m_pPoints) MemFree(m_pPoints);
}

bool TPointArray::Resize(uint32_t n)
{
    const uint64_t bytes = uint64_t(n) * sizeof(TPoint);
    if (bytes > kMemMaxRequest) return false;
    void* p = MemRealloc(m_pPoints, size_t(bytes));
    if (!p) return false;
    m_pPoints = static_cast<TPoint*>(p);
    if (n > m_nCapacity)
        std::memset(static_cast<void*>(m_pPoints + m_nCapacity), 0, size_t(n - m_nCapacity) * sizeof(TPoint));
    m_nCapacity = n;
    if (m_nCount > n) m_nCount = n;
    return true;
}

bool TPointArray::SetCapacity(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    return Resize(n);
}

uint32_t TPointArray::SetCount(uint32_t n)
{
    if (n == m_nCount) return n;
    if (n == 0) {
        RemoveAll();
        return 0;
    }
    // Rounds up to the next multiple of 64 above n: 63 gives 64, while 64 and 100 both give 128.
    // The result is at most n + 64, so the shrink below, taken only when the capacity exceeds n +
    // 64, really makes the block smaller.
    const uint64_t b = (uint64_t(n) / 64 + 1) * 64;
    if (n < m_nCount) {
        m_nCount = n;
        if (m_nCapacity - n > 64 && b <= 0xFFFFFFFFu) Resize(uint32_t(b));  // a failed shrink keeps the block
        return n;
    }
    if (m_nCapacity < n) {
        if (b > 0xFFFFFFFFu || !Resize(uint32_t(b))) return m_nCount;
    }
    // Slots given up by an earlier shrink can still hold old points, so they are zeroed again
    // here.
    std::memset(static_cast<void*>(m_pPoints + m_nCount), 0, size_t(n - m_nCount) * sizeof(TPoint));
    m_nCount = n;
    return n;
}

void TPointArray::RemoveAll()
{
    if (m_pPoints) MemFree(m_pPoints);
    m_pPoints = nullptr;
    m_nCount = m_nCapacity = 0;
    m_Parts.SetCount(0);
}

uint32_t TPointArray::Add(double x, double y)
{
    // NaN counts as 0, like any conversion that cannot be made.
    if (x != x) x = 0;
    if (y != y) y = 0;
    if (x > GIS_SCREEN_LIMIT) x = GIS_SCREEN_LIMIT;
    if (x < -GIS_SCREEN_LIMIT) x = -GIS_SCREEN_LIMIT;
    if (y > GIS_SCREEN_LIMIT) y = GIS_SCREEN_LIMIT;
    if (y < -GIS_SCREEN_LIMIT) y = -GIS_SCREEN_LIMIT;
    if (m_nCount && double(m_pPoints[m_nCount - 1].x) == x && double(m_pPoints[m_nCount - 1].y) == y)
        return m_nCount;
    const uint32_t old = m_nCount;
    // At UINT32_MAX, old + 1 would wrap to 0 and SetCount would empty the array.
    if (old == UINT32_MAX || SetCount(old + 1) == old) return m_nCount;
    m_pPoints[old] = TPoint(int32_t(x), int32_t(y));
    return m_nCount;
}

uint32_t TPointArray::Append(const TPointArray* source)
{
    // With itself as source, the bound of the first loop would grow with each point added.
    if (!source || source == this) return 0;
    const uint32_t before = m_nCount;
    const uint32_t parts = source->m_Parts.GetCount();
    if (parts == 0) {
        if (source->m_nCount == 0) return 0;
        m_Parts.Add(m_nCount);
        for (uint32_t i = 0; i < source->m_nCount; ++i)
            Add(source->m_pPoints[i].x, source->m_pPoints[i].y);
        return m_nCount - before;
    }
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t s = source->m_Parts[k];
        // With starts 0 and 3 and five points, the parts cover points 0 to 2 and 3 to 4.
        const uint32_t e = k + 1 < parts ? source->m_Parts[k + 1] : source->m_nCount;
        if (s >= e || e > source->m_nCount) continue;
        m_Parts.Add(m_nCount);
        for (uint32_t i = s; i < e; ++i) Add(source->m_pPoints[i].x, source->m_pPoints[i].y);
    }
    return m_nCount - before;
}
