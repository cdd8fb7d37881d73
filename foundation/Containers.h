// Shared copy-on-write byte blocks and the containers built on them, and the
// small ownership helpers: intrusive reference pointer, owning pointer and
// re-entrancy guard.
//
// Exhausted memory raises Exception("No hay memoria suficiente"); the holder
// then keeps its previous block. Indexes are the caller's business (checked
// by assertions in debug builds only).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/Memory.h"
#include "platform/vcl/Classes.h"

// Raises the containers' out-of-memory exception.
[[noreturn]] void ThrowNoMemory();

namespace detail {
union EmptyAtomStore;
}

// A reference-counted byte block. Holders share it until one of them changes
// it: every change goes through MakeUnique first.
//
// Default-constructed holders all point at one immortal empty block that owns
// no allocation and is never counted nor changed; MakeUnique replaces it with
// a block of their own, so that nothing is allocated before the first change.
class CMemoryAtom {
public:
    // n bytes, not cleared (a block of 0 bytes still owns a 1-byte allocation).
    explicit CMemoryAtom(size_t n);
    // A private copy of the other's bytes.
    CMemoryAtom(const CMemoryAtom& other);
    CMemoryAtom& operator=(const CMemoryAtom&) = delete;

    // The block itself when nobody else holds it; otherwise a private copy,
    // and the caller's reference to the shared block is given up. On failure
    // the exception leaves the reference in place. The shared empty block is
    // replaced by an empty block of the caller's own (its data still
    // unallocated until it grows).
    static CMemoryAtom* MakeUnique(CMemoryAtom* atom)
    {
        if (atom->m_nRefCount.load(std::memory_order_acquire) <= 1 && atom != Empty())
            return atom;
        return MakeUniqueSlow(atom);
    }

    // The shared empty block of default-constructed holders.
    static inline CMemoryAtom* Empty();

    // Resizes to n bytes, keeping the first min(size, n); added bytes are not
    // cleared. Shrinks keep the allocation while more than half of it is in
    // use; after 100 resizes growth reserves half again.
    void SetSize(size_t n);

