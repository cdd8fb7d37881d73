/*
 * Holds configuration, state and identity records in growing arrays of owned pointers and moves
 * them to and from a memory stream. A stored table is a tag, a 32-bit count and the packed
 * records. Writing uses the first layout listed in the traits of the record type; reading finds
 * the layout by its tag and spreads older, shorter records over the current structure. SetCount
 * clears each new record before it is filled, so fields that an old layout lacks read as 0.
 */
#include "seedlog/MonTables.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/MemStream.h"
#include "seedlog/RecordTag.h"
#include "foundation/Strings.h"
#include "platform/win/Windows.h"

// ---------------------------------------------------------------------------
// Records

void CKTMonState::Clear() { std::memset(static_cast<CKTMONSTATE*>(this), 0, sizeof(CKTMONSTATE)); }

// The cast limits the output to the plain base structure, whose size must stay equal to the 40
// bytes given in the table of stored forms.
bool CKTMonState::Write(CMemoryStream& s) const
{
    return s.Write(static_cast<const CKTMONSTATE*>(this), sizeof(CKTMONSTATE));
}

bool CKTMonState::Read(CMemoryStream& s) { return s.Read(static_cast<CKTMONSTATE*>(this), sizeof(CKTMONSTATE)); }

// The short layout lacks StateValue3 and StateValue4, which stay 0; its last two numbers are
// values 5 and 6. A failed read leaves the record untouched, as clearing comes after it.
bool CKTMonState::ReadForm32(CMemoryStream& s)
{
    int32_t w[8];
    if (!s.Read(w, sizeof w)) return false;
    Clear();
    Seconds = w[0];
    Day = w[1];
    Lat = w[2];
    Lon = w[3];
    StateValue1 = w[4];
    StateValue2 = w[5];
    StateValue5 = w[6];
    StateValue6 = w[7];
    return true;
}

bool CKTMonState::IsValid() const
{
    // The position limits are 85 and 180 degrees in thousandths of an arc second. The unsigned
    // casts make negative values fail the upper limits.
    return Lat <= 306000000 && Lon <= 648000000 && StateValue1 >= 50 && StateValue1 <= 190 &&
           uint32_t(StateValue5) >= 1 && uint32_t(StateValue5) <= 32 && uint32_t(StateValue6) <= 8;
}

void CKTMonInfo::Clear() { std::memset(static_cast<CKTMONINFO*>(this), 0, sizeof(CKTMONINFO)); }

bool CKTMonInfo::Write(CMemoryStream& s) const
{
    return s.Write(static_cast<const CKTMONINFO*>(this), sizeof(CKTMONINFO));
}

bool CKTMonInfo::Read(CMemoryStream& s) { return s.Read(static_cast<CKTMONINFO*>(this), sizeof(CKTMONINFO)); }

// The first ten numbers lie as in the current structure, so they are copied in one piece; this
// depends on the field order. The last two are the first two digits, and what follows them stays
// 0.
bool CKTMonInfo::ReadForm48(CMemoryStream& s)
{
    int32_t w[12];
    if (!s.Read(w, sizeof w)) return false;
    Clear();
    std::memcpy(static_cast<CKTMONINFO*>(this), w, 10 * sizeof(int32_t));
    InfoDigit1 = w[10];
    InfoDigit2 = w[11];
    return true;
}

// The date is a number of mixed base: 86400 seconds, 32 days, 13 months, then years. Year 10,
// month 5, day 3 at 01:00:00 is packed as 373510800. The outputs are set even when the result is
// false.
bool CKTMonInfo::DecodePackedDate(int& seconds, int& day, int& month, int& year) const
{
    const uint32_t v = uint32_t(PackedDate);
    seconds = int(v % 86400u);
    day = int((v / 86400u) & 31u);
    month = int((v / 2764800u) % 13u);
    year = int(v / 35942400u);
    return day != 0 && month != 0 && year > 1 && year < 50;
}

