/*
 * Keeps two parallel blocks, clamped screen points and the source index of each, under one count
 * and one capacity. Add and Copy fill them, and growth goes through Realloc, which replaces both
 * blocks or neither. Entries between the count and the capacity can hold data from an earlier
 * filling. FindInRect searches the filled part backwards.
 */
#include "gis/PointIdxArray.h"

#include <algorithm>
#include <cstring>

#include "foundation/Memory.h"
#include "gis/GisUtil.h"
#include "platform/vcl/Classes.h"

TPointIdxArray::TPointIdxArray(CGISObject* parent) : CGISObject(parent, GISOBJ_POINTIDXARRAY) {}

TPointIdxArray::~TPointIdxArray() { RemoveAll(); }

void TPointIdxArray::RemoveAll()
{
    if (m_pPoints) MemFree(m_pPoints);
    if (m_pIndexes) MemFree(m_pIndexes);
    m_pPoints = nullptr;
    m_pIndexes = nullptr;
    m_nCount = m_nCapacity = 0;
}

// Both blocks to exactly n entries, keeping the entries that fit and zeroing
// the rest; false, nothing changed, when memory is out.
bool TPointIdxArray::Realloc(uint32_t n)
{
    const uint64_t pb = uint64_t(n) * sizeof(TPoint);
    if (pb > kMemMaxRequest) return false;
    auto* p = static_cast<TPoint*>(MemAlloc(size_t(pb)));
    // Both new blocks are obtained before the old pair is touched, so either failure leaves the
    // array as it was.
    auto* q = p ? static_cast<int32_t*>(MemAlloc(size_t(n) * sizeof(int32_t))) : nullptr;
    if (!q) {
        if (p) MemFree(p);
        return false;
    }
    const uint32_t keep = std::min(n, m_nCapacity);
    if (keep) {
        std::memcpy(static_cast<void*>(p), m_pPoints, size_t(keep) * sizeof(TPoint));
        std::memcpy(q, m_pIndexes, size_t(keep) * sizeof(int32_t));
    }
    std::memset(static_cast<void*>(p + keep), 0, size_t(n - keep) * sizeof(TPoint));
    std::memset(q + keep, 0, size_t(n - keep) * sizeof(int32_t));
    if (m_pPoints) MemFree(m_pPoints);
    if (m_pIndexes) MemFree(m_pIndexes);
    m_pPoints = p;
    m_pIndexes = q;
    m_nCapacity = n;
    return true;
}

bool TPointIdxArray::SetCapacity(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (m_nCount > n) m_nCount = n;
    if (!Realloc(n)) {
        RemoveAll();
        throw Exception("No hay memoria suficiente para efectuar la operaci\363n!");
    }
    // Realloc carries over the whole old capacity, including entries that Clear left past the
    // count, so the tail is zeroed here.
    std::memset(static_cast<void*>(m_pPoints + m_nCount), 0, size_t(n - m_nCount) * sizeof(TPoint));
    std::memset(m_pIndexes + m_nCount, 0, size_t(n - m_nCount) * sizeof(int32_t));
    return true;
}

uint32_t TPointIdxArray::SetCount(uint32_t n)
{
    if (n == m_nCount) return n;
    if (n == 0) {
        RemoveAll();
        return 0;
    }
    if (n > m_nCount && m_nCapacity < n) {
        // Doubling spares a reallocation on each Add: asking for 5 entries with room for 4
        // allocates 10.
        const uint64_t want = uint64_t(n) * 2;
        if (want > 0xFFFFFFFFu || !Realloc(uint32_t(want))) return m_nCount;
    }
    m_nCount = n;
    return n;
}

void TPointIdxArray::Copy(const TPointIdxArray& other)
{
    if (&other == this) return;
    RemoveAll();
    if (other.m_nCount == 0) return;
    // On exhausted memory this throws and leaves the array empty, so the copies below have both
    // blocks.
    SetCapacity(other.m_nCount);
    std::memcpy(static_cast<void*>(m_pPoints), other.m_pPoints, size_t(other.m_nCount) * sizeof(TPoint));
    std::memcpy(m_pIndexes, other.m_pIndexes, size_t(other.m_nCount) * sizeof(int32_t));
    m_nCount = other.m_nCount;
}

uint32_t TPointIdxArray::Add(int64_t x, int64_t y, int32_t sourceIndex)
{
    const TPoint p(ClampScreen(x), ClampScreen(y));
    // The comparison follows the clamping: x values 20000 and 30000 at the same y both become
    // 16383, so the second is dropped and the entry keeps the first source index.
    if (m_nCount && m_pPoints[m_nCount - 1] == p) return m_nCount;
    const uint32_t old = m_nCount;
    if (old == UINT32_MAX || SetCount(old + 1) == old) return m_nCount;
    m_pPoints[old] = p;
    m_pIndexes[old] = sourceIndex;
    return m_nCount;
}

bool TPointIdxArray::IsPointInRect(uint32_t i, int x1, int y1, int x2, int y2) const
{
    if (i >= m_nCount) return false;
    const TPoint& p = m_pPoints[i];
    return x1 <= p.x && p.x <= x2 && y1 <= p.y && p.y <= y2;
}

bool TPointIdxArray::FindInRect(uint32_t& position, int x1, int y1, int x2, int y2) const
{
    if (m_nCount == 0) return false;
    if (position >= m_nCount) position = m_nCount - 1;
    const int ax = std::min(x1, x2), bx = std::max(x1, x2);
    const int ay = std::min(y1, y2), by = std::max(y1, y2);
    // Decrementing inside the test visits position down to 0 without the unsigned index wrapping.
    for (uint32_t i = position + 1; i-- > 0;) {
        if (IsPointInRect(i, ax, ay, bx, by)) {
            position = i;
            return true;
        }
    }
    position = m_nCount;
    return false;
}