    // The shared empty block is not counted: holding it costs nothing.
    void AddRef()
    {
        if (this != Empty())
            m_nRefCount.fetch_add(1, std::memory_order_relaxed);
    }
    // Gives up one reference; the last one deletes the block.
    void Release()
    {
        if (this != Empty() && m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    uint8_t* GetData() { return m_pData; }
    const uint8_t* GetData() const { return m_pData; }
    uint32_t GetSize() const { return m_nSize; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    uint32_t GetResizeCount() const { return m_nResizeCount; }
    int32_t GetRefCount() const { return m_nRefCount.load(std::memory_order_acquire); }

    static void* operator new(size_t n);
    static void operator delete(void* p);

private:
    friend union detail::EmptyAtomStore;
    struct EmptyTag {};
    // A block of 0 bytes whose data is a static byte, not an allocation.
    constexpr explicit CMemoryAtom(EmptyTag);
    ~CMemoryAtom();
    static CMemoryAtom* MakeUniqueSlow(CMemoryAtom* atom);
    bool OwnsData() const;

    uint8_t* m_pData;
    uint32_t m_nSize;
    uint32_t m_nCapacity;
    uint32_t m_nResizeCount;
    std::atomic<int32_t> m_nRefCount;
};

namespace detail {
// Zero bytes that the empty blocks point at; never written (capacity 0).
alignas(16) inline constinit uint8_t g_emptyAtomBytes[16] = {};

} // namespace detail

constexpr CMemoryAtom::CMemoryAtom(EmptyTag)
    : m_pData(detail::g_emptyAtomBytes), m_nSize(0), m_nCapacity(0), m_nResizeCount(0), m_nRefCount(1)
{
}

namespace detail {
// Keeps the shared empty block alive for the whole run: a union does not
// destroy its member, so holders destroyed late still find it.
union EmptyAtomStore {
    constexpr EmptyAtomStore() : atom(CMemoryAtom::EmptyTag{}) {}
    ~EmptyAtomStore() {}
    CMemoryAtom atom;
};
inline constinit EmptyAtomStore g_emptyAtom;
} // namespace detail

inline CMemoryAtom* CMemoryAtom::Empty() { return &detail::g_emptyAtom.atom; }

// Holds one shared block; copies share it until one of them changes it. A
// default-constructed holder allocates nothing until its first change.
class CAtomHolder {
public:
    CAtomHolder() : m_pAtom(CMemoryAtom::Empty()) {}
    CAtomHolder(const CAtomHolder& o) : m_pAtom(o.m_pAtom) { m_pAtom->AddRef(); }
    CAtomHolder& operator=(const CAtomHolder& o)
    {
        o.m_pAtom->AddRef();
        m_pAtom->Release();
        m_pAtom = o.m_pAtom;
        return *this;
    }
    ~CAtomHolder() { m_pAtom->Release(); }

    const CMemoryAtom* GetAtom() const { return m_pAtom; }

protected:
    CMemoryAtom* Unique()
    {
        m_pAtom = CMemoryAtom::MakeUnique(m_pAtom);
        return m_pAtom;
    }

    CMemoryAtom* m_pAtom;
};

// A plain byte buffer whose added bytes are cleared.
class CMemory : public CAtomHolder {
public:
    uint32_t GetSize() const { return m_pAtom->GetSize(); }
    const uint8_t* GetData() const { return m_pAtom->GetData(); }
    // The bytes for writing (made private first).
    uint8_t* GetBuffer() { return Unique()->GetData(); }
    void SetSize(size_t n)
    {
        uint32_t old = m_pAtom->GetSize();
        if (n == old)
            return;
        CMemoryAtom* a = Unique();
        a->SetSize(n);
        if (n > old)
            std::memset(a->GetData() + old, 0, n - old);
    }
};

namespace detail {
inline size_t ByteSize(uint64_t count, size_t elementSize)
{
    uint64_t bytes = count * elementSize;
    if (count != 0 && bytes / count != elementSize)
        ThrowNoMemory();
    if (bytes > kMemMaxRequest)
        ThrowNoMemory();
    return static_cast<size_t>(bytes);
}
} // namespace detail

// An array of plain records packed in one shared block.
template <class T>
class CArray : public CAtomHolder {
    static_assert(std::is_trivially_copyable_v<T>, "CArray holds records moved as bytes");

public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_pAtom->GetSize() / sizeof(T)); }

    // Read access: no copy is made.
    const T& operator[](size_t i) const
    {
        assert(i < GetCount());
        return GetData()[i];
    }
    const T* GetData() const { return reinterpret_cast<const T*>(m_pAtom->GetData()); }

    // Write access: the block is made private first.
    T& operator[](size_t i)
    {
        assert(i < GetCount());
        return GetBuffer()[i];
    }
    T* GetBuffer() { return reinterpret_cast<T*>(Unique()->GetData()); }

    void Add(const T& value)
    {
        T v = value;  // the value may live in this array
        uint32_t n = GetCount();
        CMemoryAtom* a = Unique();
        a->SetSize(detail::ByteSize(uint64_t(n) + 1, sizeof(T)));
        std::memcpy(a->GetData() + size_t(n) * sizeof(T), &v, sizeof(T));
    }

    // Added elements are cleared to 0.
    void SetCount(size_t n)
    {
        uint32_t old = GetCount();
        if (n == old)
            return;
        size_t bytes = detail::ByteSize(n, sizeof(T));
        CMemoryAtom* a = Unique();
        a->SetSize(bytes);
        if (n > old)
            std::memset(a->GetData() + size_t(old) * sizeof(T), 0, bytes - size_t(old) * sizeof(T));
    }

    void InsertAt(size_t index, const T& value)
    {
        T v = value;
        uint32_t n = GetCount();
        assert(index <= n);
        CMemoryAtom* a = Unique();
        a->SetSize(detail::ByteSize(uint64_t(n) + 1, sizeof(T)));
        uint8_t* base = a->GetData();
        std::memmove(base + (index + 1) * sizeof(T), base + index * sizeof(T), (n - index) * sizeof(T));
        std::memcpy(base + index * sizeof(T), &v, sizeof(T));
    }

    void RemoveAt(size_t index, size_t n = 1)
    {
        if (n == 0)
            return;
        uint32_t count = GetCount();
        assert(index <= count && n <= count - index);
        CMemoryAtom* a = Unique();
        uint8_t* base = a->GetData();
        std::memmove(base + index * sizeof(T), base + (index + n) * sizeof(T),
                     (count - index - n) * sizeof(T));
        a->SetSize((count - n) * sizeof(T));
    }
};

// A list of pointers in one shared block. With Own = 1 the list owns its
// items: it deletes them when they are removed and when it is destroyed; an
// owning list cannot be copied (two owners would delete each item twice).
template <class T, int Own = 0>
class CPtrArray : public CAtomHolder {
public:
    CPtrArray() = default;
    CPtrArray(const CPtrArray& o) requires(Own == 0) : CAtomHolder(o) {}
    CPtrArray& operator=(const CPtrArray& o) requires(Own == 0)
    {
        CAtomHolder::operator=(o);
        return *this;
    }
    ~CPtrArray()
    {
        if constexpr (Own != 0)
            RemoveAll();
    }

    uint32_t GetCount() const { return static_cast<uint32_t>(m_pAtom->GetSize() / sizeof(T*)); }

    T* operator[](size_t i) const
    {
        assert(i < GetCount());
        return Items()[i];
    }
    T* GetAt(size_t i) const { return (*this)[i]; }
    // Replaces entry i (made private first); the old item is not deleted.
    void SetAt(size_t i, T* p)
    {
        assert(i < GetCount());
        reinterpret_cast<T**>(Unique()->GetData())[i] = p;
    }

