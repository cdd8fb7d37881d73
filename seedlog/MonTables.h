// The monitor's configuration, state and identity records and their tables.
// The log decoders append records; the tables are stored in project files as
// tagged records of a count and raw fixed-size records, and read the older
// layouts of earlier versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gis/GISObject.h"
#include "platform/vcl/AnsiString.h"

class CMemoryStream;

#pragma pack(push, 1)
// Configuration: one byte and 35 int32 values, 141 bytes.
struct GBDCFG {
    uint8_t FineMode;     // 0: 1 in the monitor's fine-grain mode
    int32_t V[35];        // 1 + 4 * k; see the offsets below
};
#pragma pack(pop)
static_assert(sizeof(GBDCFG) == 141);
static_assert(offsetof(GBDCFG, V) == 1);

// Offsets of the named configuration values.
enum : int {
    GBDCFG_LOT = 5,
    GBDCFG_SECONDS = 13,
    GBDCFG_DAY = 17,
    GBDCFG_ROWS = 21,
    GBDCFG_ROWS2 = 25,
    GBDCFG_ROWSPACING = 37,
    // The alarms the monitor watches, one bit each (bits 0-5 on the first
    // generation, which keeps them in one byte; bits 8-15 on later ones).
    GBDCFG_ALARMMASK = 65,
    GBDCFG_RUNMODE = 93,
};

// The int32 value at a byte offset 1 + 4k of the (unaligned) record.
inline int32_t CfgValue(const GBDCFG& c, int offset)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c) + offset, 4);
    return v;
}
inline void SetCfgValue(GBDCFG& c, int offset, int32_t v)
{
    std::memcpy(reinterpret_cast<uint8_t*>(&c) + offset, &v, 4);
}

#pragma pack(push, 1)
struct CKTMONSTATE {
    int32_t Seconds;
    int32_t Day;
    int32_t Lat;          // milli-arc-seconds
    int32_t Lon;
    int32_t StateValue1;
    int32_t StateValue2;
    int32_t StateValue3;
    int32_t StateValue4;
    int32_t StateValue5;
    int32_t StateValue6;
};

struct CKTMONINFO {
    int32_t Seconds;
    int32_t Day;
    int32_t MonitorKind;
    int32_t VersionMajor;
    int32_t VersionMinor;
    int32_t Revision;
    int32_t PackedDate;
    int32_t InfoDay;
    int32_t InfoMonth;
    int32_t InfoYear;
    int32_t InfoValue;
    int32_t InfoDigit1;
    int32_t InfoDigit2;
    int32_t InfoDigit3;
    int32_t InfoDigit4;
};
#pragma pack(pop)
static_assert(sizeof(CKTMONSTATE) == 40);
static_assert(offsetof(CKTMONSTATE, StateValue5) == 32);
static_assert(sizeof(CKTMONINFO) == 60);
static_assert(offsetof(CKTMONINFO, PackedDate) == 24);
static_assert(offsetof(CKTMONINFO, InfoDigit1) == 44);

// The day number stamped on records logged before any point (5 December 2000).
constexpr int32_t kNoPointDay = 36865;

class CKTMonState : public CKTMONSTATE {
public:
    CKTMonState() { Clear(); }
    void Clear();
    void Assign(const CKTMONSTATE& o) { static_cast<CKTMONSTATE&>(*this) = o; }
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
    // The 32-byte layout of "DGMS".
    bool ReadForm32(CMemoryStream& s);
    bool IsValid() const;
};

class CKTMonInfo : public CKTMONINFO {
public:
    CKTMonInfo() { Clear(); }
    void Clear();
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);
    // The 48-byte layout of "DGMI".
    bool ReadForm48(CMemoryStream& s);
    bool IsValid() const;
    bool DecodePackedDate(int& seconds, int& day, int& month, int& year) const;
    AnsiString GetVersionText() const;
    AnsiString GetModelText() const;
    AnsiString GetDescription() const;
};
static_assert(sizeof(CKTMonState) == 40 && sizeof(CKTMonInfo) == 60);

// What a table stores and how: its record, tags, sizes and older layouts.
template <class R>
struct MonTableTraits;

// A table of separately allocated records behind a pointer block that grows
// in steps of 100 entries.
template <class R>
class CMonTable : public CGISObject {
public:
    explicit CMonTable(CGISObject* parent) : CGISObject(parent, GISOBJ_NONE) {}
    CMonTable(const CMonTable&) = delete;
    CMonTable& operator=(const CMonTable&) = delete;
    ~CMonTable() override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    R* GetAt(int i) const { return i >= 0 && i < m_nCount ? m_pItems[i] : nullptr; }
    R* operator[](int i) const { return GetAt(i); }

    void Copy(const CMonTable& o);
    void RemoveAll();
    bool SetCount(int n);
    R* AddNew();
    R* Add(const R* r);
    R* InsertNew(int index);
    R* Insert(int index, const R* r);

    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

private:
    R** m_pItems = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nCapacity = 0;
};

using CGBDCfgs = CMonTable<GBDCFG>;
using CGBDMonStates = CMonTable<CKTMonState>;
using CGBDMonInfos = CMonTable<CKTMonInfo>;

extern template class CMonTable<GBDCFG>;
extern template class CMonTable<CKTMonState>;
extern template class CMonTable<CKTMonInfo>;
