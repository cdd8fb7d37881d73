// The shared byte block and its resize rule.
#include "foundation/Containers.h"

void ThrowNoMemory() { throw Exception("No hay memoria suficiente"); }

void* CMemoryAtom::operator new(size_t n)
{
    void* p = MemAlloc(n);
    if (!p)
        ThrowNoMemory();
    return p;
}

void CMemoryAtom::operator delete(void* p)
{
    if (p)
        MemFree(p);
}

CMemoryAtom::CMemoryAtom(size_t n)
    : m_pData(nullptr), m_nSize(0), m_nCapacity(0), m_nResizeCount(0), m_nRefCount(1)
{
    if (n > kMemMaxRequest)
        ThrowNoMemory();
    m_pData = static_cast<uint8_t*>(MemAlloc(n ? n : 1));
    if (!m_pData)
        ThrowNoMemory();
    m_nSize = m_nCapacity = static_cast<uint32_t>(n);
}

CMemoryAtom::CMemoryAtom(const CMemoryAtom& other)
    : m_pData(detail::g_emptyAtomBytes), m_nSize(0), m_nCapacity(0), m_nResizeCount(0), m_nRefCount(1)
{
    // A copy of an empty block allocates nothing until it grows.
    uint32_t n = other.m_nSize;
    // m_pData keeps pointing at the static bytes with capacity 0, so the first SetSize above 0
    // allocates.
    if (n == 0)
        return;
    m_pData = static_cast<uint8_t*>(MemAlloc(n));
    if (!m_pData)
        ThrowNoMemory();
    std::memcpy(m_pData, other.m_pData, n);
    m_nSize = m_nCapacity = n;
}

CMemoryAtom::~CMemoryAtom()
{
    if (OwnsData())
        MemFree(m_pData);
}

bool CMemoryAtom::OwnsData() const { return m_pData != detail::g_emptyAtomBytes; }

CMemoryAtom* CMemoryAtom::MakeUniqueSlow(CMemoryAtom* atom)
{
    if (atom != Empty() && atom->GetRefCount() <= 1)
        return atom;
    // Copy first, release second: the source must stay referenced while it is copied, and Release
    // may delete it if other holders have let go meanwhile.
    CMemoryAtom* copy = new CMemoryAtom(*atom);
    atom->Release();
    return copy;
}

void CMemoryAtom::SetSize(size_t n64)
{
    if (n64 > kMemMaxRequest)
        ThrowNoMemory();
    uint32_t n = static_cast<uint32_t>(n64);
    ++m_nResizeCount;

    uint64_t newCapacity;
    if (n >= m_nSize) {
        if (n <= m_nCapacity) {
            m_nSize = n;
            return;
        }
        // After more than 100 counted resizes, growing to 1000 bytes reserves 1500; near the
        // request limit the exact size is used instead.
        newCapacity = m_nResizeCount > 100 ? uint64_t(n) * 3 / 2 : n;
        if (newCapacity > kMemMaxRequest)
            newCapacity = n;
    } else {
        // The block stays while the new size is more than half of it.
        if (uint64_t(n) * 2 > m_nCapacity) {
            // With capacity 100, shrinking to 51 stays here (102 > 100), while shrinking to 50
            // reallocates to 50 bytes.
            m_nSize = n;
            return;
        }
        newCapacity = n;
    }

    // At 101 resizes and 40 bytes the count returns to 0, so later growth of a small block is
    // exact again.
    if (n < m_nResizeCount)
        m_nResizeCount = 0;
    if (newCapacity == 0)
        newCapacity = 1;

    // An empty block's static bytes must never reach MemRealloc or MemFree, hence the OwnsData
    // tests.
    void* p = MemRealloc(OwnsData() ? m_pData : nullptr, newCapacity);
    if (!p) {
        p = MemAlloc(newCapacity);
        // If 1500 bytes fail for n = 1000, 1001 are tried; data, size and capacity stay unchanged
        // until a block is obtained.
        if (!p && newCapacity > uint64_t(n) + 1) {
            newCapacity = uint64_t(n) + 1;
            p = MemAlloc(newCapacity);
        }
        if (!p)
            ThrowNoMemory();
        std::memcpy(p, m_pData, m_nSize < n ? m_nSize : n);
        if (OwnsData())
            MemFree(m_pData);
    }
    m_pData = static_cast<uint8_t*>(p);
    m_nSize = n;
    m_nCapacity = static_cast<uint32_t>(newCapacity);
}