bool CKTMonInfo::IsValid() const
{
    if ((MonitorKind != 5 && MonitorKind != 7 && MonitorKind != 27) || uint32_t(VersionMinor) > 32) return false;
    // Kind 5 is accepted without a look at its dates; the other two kinds need both the packed and
    // the plain date to be plausible.
    if (MonitorKind == 5) return true;
    int s, d, m, y;
    return DecodePackedDate(s, d, m, y) && InfoDay >= 1 && InfoDay <= 31 && InfoMonth >= 1 && InfoMonth <= 12 &&
           InfoYear >= 2 && InfoYear <= 50 && InfoValue != 0;
}

AnsiString CKTMonInfo::GetVersionText() const
{
    AnsiString s;
    // The masks cut off the bits that GetModelText uses. VersionMajor 0x32 with Revision 0x45
    // gives version 2 and r5 here, and "QB-NAV-MB QZ" there.
    return FormatStr(s, "v%d.%d r%d", VersionMajor & 0xF, VersionMinor, Revision & 0x3F);
}

AnsiString CKTMonInfo::GetModelText() const
{
    const char* code = "??";
    switch (VersionMajor & 0xE0) {
    case 0x00: code = "QA"; break;
    case 0x20: code = "QB-NAV"; break;
    case 0x40: code = "QC"; break;
    case 0x60: code = "QD"; break;
    case 0x80: code = "QE"; break;
    case 0xC0: code = "QF"; break;
    default: break;
    }
    const char first = (VersionMajor & 0x10) ? 'M' : 'H';
    const char second = (Revision & 0x40) ? 'B' : (Revision & 0x80) ? '-' : 'D';
    AnsiString s;
    return FormatStr(s, "%s-%c%c QZ", code, first, second);
}

AnsiString CKTMonInfo::GetDescription() const { return "KESTRA " + GetVersionText() + " " + GetModelText(); }

// ---------------------------------------------------------------------------
// Stored layouts of each table

namespace {

using ReadFormFn = bool (*)(void* record, CMemoryStream& s);

struct StoredForm {
    const char* tag;     // compared over its length
    int tagLength;       // characters, without the NUL
    // Read checks the count against this size and skips by it, so it must equal the bytes that the
    // read function consumes.
    uint32_t size;       // bytes of one record in this layout
    ReadFormFn read;
};

bool readRaw141(void* r, CMemoryStream& s) { return s.Read(r, sizeof(GBDCFG)); }

// "DGCF": a byte and 23 int32.
bool readCfg93(void* r, CMemoryStream& s)
{
    // Offsets 1, 57, 61, 89 and those from 109 on do not exist in this layout. The four copies
    // leave them out, and they keep the 0 that AddNew gave them.
    uint8_t b[93];
    if (!s.Read(b, sizeof b)) return false;
    uint8_t* c = static_cast<uint8_t*>(r);
    c[0] = b[0];
    std::memcpy(c + 5, b + 1, 4);
    std::memcpy(c + 9, b + 5, 49 - 5 + 4);
    std::memcpy(c + 65, b + 53, 73 - 53 + 4);
    std::memcpy(c + 93, b + 77, 89 - 77 + 4);
    return true;
}

// "DCF3": a byte and 33 int32.
bool readCfg133(void* r, CMemoryStream& s)
{
    uint8_t b[133];
    if (!s.Read(b, sizeof b)) return false;
    uint8_t* c = static_cast<uint8_t*>(r);
    // Only offsets 61 and 137 are missing here, the two that DecodeGen2ConfigB alone fills.
    std::memcpy(c, b, 61);
    std::memcpy(c + 65, b + 61, 133 - 61);
    return true;
}

bool readState40(void* r, CMemoryStream& s) { return static_cast<CKTMonState*>(r)->Read(s); }
bool readState32(void* r, CMemoryStream& s) { return static_cast<CKTMonState*>(r)->ReadForm32(s); }
bool readInfo60(void* r, CMemoryStream& s) { return static_cast<CKTMonInfo*>(r)->Read(s); }
bool readInfo48(void* r, CMemoryStream& s) { return static_cast<CKTMonInfo*>(r)->ReadForm48(s); }

} // namespace

