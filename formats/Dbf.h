// dBase (xBase) tables: the attribute tables beside shapefiles.
//
// A CDBF handle shares one table state; one record at a time is held in
// memory. Field values are read from and written into the current record,
// which goes back to the file when another record becomes current, when a
// record is appended or when the table is closed. The header and the field
// descriptors are written at close. Nothing here shows a message or throws
// for a bad file: failures are false results, null fields and zero values.
//
// A table made by Create is written to a temporary file beside the target and
// replaces the target only when it is closed with everything written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "formats/DbfBytes.h"
#include "formats/DbfNumber.h"
#include "foundation/Containers.h"
#include "formats/BinFile.h"
#include "platform/vcl/AnsiString.h"

// The date of a D field.
struct DBFDATE {
    int32_t year;
    uint8_t month;
    uint8_t day;
};

// One 32-byte field descriptor, byte for byte as in the file.
struct FieldDescriptor {
    uint8_t bytes[32];
};
static_assert(sizeof(FieldDescriptor) == 32);

// The 32-byte table header, in its file layout (little-endian).
struct DBFHEADER {
    uint8_t version;
    uint8_t year;   // last update - 1900
    uint8_t month;
    uint8_t day;
    uint32_t records;
    uint16_t headerLength;
    uint16_t recordLength;
    uint8_t reserved[20];
};
static_assert(sizeof(DBFHEADER) == 32);
static_assert(offsetof(DBFHEADER, records) == 4);
static_assert(offsetof(DBFHEADER, headerLength) == 8);
static_assert(offsetof(DBFHEADER, recordLength) == 10);
static_assert(offsetof(DBFHEADER, reserved) == 12);

class CDBF {
public:
    // Field kinds, as GetKind answers and AddField takes them.
    enum : uint32_t {
        kUnknown = 0,
        kChar = 1,       // C
        kNumber = 2,     // N
        kLogical = 3,    // L
        kDate = 4,       // D
        kFloat = 5,      // F
        kBinary = 6,     // B
        kInteger = 7,    // I
        kShort = 8,      // V of length 2
        kTimestamp = 9,  // @
        kDouble = 10     // O
    };

    class Atom;
    class RowWriter;

    // A handle to one column. A null field answers 0, false, zeros, and the
    // name "(NULL)".
    class Field {
    public:
        class Atom;

        Field() = default;
        explicit Field(Atom* atom);

        bool IsNull() const { return !m_p; }

        AnsiString GetName() const;
        uint32_t GetKind() const;
        int GetLength() const;
        int GetDecimals() const;

        // C: copies the field's bytes (trailing blanks included) and a NUL.
        // capacity is the size of the buffer in characters, the NUL included:
        // a field of length n needs a capacity of at least n + 1, otherwise
        // nothing is written and the answer is 0. Answers the length.
        int GetText(char* buffer, size_t capacity) const;
        double GetNumber() const;      // N
        bool GetLogical() const;       // L
        DBFDATE GetDate() const;       // D
        double GetFloat() const;       // F
        int64_t GetBinary() const;     // B, the 8 raw bytes
        int32_t GetInteger() const;    // I
        int16_t GetShort() const;      // V
        int64_t GetTimestamp() const;  // @, the 8 raw bytes
        double GetDouble() const;      // O

        // C: the text up to the field's length, blank-filled.
        bool SetText(const AnsiString& text);
        // N: right-aligned with the field's decimals. A value whose text is
        // wider than the field (or that is not finite) is stored as asterisks
        // across the whole field.
        bool SetNumber(double value);
        // Writes the field's empty value into the record buffer only.
        bool Clear();

    private:
        friend class CDBF;
        CSmartPtr<Atom> m_p;
    };

    CDBF() = default;
    CDBF(const CDBF&) = default;
    CDBF& operator=(const CDBF&) = default;
    // As Close.
    ~CDBF();

    // Creates a new table (version 3, no fields, no records) that replaces the
    // file name when it is closed.
    bool Create(const AnsiString& fileName);
    // Appends a column while the table holds no record; a null field when
    // refused.
    Field AddField(const char* name, uint32_t kind, uint32_t length, uint32_t decimals);
    // Opens an existing table; false when it cannot be opened or its header
    // or descriptors are refused.
    bool Open(const AnsiString& fileName, bool readOnly);
    // Opens, read-only, a table whose file bytes are held in memory.
    bool OpenMemory(const void* data, size_t size);
    // Writes what is pending and closes the file; releases this handle's
    // table state. False when anything could not be written (a created table
    // then leaves the target file as it was).
    bool Close();

    bool IsOpen() const;
    int GetVersion() const;
    uint32_t GetFieldCount() const;
    Field GetField(uint32_t index) const;
    uint32_t GetRecordCount() const;
    bool AppendRecord();
    bool GoTo(uint32_t index);

private:
    // Reads the header and descriptors of the table just opened.
    bool ReadStructure();

    CSmartPtr<Atom> m_p;
};

// The state of one open table.
class CDBF::Atom : public CUnkObj {
public:
    Atom();
    ~Atom() override;

