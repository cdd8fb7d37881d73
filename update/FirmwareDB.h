// Release records of the update server: one entry per released file, its
// brace-delimited text record, its release key, the compressed comment, and
// lists sorted by version.
#pragma once

#include <cstdint>

#include "foundation/Config.h"
#include "foundation/Containers.h"
#include "platform/vcl/AnsiString.h"

// The comment as it travels in a record: plain, or its "Gz10" container in
// upper-case hex (always when the text holds a brace, else when shorter).
AnsiString EncodeComment(const AnsiString& text);
// The reverse; a text that is not such hex, does not unpack, or announces
// more than kMaxComment bytes comes back unchanged.
AnsiString DecodeComment(const AnsiString& text);
constexpr uint32_t kMaxComment = 1024 * 1024;

class CFirmWareDBReg : public IObjCfg {
public:
    CFirmWareDBReg() = default;
    CFirmWareDBReg(const CFirmWareDBReg&) = default;
    CFirmWareDBReg& operator=(const CFirmWareDBReg& o)
    {
        if (this != &o) {
            IObjCfg::operator=(o);
            Key = o.Key; BldModel = o.BldModel; Id = o.Id; Ver = o.Ver; SubVer = o.SubVer; Rev = o.Rev;
            Time = o.Time; Date = o.Date; FileSize = o.FileSize; FileName = o.FileName; Comment = o.Comment;
            State = o.State;
        }
        return *this;
    }

    AnsiString Key;
    uint32_t BldModel = 0;
    uint32_t Id = 0;
    uint32_t Ver = 0;
    uint32_t SubVer = 0;
    uint32_t Rev = 0;
    uint32_t Time = 0;  // seconds since midnight
    uint32_t Date = 0;  // day + month * 32 + year * 416
    int32_t FileSize = 0;
    AnsiString FileName;
    AnsiString Comment;
    AnsiString State;

    AnsiString MakeKey() const;
    AnsiString MakeLineKey() const;
    AnsiString IdText() const;
    AnsiString BldModelText() const;
    AnsiString VerText() const;
    AnsiString SubVerText() const;
    AnsiString RevText() const;
    AnsiString DateText() const;
    AnsiString EncodedComment() const { return EncodeComment(Comment); }
    // The whole text record.
    AnsiString ToText() const;

    void SetKey(const AnsiString& s) { Key = s; }
    void SetState(const AnsiString& s) { State = s; }
    void SetComment(const AnsiString& s) { Comment = s; }
    void SetBldModelHex(const char* s) { BldModel = Hex(s); }
    void SetIdHex(const char* s) { Id = Hex(s); }
    void SetVerHex(const char* s) { Ver = Hex(s); }
    void SetSubVerHex(const char* s) { SubVer = Hex(s); }
    void SetRevHex(const char* s) { Rev = Hex(s); }
    // Reads the date field ("d/m/y h:m:s" or "y-m-d h:m:s").
    void SetDateText(const char* s);

    int GetCount() const override { return 1; }
    AnsiString GetValue(unsigned index) const override;
    bool SetValue(const AnsiString& text, unsigned index) override;

    // Reads one text record at cursor (the text must end in a NUL at or
    // after endMark, and is cut in place); see the release-list reader.
    bool Parse(char*& cursor, const char* endMark);

private:
    static uint32_t Hex(const char* s);
};

class CFirmWareDBRegArray : public IObjCfg, public CPtrArray<CFirmWareDBReg, 1> {
public:
    CFirmWareDBRegArray() = default;
    CFirmWareDBRegArray(const CFirmWareDBRegArray&) = delete;
    CFirmWareDBRegArray& operator=(const CFirmWareDBRegArray&) = delete;

    int Count() const { return int(CPtrArray<CFirmWareDBReg, 1>::GetCount()); }
    int AddCopy(const CFirmWareDBReg& reg);
    bool AddFromText(const AnsiString& text);
    int Copy(const CFirmWareDBRegArray& other);
    void Swap(int i, int j)
    {
        if (i != j) CPtrArray<CFirmWareDBReg, 1>::Swap(size_t(i), size_t(j));
    }
    // Stable sort by version (see the sort rules); descending = newest first.
    void Sort(bool descending);

    // The configuration interface: line 0 the count, then one text record
    // per line.
    int GetCount() const override { return Count() + 1; }
    AnsiString GetValue(unsigned index) const override;
    bool SetValue(const AnsiString& text, unsigned index) override;
};

class CFirmWareDB : public CPtrArray<CFirmWareDBRegArray, 1> {
public:
    CFirmWareDB() = default;
    CFirmWareDB(const CFirmWareDB&) = delete;
    CFirmWareDB& operator=(const CFirmWareDB&) = delete;

    int Count() const { return int(GetCount()); }
    CFirmWareDBRegArray* AddGroup();
    int AddCopy(const CFirmWareDBRegArray& group);
    void Copy(const CFirmWareDB& other);
    void Swap(int i, int j)
    {
        if (i != j) CPtrArray<CFirmWareDBRegArray, 1>::Swap(size_t(i), size_t(j));
    }
    // Groups by the product id of their first record (ascending), then each
    // group by version.
    void Sort(bool descending);
};
