/*
 * Reads and writes dBase tables through CBinFile: a 32-byte header, one 32-byte descriptor per
 * field, then records of one fixed length. The table's shared state holds the file, the header and
 * a single record buffer, and a field is a window into that buffer, filled from the file when a
 * field is first read. Open and OpenMemory go through ReadStructure; Create is followed by
 * AddField calls, which must come before the first record. GoTo and AppendRecord write the edited
 * record before they leave it, while a RowWriter gathers whole rows in a block. The end mark,
 * header and descriptors are written by CloseFile, so a new table is complete only once it is
 * closed.
 */
#include "formats/Dbf.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/Refusal.h"
#include "platform/vcl/CLocale.h"
#include "platform/win/Clock.h"

namespace {

bool VersionIn(uint8_t v, std::initializer_list<uint8_t> list)
{
    for (uint8_t x : list)
        if (v == x)
            return true;
    return false;
}

// These lists decide by the version byte which kinds AddField accepts. Create sets version 3,
// which is in none of them, so a new table refuses float, binary and integer fields; short,
// timestamp and double are added without such a test.
bool HasFloat(uint8_t v) { return VersionIn(v, {0x04, 0x05, 0x30, 0x31, 0x7B, 0x8B, 0xE5, 0xF5, 0xFB}); }
bool HasBinary(uint8_t v) { return VersionIn(v, {0x02, 0x30, 0x31, 0xF5, 0xFB}); }
bool HasInteger(uint8_t v) { return VersionIn(v, {0x30, 0x31, 0xF5, 0xFB}); }
bool HasLongChar(uint8_t v) { return VersionIn(v, {0x30, 0x31, 0xE5, 0xF5, 0xFB}); }

// Changes the letters a to z only, whatever the locale, so bytes above 0x7F in names stay as they
// are.
uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

void StampToday(DBFHEADER& h)
{
    SYSTEMTIME st {};
    GetClock().LocalTime(&st);
    // The header keeps the year in one byte as years since 1900: 2024 is stored as 124.
    h.year = uint8_t(st.wYear - 1900);
    h.month = uint8_t(st.wMonth);
    h.day = uint8_t(st.wDay);
}

// Fills a field from its descriptor by the reading rules of the kinds.
void DecodeDescriptor(CDBF::Field::Atom& f, const FieldDescriptor& d, uint8_t version)
{
    // A name may fill all 11 bytes without a closing zero, so one is put after them. Padding
    // blanks are then stripped, which turns a name stored with blanks by AddField back into the
    // plain one.
    std::memcpy(f.name, d.bytes, 11);
    f.name[11] = 0;
    size_t n = std::strlen(f.name);
    while (n > 0 && f.name[n - 1] == ' ')
        f.name[--n] = 0;
    for (size_t i = 0; i < n; ++i)
        f.name[i] = char(Upper(uint8_t(f.name[i])));

    uint8_t type = Upper(d.bytes[11]);
    uint32_t b16 = d.bytes[16];
    uint32_t b17 = d.bytes[17];
    // A type letter not handled below keeps these values: the field is still listed but is not
    // valid, so its bytes are neither read nor written.
    f.kind = CDBF::kUnknown;
    f.length = 0;
    f.decimals = 0;
    f.valid = 0;
    switch (type) {
    case 'C':
        f.kind = CDBF::kChar;
        // Where the version allows long texts, byte 17 is the high byte of the length: 44 and 1
        // give 300. In other versions it is ignored.
        f.length = b16 | (HasLongChar(version) ? b17 << 8 : 0);
        f.valid = f.length > 0;
        break;
    case 'N':
    case 'F':
        f.kind = type == 'N' ? CDBF::kNumber : CDBF::kFloat;
        f.length = b16;
        // Two places are kept free, for a digit and the decimal point: a width of 10 with 9
        // decimals is taken as 8 decimals, and widths of 1 or 2 have none.
        f.decimals = b16 < 3 ? 0 : std::min(b17, b16 - 2);
        f.valid = f.length > 0;
        break;
    case 'L':
        f.kind = CDBF::kLogical;
        f.length = b16 ? 1 : 0;
        f.valid = f.length == 1;
        break;
    case 'D':
        f.kind = CDBF::kDate;
        // A wider field is read by its first 8 bytes, a narrower one is not valid: a width of 10
        // gives 8, a width of 6 stays 6 and fails the test.
        f.length = std::min(b16, 8u);
        f.valid = f.length == 8;
        break;
    case 'B':
        if (HasBinary(version)) {
            f.kind = CDBF::kBinary;
            f.length = std::min(b16, 8u);
            f.valid = f.length == 8;
        }
        break;
    case 'I':
        f.kind = CDBF::kInteger;
        f.length = std::min(b16, 4u);
        f.valid = f.length == 4;
        break;
    case 'V':
        // The width alone picks the kind here; a width other than 2, 4 or 8 leaves the field
        // unknown and not valid.
        if (b16 == 2) {
            f.kind = CDBF::kShort;
            f.length = 2;
        } else if (b16 == 4) {
            f.kind = CDBF::kInteger;
            f.length = 4;
        } else if (b16 == 8) {
            f.kind = CDBF::kBinary;
            f.length = 8;
        }
        f.valid = f.kind != CDBF::kUnknown;
        break;
    case '@':
        f.kind = CDBF::kTimestamp;
        f.length = std::min(b16, 8u);
        f.valid = f.length == 8;
        break;
    case 'O':
        f.kind = CDBF::kDouble;
        f.length = std::min(b16, 8u);
        f.valid = f.length == 8;
        break;
    default:
        break;
    }
}

// Rows a RowWriter holds before they go to the file: at least 1 MiB, so
// that a block goes to the file without another copy.
constexpr uint32_t kRowBlockBytes = uint32_t(1) << 20;

// Copied byte by byte because a field may start at any offset in the record, where a direct load
// of T could be misaligned.
template <class T>
T LoadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// ------------------------------------------------------------ CDBF::Atom

CDBF::Atom::Atom()
{
    std::memset(&header, 0, sizeof header);
}

CDBF::Atom::~Atom()
{
    CloseFile();
}

bool CDBF::Atom::LoadRecord()
{
    // The record is read on the first access after a move, so stepping through records without
    // looking at them reads nothing. The flag also keeps edited bytes from being overwritten by a
    // second read.
    if (recordLoaded)
        return true;
    if (current < 0 || !file.IsOpen())
        return false;
    uint32_t n = header.recordLength;
    if (record.size() != n)
        return false;
    if (file.ReadAt(RecordOffset(current), record.data(), n) != n)
        return false;
    recordLoaded = 1;
    return true;
}

bool CDBF::Atom::WriteRecord()
{
    // Rows gathered by a RowWriter go out first, so that the file holds them before another record
    // is edited or read. Having nothing to write counts as success.
    if (!FlushRows())
        return false;
    if (!file.IsOpen() || !recordModified || current < 0)
        return true;
    uint64_t at = RecordOffset(current);
    if (!file.WriteAt(at, record.data(), record.size()))
        return false;
    // The end mark follows the last record; it is written once, at close.
    if (current + 1 == int64_t(header.records))
        endMarkDue = 1;
    // Cleared only after the write succeeded, so a failed record stays marked and the next call
    // tries again.
    recordModified = 0;
    return true;
}

bool CDBF::Atom::FlushRows()
{
    if (rowCount == 0)
        return true;
    // The gathered rows lie next to each other in the file too, so one write covers them: 20 rows
    // of 50 bytes are 1000 bytes from firstRow on.
    const size_t n = size_t(rowCount) * header.recordLength;
    const bool ok = file.IsOpen() && file.WriteAt(RecordOffset(firstRow), rows.get(), n);
    if (firstRow + rowCount == int64_t(header.records))
        endMarkDue = 1;
    rowCount = 0;
    lastRow = nullptr;
    return ok;
}

const std::vector<uint8_t>& CDBF::Atom::BlankRecord()
{
    const uint32_t n = uint32_t(record.size());
    // Built once for a record length and then reused; AddField clears it to force a new one.
    // Building overwrites the record buffer, so callers must have written the edited record before
    // they ask for it.
    if (blankRecord.size() != n) {
        // Columns that cannot be written (unknown kinds) are left blank;
        // the record buffer is a scratch for the fields' empty values.
        std::memset(record.data(), ' ', n);
        for (uint32_t i = 0; i < fields.GetCount(); ++i)
            fields[i]->Clear();
        const uint8_t* p = record.data();
        blankRecord.assign(p, p + n);
    }
    return blankRecord;
}

bool CDBF::Atom::MarkChanged()
{
    // A read-only table answers false and sets no flag, so that closing it writes nothing.
    if (readOnly)
        return false;
    recordModified = 1;
    headerDirty = 1;
    return true;
}

bool CDBF::Atom::CloseFile()
{
    if (!file.IsOpen()) {
        fields.RemoveAll();
        return true;
    }
    // Each step below runs only if the ones before it succeeded, and the first failure leads to
    // Discard instead of Close.
    bool ok = WriteRecord();
    if (ok && endMarkDue) {
        static const uint8_t eof = 0x1A;
        ok = file.WriteAt(RecordOffset(header.records), &eof, 1);
        if (ok)
            endMarkDue = 0;
    }
    if (ok && headerDirty) {
        // The date changes only when something else did: a table opened and closed without edits
        // keeps its old one.
        StampToday(header);
        ok = file.WriteAt(0, &header, sizeof header);
        if (ok)
            headerDirty = 0;
    }
    if (ok && descriptorsDirty) {
        // With two fields the descriptors go to 32 and 64 and the end byte to 96, which makes the
        // 97 bytes that AddField has counted in headerLength.
        uint64_t at = sizeof header;
        for (uint32_t i = 0; ok && i < descriptors.GetCount(); ++i, at += sizeof(FieldDescriptor))
            ok = file.WriteAt(at, descriptors[i]->bytes, sizeof(FieldDescriptor));
        static const uint8_t end = 0x0D;
        ok = ok && file.WriteAt(at, &end, 1);
        if (ok)
            descriptorsDirty = 0;
    }
    // A created table replaces its target only when everything was written;
    // otherwise the target stays as it was.
    if (ok)
        ok = file.Close();
    else
        file.Discard();
    fields.RemoveAll();
    // Field handles held by a caller can outlive the closing. With no current record and nothing
    // loaded, Bytes finds no data for them, so getters answer zero values and setters false.
    current = -1;
    recordLoaded = recordModified = 0;
    return ok;
}

// ------------------------------------------------------ CDBF::Field::Atom

uint8_t* CDBF::Field::Atom::Bytes(uint32_t requiredKind)
{
    // The gate for the typed getters and setters: the kind must match exactly, so GetNumber on a
    // float field answers 0. The pointer leads into the shared record buffer and shows another
    // record's bytes after a move.
    if (!valid || kind != requiredKind || !table)
        return nullptr;
    CDBF::Atom& t = *table;
    if (uint64_t(offset) + length > t.record.size())
        return nullptr;
    if (!t.LoadRecord())
        return nullptr;
    return t.record.data() + offset;
}

bool CDBF::Field::Atom::WriteEmpty()
{
    // Works on the buffer alone, without loading a record or marking a change, because it also
    // serves while the structure is built and for the blank record, when there may be no current
    // record.
    if (!valid || kind == kUnknown || !table)
        return false;
    std::vector<uint8_t>& rec = table->record;
    if (uint64_t(offset) + length > rec.size())
        return false;
    uint8_t* p = rec.data() + offset;
    switch (kind) {
    case kChar:
        std::memset(p, ' ', length);
        break;
    case kNumber:
        dbf::FormatNumber(p, length, decimals, 0.0, false);
        break;
    case kFloat:
        dbf::FormatNumber(p, length, decimals, 0.0, true);
        break;
    case kLogical:
        p[0] = 'N';
        break;
    case kDate:
        // An empty date is a real one, 1 January 2001, and an empty number is a formatted zero;
        // the binary kinds below get zero bytes.
        std::memcpy(p, "20010101", 8);
        break;
    default:
        std::memset(p, 0, length);
        break;
    }
    return true;
}

// ----------------------------------------------------------- CDBF::Field

CDBF::Field::Field(Atom* atom) : m_p(atom) {}

AnsiString CDBF::Field::GetName() const { return m_p ? AnsiString(m_p->name) : AnsiString("(NULL)"); }

uint32_t CDBF::Field::GetKind() const { return m_p ? m_p->kind : 0; }

int CDBF::Field::GetLength() const { return m_p ? int(m_p->length) : 0; }

int CDBF::Field::GetDecimals() const { return m_p ? int(m_p->decimals) : 0; }

int CDBF::Field::GetText(char* buffer, size_t capacity) const
{
    // The buffer needs room for the closing zero: a field of 10 takes 11 bytes, and a smaller
    // buffer is left untouched. Padding blanks are part of the result.
    if (!m_p || !buffer || capacity < size_t(m_p->length) + 1)
        return 0;
    const uint8_t* p = m_p->Bytes(kChar);
    if (!p)
        return 0;
    std::memcpy(buffer, p, m_p->length);
    buffer[m_p->length] = 0;
    return int(m_p->length);
}


double CDBF::Field::GetNumber() const
{
    const uint8_t* p = m_p ? m_p->Bytes(kNumber) : nullptr;
    if (!p)
        return 0;
    m_p->value.d = dbf::DecodeNumber(p, m_p->length);
    return m_p->value.d;
}

double CDBF::Field::GetFloat() const
{
    const uint8_t* p = m_p ? m_p->Bytes(kFloat) : nullptr;
    if (!p)
        return 0;
    m_p->value.d = dbf::DecodeNumber(p, m_p->length);
    return m_p->value.d;
}

bool CDBF::Field::GetLogical() const
{
    const uint8_t* p = m_p ? m_p->Bytes(kLogical) : nullptr;
    if (!p)
        return false;
    // S, T and Y in either case mean true; every other byte, a blank included, means false.
    uint8_t c = Upper(p[0]);
    m_p->value.logical = c == 'S' || c == 'T' || c == 'Y';
    return m_p->value.logical != 0;
}

DBFDATE CDBF::Field::GetDate() const
{
    DBFDATE d {0, 0, 0};
    const uint8_t* p = m_p ? m_p->Bytes(kDate) : nullptr;
    if (!p)
        return d;
    char text[9];
    // The field has no closing zero in the record, so sscanf gets a copy with one. 19991231 gives
    // 1999, 12 and 31; a blank field leaves all three at 0.
    std::memcpy(text, p, 8);
    text[8] = 0;
    int y = 0, m = 0, dd = 0;
    (void)std::sscanf(text, "%4d%2d%2d", &y, &m, &dd);
    d.year = y;
    d.month = uint8_t(m);
    d.day = uint8_t(dd);
    m_p->value.date = d;
    return d;
}

namespace {
// A fixed-size binary field of the given kind, read from the record and kept
// in the field's value slot; 0 when the field is not of that kind.
template <class T>
T LoadBinaryField(CDBF::Field::Atom* a, uint32_t kind, T& slot)
{
    const uint8_t* p = a ? a->Bytes(kind) : nullptr;
    return p ? (slot = LoadLE<T>(p)) : T(0);
}
}  // namespace

int64_t CDBF::Field::GetBinary() const
{
    // The null test has to come before the call, because naming the value slot already goes
    // through m_p.
    return m_p ? LoadBinaryField(m_p.get(), kBinary, m_p->value.i64) : 0;
}

int32_t CDBF::Field::GetInteger() const
{
    return m_p ? LoadBinaryField(m_p.get(), kInteger, m_p->value.i32) : 0;
}

int16_t CDBF::Field::GetShort() const
{
    return m_p ? LoadBinaryField(m_p.get(), kShort, m_p->value.i16) : 0;
}

int64_t CDBF::Field::GetTimestamp() const
{
    return m_p ? LoadBinaryField(m_p.get(), kTimestamp, m_p->value.i64) : 0;
}

double CDBF::Field::GetDouble() const
{
    return m_p ? LoadBinaryField(m_p.get(), kDouble, m_p->value.d) : 0;
}

bool CDBF::Field::SetText(const AnsiString& text)
{
    uint8_t* p = m_p ? m_p->Bytes(kChar) : nullptr;
    if (!p)
        return false;
    dbf::PutText(p, m_p->length, text.c_str());
    return m_p->table->MarkChanged();
}

bool CDBF::Field::SetNumber(double value)
{
    uint8_t* p = m_p ? m_p->Bytes(kNumber) : nullptr;
    if (!p)
        return false;
    // The slot keeps the number as given, while the record gets its text with the field's
    // decimals; the next GetNumber decodes that text and may answer a rounded value.
    m_p->value.d = value;
    dbf::FormatNumber(p, m_p->length, m_p->decimals, value, false);
    return m_p->table->MarkChanged();
}

bool CDBF::Field::Clear() { return m_p && m_p->WriteEmpty(); }

// ------------------------------------------------------------------ CDBF

CDBF::~CDBF()
{
    Close();
}

bool CDBF::Close()
{
    if (!m_p)
        return true;
    bool ok = m_p->CloseFile();
    m_p = nullptr;
    return ok;
}

bool CDBF::Create(const AnsiString& fileName)
{
    Close();
    CSmartPtr<Atom> a(new Atom);
    m_p = a;
    if (!a->file.CreateReplacement(fileName))
        return false;
    DBFHEADER& h = a->header;
    h.version = 3;
    StampToday(h);
    h.records = 0;
    // 33 is the 32-byte header and the end byte after the descriptors; a record starts with one
    // flag byte, blank for a record that is not deleted. AddField adds 32 and the field's width to
    // these.
    h.headerLength = 33;
    h.recordLength = 1;
    a->record.assign(1, 0);
    a->record.data()[0] = ' ';
    a->current = -1;
    a->readOnly = 0;
    a->headerDirty = 1;
    a->descriptorsDirty = 1;
    return true;
}

CDBF::Field CDBF::AddField(const char* name, uint32_t kind, uint32_t length, uint32_t decimals)
{
    if (!m_p || !m_p->file.IsOpen())
        return Field();
    Atom& t = *m_p;
    // Records already counted have the old length, so fields can be added only while there are
    // none. The decimals must stay below the length, which also keeps the limits of ReadStructure.
    if (t.readOnly || t.header.records != 0 || !name || !name[0] || name[0] == ' ' || length == 0 ||
        decimals >= length)
        return Field();

    FieldDescriptor d;
    std::memset(&d, 0, sizeof d);
    size_t n = 0;
    for (; n < 11 && name[n]; ++n)
        d.bytes[n] = Upper(uint8_t(name[n]));
    for (; n < 11; ++n)
        d.bytes[n] = ' ';
    // For kinds with a fixed width the switch below replaces this byte; the three that keep it are
    // refused when the length does not fit.
    d.bytes[16] = uint8_t(length);

    // Lengths taken from the request must fit the descriptor's one byte.
    if ((kind == kChar || kind == kNumber || kind == kFloat) && length > 255)
        return Field();
    uint8_t v = t.header.version;
    switch (kind) {
    case kChar: d.bytes[11] = 'C'; break;
    case kNumber: d.bytes[11] = 'N'; d.bytes[17] = uint8_t(decimals); break;
    case kLogical: d.bytes[11] = 'L'; d.bytes[16] = 1; break;
    case kDate: d.bytes[11] = 'D'; d.bytes[16] = 8; break;
    case kFloat:
        if (!HasFloat(v))
            return Field();
        d.bytes[11] = 'F';
        d.bytes[17] = uint8_t(decimals);
        break;
    case kBinary:
        if (!HasBinary(v))
            return Field();
        d.bytes[11] = 'B';
        d.bytes[16] = 8;
        break;
    case kInteger:
        if (!HasInteger(v))
            return Field();
        d.bytes[11] = 'I';
        d.bytes[16] = 4;
        break;
    case kShort: d.bytes[11] = 'V'; d.bytes[16] = 2; break;
    case kTimestamp: d.bytes[11] = '@'; d.bytes[16] = 8; break;
    case kDouble: d.bytes[11] = 'O'; d.bytes[16] = 8; break;
    default: return Field();
    }

    // The header keeps the lengths in 16 bits.
    uint32_t fieldLength = d.bytes[16];
    if (uint32_t(t.header.recordLength) + fieldLength > 0xFFFF || uint32_t(t.header.headerLength) + 32 > 0xFFFF)
        return Field();

    CSmartPtr<Field::Atom> fa(new Field::Atom);
    // The new field is decoded by the routine that reads existing tables, so it behaves now as it
    // will when the table is opened again.
    DecodeDescriptor(*fa, d, v);
    // The record's length so far is the new field's place: the first field starts at 1, after the
    // flag byte, and one behind a field of 10 at 11.
    fa->offset = t.header.recordLength;
    fa->table = m_p;

    Field* handle = new Field(fa.get());
    FieldDescriptor* desc = new FieldDescriptor(d);
    // If a list cannot grow, what it did not take is freed here, and the handle already added is
    // removed again, so that both lists keep the same count.
    try {
        t.fields.Add(handle);
    } catch (...) {
        delete handle;
        delete desc;
        throw;
    }
    try {
        t.descriptors.Add(desc);
    } catch (...) {
        t.fields.RemoveAt(t.fields.GetCount() - 1);
        delete desc;
        throw;
    }
    t.header.recordLength = uint16_t(t.header.recordLength + fieldLength);
    t.header.headerLength = uint16_t(t.header.headerLength + 32);
    // Growing the buffer keeps the empty values of earlier fields, and only the new one has to be
    // filled.
    t.record.resize(t.header.recordLength);
    t.blankRecord.clear();
    fa->WriteEmpty();
    t.headerDirty = 1;
    t.descriptorsDirty = 1;
    return Field(fa.get());
}

bool CDBF::Open(const AnsiString& fileName, bool readOnly)
{
    Close();
    CSmartPtr<Atom> a(new Atom);
    m_p = a;
    Atom& t = *a;
    if (!t.file.Open(fileName, readOnly))
        return Refused("dbf: cannot open");
    t.readOnly = readOnly ? 1 : 0;
    return ReadStructure();
}

bool CDBF::OpenMemory(const void* data, size_t size)
{
    Close();
    CSmartPtr<Atom> a(new Atom);
    m_p = a;
    if (!a->file.OpenMemory(data, size))
        return false;
    a->readOnly = 1;
    return ReadStructure();
}

bool CDBF::ReadStructure()
{
    CSmartPtr<Atom> a = m_p;
    Atom& t = *a;
    bool ok = t.file.ReadAt(0, &t.header, sizeof t.header) == sizeof t.header || Refused("dbf: file header");
    // A length above 32 is also what keeps the subtraction of 33 below from wrapping.
    ok = ok && (t.header.headerLength > 32 || Refused("dbf: header length"));
    ok = ok && (t.header.recordLength != 0 || Refused("dbf: record length"));
    ok = ok && (t.header.version > 1 || Refused("dbf: version"));
    uint32_t counter = 1;
    if (ok) {
        t.record.resize(t.header.recordLength);
        // Room for descriptors once the header and the end byte are taken off: a length of 97
        // leaves 64 bytes, so at most 2 fields.
        uint32_t maxFields = (uint32_t(t.header.headerLength) - 33) / 32;
        uint64_t at = 32;
        for (uint32_t i = 0; ok && i < maxFields; ++i, at += 32) {
            FieldDescriptor d;
            // The first byte is read alone because it may be the end mark, after which the file
            // need not hold another 31 bytes.
            if (t.file.ReadAt(at, d.bytes, 1) != 1) {
                ok = Refused("dbf: descriptor beyond the file");
                break;
            }
            if (d.bytes[0] == 0x0D)
                break;
            if (t.file.ReadAt(at + 1, d.bytes + 1, 31) != 31)
                ok = Refused("dbf: descriptor beyond the file");
            else if (d.bytes[0] < 0x21 || d.bytes[0] > 0x7F)
                ok = Refused("dbf: field name");
            else if (d.bytes[16] == 0)
                ok = Refused("dbf: field length 0");
            else if (d.bytes[17] >= d.bytes[16])
                ok = Refused("dbf: decimals not below the length");
            if (!ok)
                break;
            CSmartPtr<Field::Atom> fa(new Field::Atom);
            DecodeDescriptor(*fa, d, t.header.version);
            fa->offset = counter;
            fa->table = a;
            // A field that does not lie inside the record is never read.
            if (uint64_t(counter) + fa->length > t.header.recordLength)
                fa->valid = 0;
            // Moves on by the stored width, not by the decoded length, which is 0 for an unknown
            // kind; the fields after it keep their right offsets.
            counter += d.bytes[16];
            t.fields.Add(new Field(fa.get()));
            t.descriptors.Add(new FieldDescriptor(d));
            fa->WriteEmpty();
        }
    }
    // The flag byte and all widths must fill the record exactly: widths of 10 and 8 call for a
    // record length of 19.
    if (ok && counter != t.header.recordLength)
        ok = Refused("dbf: field lengths differ from the record length");
    if (!ok) {
        t.file.Discard();
        t.fields.RemoveAll();
        t.descriptors.RemoveAll();
        return false;
    }
    // The first record becomes current at once but is read only when a field asks for it.
    t.current = t.header.records > 0 ? 0 : -1;
    return true;
}

bool CDBF::IsOpen() const { return m_p && m_p->file.IsOpen(); }

int CDBF::GetVersion() const { return m_p ? m_p->header.version : 0; }

uint32_t CDBF::GetFieldCount() const { return m_p ? m_p->fields.GetCount() : 0; }

CDBF::Field CDBF::GetField(uint32_t index) const
{
    if (!m_p || index >= m_p->fields.GetCount())
        return Field();
    return *m_p->fields[index];
}

uint32_t CDBF::GetRecordCount() const { return m_p ? m_p->header.records : 0; }

bool CDBF::GoTo(uint32_t index)
{
    if (!m_p || !m_p->file.IsOpen() || index >= m_p->header.records)
        return false;
    Atom& t = *m_p;
    // Staying on the same record keeps its unsaved edits in the buffer and touches no file.
    if (t.current == int64_t(index))
        return true;
    // Rows still gathered count as records, so they must reach the file before one of them can be
    // chosen. If the write fails, the position and the edits stay.
    if (!t.WriteRecord())
        return false;
    t.current = index;
    t.recordLoaded = 0;
    return true;
}

bool CDBF::AppendRecord()
{
    if (!m_p || !m_p->file.IsOpen() || m_p->readOnly)
        return false;
    Atom& t = *m_p;
    if (t.header.records == UINT32_MAX)
        return false;
    if (!t.WriteRecord())
        return false;
    t.current = t.header.records;
    t.header.records += 1;
    // The record is not in the file yet, so it counts as loaded to prevent a read. It counts as
    // modified so that it is written even if no field is set.
    t.recordLoaded = 1;
    t.recordModified = 1;
    t.headerDirty = 1;
    const std::vector<uint8_t>& blank = t.BlankRecord();
    std::memcpy(t.record.data(), blank.data(), blank.size());
    return true;
}

// ------------------------------------------------------- CDBF::RowWriter

CDBF::RowWriter::RowWriter(CDBF& table, std::initializer_list<Field> columns)
{
    if (!table.m_p || !table.m_p->file.IsOpen() || table.m_p->readOnly)
        return;
    for (const Field& f : columns) {
        // Each column must be valid, belong to this table and lie inside the record. One that
        // fails leaves m_table unset, and the writer then refuses every new row.
        const Field::Atom* a = f.m_p.get();
        if (!a || !a->valid || a->table.get() != table.m_p.get() ||
            uint64_t(a->offset) + a->length > table.m_p->header.recordLength)
            return;
        m_columns.push_back(Column{a->kind, a->offset, a->length, a->decimals});
    }
    m_table = table.m_p;
}

CDBF::RowWriter::~RowWriter()
{
    Flush();
}

bool CDBF::RowWriter::Flush()
{
    return !m_table || m_table->FlushRows();
}

bool CDBF::RowWriter::NewRowSlow()
{
    if (!m_table)
        return false;
    Atom& t = *m_table;
    const size_t n = t.header.recordLength;
    if (!t.file.IsOpen() || t.header.records == UINT32_MAX)
        return false;
    if (t.record.size() != n)
        return false;
    if (t.rowCount == 0) {
        // The record being edited goes first; then there is none.
        if (!t.WriteRecord())
            return false;
        // The record buffer is about to serve as scratch for the blank row, so no record may
        // remain current in it.
        t.current = -1;
        t.recordLoaded = 0;
        t.firstRow = t.header.records;
    } else if (t.rowCount == t.rowCapacity) {
        if (!t.FlushRows())
            return false;
        t.firstRow = t.header.records;
    }
    if (!t.rows) {
        // Rounded up to whole rows: a record of 100 bytes gives 10486 rows, 1048600 bytes. A full
        // block thus reaches the size that WriteAt passes on directly.
        t.rowCapacity = uint32_t((kRowBlockBytes + n - 1) / n);
        t.rows.reset(new uint8_t[size_t(t.rowCapacity) * n]);
    }
    const uint8_t* blank = t.BlankRecord().data();
    t.lastRow = t.rows.get() + size_t(t.rowCount) * n;
    // Each row starts as a copy of the blank record, so columns that the writer does not set hold
    // their empty values instead of an earlier row's bytes.
    dbf::CopyShort(t.lastRow, blank, n);
    t.rowCount += 1;
    t.header.records += 1;
    t.headerDirty = 1;
    return true;
}