// The first form is the one written, so its size and read function must match Write. A new layout
// goes in front, and the older ones remain for reading.
template <>
struct MonTableTraits<GBDCFG> {
    static constexpr StoredForm forms[] = {{"CF31", 4, 141, readRaw141}, {"DCF3", 4, 133, readCfg133},
                                           {"DGCF", 4, 93, readCfg93}};
    static constexpr bool timedProgress = true;
    static void Clear(GBDCFG& r) { std::memset(&r, 0, sizeof r); }
    static bool Write(const GBDCFG& r, CMemoryStream& s) { return s.Write(&r, sizeof r); }
};

template <>
struct MonTableTraits<CKTMonState> {
    static constexpr StoredForm forms[] = {{"DMS3", 4, 40, readState40}, {"DGMS", 4, 32, readState32}};
    static constexpr bool timedProgress = false;
    static void Clear(CKTMonState& r) { r.Clear(); }
    static bool Write(const CKTMonState& r, CMemoryStream& s) { return r.Write(s); }
};

template <>
struct MonTableTraits<CKTMonInfo> {
    static constexpr StoredForm forms[] = {{"DCMI20", 6, 60, readInfo60}, {"DGMI", 4, 48, readInfo48}};
    static constexpr bool timedProgress = false;
    static void Clear(CKTMonInfo& r) { r.Clear(); }
    static bool Write(const CKTMonInfo& r, CMemoryStream& s) { return r.Write(s); }
};

// ---------------------------------------------------------------------------
// Tables

template <class R>
void CMonTable<R>::RemoveAll()
{
    // The table owns its records, which come from new, while the pointer array comes from realloc
    // and needs free.
    for (int i = 0; i < m_nCount; ++i) delete m_pItems[i];
    std::free(m_pItems);
    m_pItems = nullptr;
    m_nCount = m_nCapacity = 0;
}

template <class R>
bool CMonTable<R>::SetCount(int n)
{
    if (n == m_nCount) return true;
    // A negative count also empties the table, but is reported as a failure.
    if (n <= 0) {
        RemoveAll();
        return n == 0;
    }
    if (n < m_nCount) {
        for (int i = n; i < m_nCount; ++i) {
            delete m_pItems[i];
            m_pItems[i] = nullptr;
        }
        m_nCount = n;
        return true;
    }
    if (n > m_nCapacity) {
        // Capacity grows in hundreds and ends above n: 99 gives 100 and 100 gives 200.
        const int64_t cap = int64_t(n / 100) * 100 + 100;
        R** p = static_cast<R**>(std::realloc(m_pItems, size_t(cap) * sizeof(R*)));
        // A failed realloc leaves the old array valid, so the table is unchanged.
        if (!p) return false;
        for (int64_t i = m_nCapacity; i < cap; ++i) p[i] = nullptr;
        m_pItems = p;
        m_nCapacity = int32_t(cap);
    }
    for (int i = m_nCount; i < n; ++i) {
        R* r = new (std::nothrow) R;
        if (!r) {
            // The count covers just the records that exist, so RemoveAll and later calls stay
            // correct after running out of memory.
            m_nCount = i;
            return false;
        }
        MonTableTraits<R>::Clear(*r);
        m_pItems[i] = r;
    }
    m_nCount = n;
    return true;
}

template <class R>
void CMonTable<R>::Copy(const CMonTable& o)
{
    // Without this test RemoveAll would destroy the source before it is copied.
    if (&o == this) return;
    RemoveAll();
    if (!SetCount(o.m_nCount)) return;
    for (int i = 0; i < m_nCount; ++i) *m_pItems[i] = *o.m_pItems[i];
}

template <class R>
R* CMonTable<R>::AddNew()
{
    if (m_nCount == INT32_MAX || !SetCount(m_nCount + 1)) return nullptr;
    return m_pItems[m_nCount - 1];
}

template <class R>
R* CMonTable<R>::Add(const R* r)
{
    R* n = AddNew();
    // Growth moves only pointers, not records, so r may point to a record of this same table. A
    // null r leaves the new record cleared.
    if (n && r) *n = *r;
    return n;
}