    void Add(T* p)
    {
        uint32_t n = GetCount();
        CMemoryAtom* a = Unique();
        a->SetSize(detail::ByteSize(uint64_t(n) + 1, sizeof(T*)));
        reinterpret_cast<T**>(a->GetData())[n] = p;
    }

    // Appends n null entries.
    void Grow(size_t n)
    {
        if (n == 0)
            return;
        uint32_t old = GetCount();
        size_t bytes = detail::ByteSize(uint64_t(old) + n, sizeof(T*));
        CMemoryAtom* a = Unique();
        a->SetSize(bytes);
        std::memset(a->GetData() + size_t(old) * sizeof(T*), 0, n * sizeof(T*));
    }

    void Swap(size_t i, size_t j)
    {
        if (i == j)
            return;
        assert(i < GetCount() && j < GetCount());
        T** items = reinterpret_cast<T**>(Unique()->GetData());
        T* t = items[i];
        items[i] = items[j];
        items[j] = t;
    }

    // An owning list deletes every non-null item, in index order, first.
    void RemoveAll()
    {
        if (GetCount() == 0)
            return;  // nothing to delete, and an empty list stays unallocated
        if constexpr (Own != 0) {
            for (uint32_t i = 0; i < GetCount(); ++i)
                delete Items()[i];
        }
        Unique()->SetSize(0);
    }

    // Removes n entries from start; an owning list deletes their items first.
    void RemoveAt(size_t start, size_t n = 1)
    {
        if (n == 0)
            return;
        uint32_t count = GetCount();
        assert(start <= count && n <= count - start);
        if constexpr (Own != 0) {
            for (size_t i = start; i < start + n; ++i)
                delete Items()[i];
        }
        CMemoryAtom* a = Unique();
        uint8_t* base = a->GetData();
        std::memmove(base + start * sizeof(T*), base + (start + n) * sizeof(T*),
                     (count - start - n) * sizeof(T*));
        a->SetSize((count - n) * sizeof(T*));
    }

private:
    T* const* Items() const { return reinterpret_cast<T* const*>(m_pAtom->GetData()); }
};

// Base of objects shared through CSmartPtr. The count is not atomic: these
// objects stay on one thread.
class CUnkObj {
public:
    CUnkObj() = default;
    CUnkObj(const CUnkObj&) : m_nRefCount(0) {}
    CUnkObj& operator=(const CUnkObj&) { return *this; }
    virtual ~CUnkObj() = default;

    int32_t GetRefCount() const { return m_nRefCount; }

private:
    template <class>
    friend class CSmartPtr;
    int32_t m_nRefCount = 0;
};

// Intrusive reference pointer on a CUnkObj.
template <class T>
class CSmartPtr {
public:
    CSmartPtr() = default;
    CSmartPtr(T* p) { Assign(p); }
    CSmartPtr(const CSmartPtr& o) { Assign(o.m_p); }
    ~CSmartPtr() { Assign(nullptr); }

    CSmartPtr& operator=(T* p)
    {
        Assign(p);
        return *this;
    }
    CSmartPtr& operator=(const CSmartPtr& o)
    {
        Assign(o.m_p);
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    // The new object is counted before the old one is released, so that
    // assigning an object to its own holder keeps it alive.
    void Assign(T* p)
    {
        if (p)
            ++static_cast<CUnkObj*>(p)->m_nRefCount;
        if (m_p) {
            CUnkObj* old = m_p;
            if (old->m_nRefCount-- == 1)
                delete old;
        }
        m_p = p;
    }

    T* m_p = nullptr;
};

// Owns one object and deletes it with itself.
template <class T>
class CAutoPtr {
public:
    explicit CAutoPtr(T* p = nullptr) : m_p(p) {}
    CAutoPtr(const CAutoPtr&) = delete;
    CAutoPtr& operator=(const CAutoPtr&) = delete;
    ~CAutoPtr() { delete m_p; }

    // Takes p, deleting the object held before.
    CAutoPtr& operator=(T* p)
    {
        if (p != m_p) {
            T* old = m_p;
            m_p = p;
            delete old;
        }
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p;
};

// Re-entrancy guard on a function-static counter:
//     static int32_t busy = 0;
//     CAutoDec guard(busy);
//     if (guard.Busy()) return false;
// A call that arrives while another is running sees Busy() and returns; each
// guard gives its increment back when it ends.
class CAutoDec {
public:
    explicit CAutoDec(int32_t& counter)
        : m_pCounter(&counter), m_nPrev(std::atomic_ref<int32_t>(counter).fetch_add(1)) {}
    CAutoDec(const CAutoDec&) = delete;
    CAutoDec& operator=(const CAutoDec&) = delete;
    ~CAutoDec() { std::atomic_ref<int32_t>(*m_pCounter).fetch_sub(1); }

    // The counter's value before this guard raised it.
    int32_t GetPrevious() const { return m_nPrev; }
    bool Busy() const { return m_nPrev != 0; }

private:
    int32_t* m_pCounter;
    int32_t m_nPrev;
};