    CBinFile file;
    DBFHEADER header;
    CPtrArray<CDBF::Field, 1> fields;
    CPtrArray<FieldDescriptor, 1> descriptors;
    std::vector<uint8_t> record;  // the current record's bytes
    // The record a new row starts from (every field's empty value), made by
    // the first AppendRecord after the layout was fixed.
    std::vector<uint8_t> blankRecord;
    int64_t current = -1;  // -1: no record is current
    uint8_t recordModified = 0;
    uint8_t recordLoaded = 0;
    uint8_t headerDirty = 0;
    uint8_t endMarkDue = 0;  // the last record was written: the end mark follows it at close
    uint8_t descriptorsDirty = 0;
    uint8_t readOnly = 0;

    uint64_t RecordOffset(int64_t index) const
    {
        return uint64_t(header.headerLength) + uint64_t(index) * header.recordLength;
    }
    // The current record in the buffer; false when there is none or it
    // cannot be read whole.
    bool LoadRecord();
    // The buffer back to the file when it changed.
    bool WriteRecord();
    // After a value was written into the buffer: false for a read-only table.
    bool MarkChanged();
    // Writes what is pending and closes the file; empties the field list.
    bool CloseFile();
    // The record a new row starts from.
    const std::vector<uint8_t>& BlankRecord();
    // Rows a RowWriter filled in place: rowCount records from firstRow on,
    // one after another. They go to the file before anything else does.
    std::unique_ptr<uint8_t[]> rows;
    uint32_t rowCapacity = 0;
    uint32_t rowCount = 0;
    int64_t firstRow = 0;
    uint8_t* lastRow = nullptr;  // the row started last while rows are held, else null
    bool FlushRows();
};

// Appends rows to a table through columns resolved once: each row is filled
// in place in a block of rows that goes to the file whole, with the same
// bytes as AppendRecord and the field setters write. While it holds rows the
// table has no current record; rows held go to the file at Flush, at the
// destruction of the writer, and before the table writes, moves or closes.
class CDBF::RowWriter {
public:
    // The columns, in the order the setters number them. Not valid unless
    // the table is open for writing and every column is a valid field of it.
    RowWriter(CDBF& table, std::initializer_list<Field> columns);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    bool IsValid() const { return bool(m_table); }
    // Starts the next row with every field's empty value; false when the
    // writer is not valid, the table cannot take another row, or rows held
    // could not be written.
    inline bool NewRow();
    // As Field::SetText and Field::SetNumber on the row just started; false
    // without a row or for a column index out of range or of another kind.
    inline bool SetText(uint32_t column, const char* text);
    inline bool SetNumber(uint32_t column, double value);
    // Writes the rows held to the file.
    bool Flush();

private:
    struct Column {
        uint32_t kind, offset, length, decimals;
    };
    // NewRow when the block of rows is empty or full.
    bool NewRowSlow();
    // The column's bytes in the row started last, or null.
    inline uint8_t* Place(uint32_t column, uint32_t kind) const;

    CSmartPtr<CDBF::Atom> m_table;
    std::vector<Column> m_columns;
};

class CDBF::Field::Atom : public CUnkObj {
public:
    CSmartPtr<CDBF::Atom> table;
    char name[12] = {};
    uint32_t kind = 0;
    uint32_t length = 0;
    uint32_t decimals = 0;
    uint32_t offset = 0;
    uint8_t valid = 0;
    union {
        double d;
        int64_t i64;
        int32_t i32;
        int16_t i16;
        uint8_t logical;
        DBFDATE date;
        uint8_t raw[8];
    } value = {};

    // The field's bytes in the current record, or null when the field is
    // invalid, of another kind than required, or the record cannot be read.
    uint8_t* Bytes(uint32_t requiredKind);
    bool WriteEmpty();
};

// The row writer's calls are made for every row and field: inline, with the
// block handling out of line.
inline bool CDBF::RowWriter::NewRow()
{
    CDBF::Atom* t = m_table.get();
    if (t && t->lastRow && t->rowCount < t->rowCapacity && t->header.records != UINT32_MAX &&
        t->blankRecord.size() == t->header.recordLength) {
        // The usual row: the block holds rows and has room.
        const size_t n = t->header.recordLength;
        t->lastRow += n;
        dbf::CopyShort(t->lastRow, t->blankRecord.data(), n);
        t->rowCount += 1;
        t->header.records += 1;
        return true;
    }
    return NewRowSlow();
}

inline uint8_t* CDBF::RowWriter::Place(uint32_t column, uint32_t kind) const
{
    const CDBF::Atom* t = m_table.get();
    if (!t || !t->lastRow || column >= m_columns.size())
        return nullptr;
    const Column& c = m_columns[column];
    return c.kind == kind ? t->lastRow + c.offset : nullptr;
}

inline bool CDBF::RowWriter::SetText(uint32_t column, const char* text)
{
    uint8_t* p = Place(column, kChar);
    if (!p || !text)
        return false;
    dbf::PutText(p, m_columns[column].length, text);
    return true;
}

inline bool CDBF::RowWriter::SetNumber(uint32_t column, double value)
{
    uint8_t* p = Place(column, kNumber);
    if (!p)
        return false;
    const Column& c = m_columns[column];
    dbf::FormatNumber(p, c.length, c.decimals, value, false);
    return true;
}