template <class R>
R* CMonTable<R>::InsertNew(int index)
{
    const int old = m_nCount;
    R* n = AddNew();
    // The record is appended first, then its pointer is moved into place. With three records and
    // index 1, pointers 1 and 2 move up to 2 and 3. An index outside the old range leaves the
    // record at the end.
    if (!n || index < 0 || index >= old) return n;
    std::memmove(m_pItems + index + 1, m_pItems + index, size_t(old - index) * sizeof(R*));
    m_pItems[index] = n;
    return n;
}

template <class R>
R* CMonTable<R>::Insert(int index, const R* r)
{
    R* n = InsertNew(index);
    if (n && r) *n = *r;
    return n;
}

template <class R>
bool CMonTable<R>::Write(CMemoryStream& s)
{
    const StoredForm& f = MonTableTraits<R>::forms[0];
    s.WriteStr(f.tag);
    s.WriteDWord(uint32_t(m_nCount));
    if (MonTableTraits<R>::timedProgress) {
        DWORD last = GetTickCount();
        int64_t pending = 0;
        for (int i = 0; i < m_nCount; ++i) {
            MonTableTraits<R>::Write(*m_pItems[i], s);
            ++pending;
            // Progress goes out in batches at least 100 ms apart, each step carrying the number of
            // records since the last. The unsigned subtraction stays right when the tick counter
            // wraps.
            if (GetTickCount() - last >= 100) {
                last = GetTickCount();
                const bool go = PostProgress(GISPRG_STEP, pending, this);
                pending = 0;
                if (!go) break;
            }
        }
        PostProgress(GISPRG_STEP, pending, this);
        return true;
    }
    for (int i = 0; i < m_nCount; ++i) {
        MonTableTraits<R>::Write(*m_pItems[i], s);
        if (!PostProgress(GISPRG_STEP, 1, this)) return false;
    }
    return true;
}

template <class R>
bool CMonTable<R>::Read(CMemoryStream& s)
{
    const StoredForm* form = nullptr;
    for (const StoredForm& f : MonTableTraits<R>::forms) {
        if (MatchRecordTag(s, f.tag, f.tagLength)) {
            form = &f;
            break;
        }
    }
    if (!form) return false;
    // The extra byte is the NUL that ends the tag.
    s.ReadPos += form->tagLength + 1;
    uint32_t count = 0;
    s.ReadDWord(count);
    const int64_t left = int64_t(s.GetSize()) - int64_t(s.ReadPos);
    // The count comes from the stream, so it is checked against the bytes left before memory is
    // taken for it. The product is formed in 64 bits, as it could wrap in 32: 1000 records of 93
    // bytes need 93000.
    if (!s || left < 0 || uint64_t(count) * form->size > uint64_t(left) || count > uint32_t(INT32_MAX)) {
        SetStatus(GISSTATUS_ERROR);
        SetErrorText("Tamaño de bloque inválido.");
        s.ReadPos = int32_t(s.GetSize());
        return false;
    }
    DWORD last = GetTickCount();
    int64_t pending = 0;
    for (uint32_t i = 0; i < count; ++i) {
        R* r = AddNew();
        if (!r) {
            // Without memory for a record its bytes are still passed over, so the next one is read
            // from the right place.
            s.ReadPos += int32_t(form->size);
            continue;
        }
        form->read(r, s);
        if (MonTableTraits<R>::timedProgress) {
            ++pending;
            if (GetTickCount() - last >= 100) {
                last = GetTickCount();
                const bool go = PostProgress(GISPRG_STEP, pending, this);
                pending = 0;
                if (!go) return false;
            }
        } else if (!PostProgress(GISPRG_STEP, 1, this)) {
            return false;
        }
    }
    if (MonTableTraits<R>::timedProgress) return PostProgress(GISPRG_STEP, pending, this);
    return true;
}

// The template bodies are visible only here, so other code links against these three instances.
// Another record type needs its traits above and a line here.
template class CMonTable<GBDCFG>;
template class CMonTable<CKTMonState>;
template class CMonTable<CKTMonInfo>;
