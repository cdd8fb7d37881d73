/*
 * Converts release records to and from a text of ten braced fields inside an outer brace pair, and
 * keeps them in lists and in groups of lists. ToText writes the fields in the order in which Parse
 * reads them, numbers in hexadecimal. Parse works through a writable buffer, moves the caller's
 * cursor and stores nothing unless all ten fields are found. Comments are unpacked on reading, and
 * EncodeComment packs those that would upset the braces. Lists trade their content by index, the
 * count at 0 and the records from 1, and groups pass copying and sorting down to their lists.
 */
#include "update/FirmwareDB.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Compress.h"
#include "foundation/Strings.h"
#include "update/HTTPQRY.h"

namespace {

AnsiString Hex(const char* format, uint32_t v)
{
    AnsiString s;
    return FormatStr(s, format, unsigned(v));
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that IsUpperHex accepts; 'C' gives 12.
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Reads numbers as the C library's scanner does with a format made of %d
// and literal characters (a blank matches any run of white space), but a
// number that does not fit an int ends the reading instead of overflowing.
// Answers the count of numbers read.
int ScanInts(const char* text, const char* format, int* out[6])
{
    int count = 0;
    const char* p = text;
    for (const char* f = format; *f; ++f) {
        if (*f == '%' && f[1] == 'd') {
            ++f;
            while (std::isspace(uint8_t(*p))) ++p;
            bool neg = false;
            if (*p == '+' || *p == '-') neg = *p++ == '-';
            // The cast matters for characters above 127, which could otherwise reach isdigit as
            // negative values. The terminating null is no digit and matches no literal, so the
            // reading cannot run past the text.
            if (!std::isdigit(uint8_t(*p))) return count;
            int64_t v = 0;
            while (std::isdigit(uint8_t(*p))) {
                v = v * 10 + (*p++ - '0');
                // Tested at each digit, so v never comes near the 64-bit limit. One more than
                // INT32_MAX is let through for the sake of -2147483648; the check after the sign
                // refuses the positive 2147483648.
                if (v > int64_t(INT32_MAX) + 1) return count;
            }
            if (neg) v = -v;
            if (v > INT32_MAX || v < INT32_MIN) return count;
            *out[count++] = int(v);
        } else if (std::isspace(uint8_t(*f))) {
            while (std::isspace(uint8_t(*p))) ++p;
        } else {
            if (*p != *f) return count;
            ++p;
        }
    }
    return count;
}

} // namespace

// ===== comments =====

AnsiString EncodeComment(const AnsiString& text)
{
    CZLib z;
    // The terminating null is packed too, and DecodeComment finds the end of the text by it.
    z.Plain.Write(text.c_str(), size_t(text.Length()) + 1);
    if (!z.Compress(9)) return text;
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    const uint8_t* p = z.Packed.GetData();
    uint32_t n = z.Packed.GetSize();
    hex.reserve(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        hex += kHex[p[i] >> 4];
        hex += kHex[p[i] & 15];
    }
    // A brace in the plain text would end the record's field early, and a
    // text that reads as a packed comment itself would be unpacked.
    bool brace = text.str().find_first_of("{}") != std::string::npos;
    // Plain text is kept only if the packed form is longer and decoding would leave the text as it
    // is. "corto" has 5 characters, while the 8-byte header alone takes 16 digits, so it stays
    // plain.
    if (!brace && hex.size() > size_t(text.Length()) && DecodeComment(text) == text) return text;
    return AnsiString(hex);
}

// Returns its argument unchanged whenever it does not unpack as a comment, so plain and packed
// comments can take the same path.
AnsiString DecodeComment(const AnsiString& text)
{
    const std::string& s = text.str();
    if (s.empty() || s.size() % 2 || !IsUpperHex(s[0])) return text;
    CZLib z;
    std::vector<uint8_t> bytes(s.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!IsUpperHex(s[2 * i]) || !IsUpperHex(s[2 * i + 1])) return text;
        bytes[i] = uint8_t(HexValue(s[2 * i]) * 16 + HexValue(s[2 * i + 1]));
    }
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "Gz10", 4) != 0) return text;
    // The announced length, lowest byte first: 16, 0, 0, 0 means 16. It is compared with the limit
    // before anything is unpacked. The casts keep the shift by 24 out of signed arithmetic.
    uint32_t plain = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    if (plain > kMaxComment) return text;
    z.Packed.Write(bytes.data(), bytes.size());
    z.Packed.ReadPos = 0;
    if (!z.Decompress()) return text;
    const char* d = reinterpret_cast<const char*>(z.Plain.GetData());
    // strnlen must not be given a null pointer, so a result without a buffer becomes the empty
    // text.
    if (!d) return AnsiString();
    size_t len = strnlen(d, z.Plain.GetSize());
    return AnsiString(d, len);
}

// ===== one record =====

uint32_t CFirmWareDBReg::Hex(const char* s)
{
    unsigned v = 0;
    return ParseHex(s, &v) ? v : 0;
}

// The widths are minimums: 12 gives 0C, but a part above 255 takes three digits and lengthens the
// key.
AnsiString CFirmWareDBReg::MakeKey() const
{
    AnsiString s;
    return FormatStr(s, "0%04X%06X%02X%02X%02X0", unsigned(Id), unsigned(BldModel), unsigned(Ver),
                     unsigned(SubVer), unsigned(Rev));
}

// The version places are zero, so releases with the same Id and BldModel share this key.
AnsiString CFirmWareDBReg::MakeLineKey() const
{
    AnsiString s;
    return FormatStr(s, "0%04X%06X%02X%02X%02X0", unsigned(Id), unsigned(BldModel), 0u, 0u, 0u);
}

// The leading :: picks the formatting helper above; inside the class, Hex names the member that
// parses.
AnsiString CFirmWareDBReg::IdText() const { return ::Hex("%04X", Id); }
AnsiString CFirmWareDBReg::BldModelText() const { return ::Hex("%06X", BldModel); }
AnsiString CFirmWareDBReg::VerText() const { return ::Hex("%02X", Ver); }
AnsiString CFirmWareDBReg::SubVerText() const { return ::Hex("%02X", SubVer); }
AnsiString CFirmWareDBReg::RevText() const { return ::Hex("%02X", Rev); }

AnsiString CFirmWareDBReg::DateText() const
{
    // Undoes day + month * 32 + year * 416. For 835491 the year is 2008 with 163 left over, which
    // is month 5 and day 3.
    AnsiString s;
    return FormatStr(s, "%u-%u-%u %u:%u:%u", Date / 416, (Date % 416) / 32, Date % 32, Time / 3600,
                     (Time % 3600) / 60, Time % 60);
}

AnsiString CFirmWareDBReg::ToText() const
{
    return "{{" + Key + "}{" + BldModelText() + "}{" + IdText() + "}{" + VerText() + "}{" + SubVerText() + "}{" +
           RevText() + "}{" + State + "}{" + FileName + "}{" + EncodedComment() + "}{" + DateText() + "}}";
}

void CFirmWareDBReg::SetDateText(const char* s)
{
    int day = 1, month = 1, year = 0, hour = 0, minute = 0, second = 0;
    int* dmy[6] = {&day, &month, &year, &hour, &minute, &second};
    // Day first is accepted only if all six numbers are read. For 2008-5-3 this pass puts 2008
    // into day and stops at the dash; the second pass then sets day to 3.
    if (ScanInts(s, "%d/%d/%d %d:%d:%d", dmy) != 6) {
        int* ymd[6] = {&year, &month, &day, &hour, &minute, &second};
        ScanInts(s, "%d-%d-%d %d:%d:%d", ymd);
    }
    Time = uint32_t(hour) * 3600u + uint32_t(minute) * 60u + uint32_t(second);
    Date = uint32_t(day) + uint32_t(month) * 32u + uint32_t(year) * 416u;
}

AnsiString CFirmWareDBReg::GetValue(unsigned) const { return ToText(); }

bool CFirmWareDBReg::SetValue(const AnsiString& text, unsigned index)
{
    // A record is a single value, so only index 0 is accepted, and text of seven characters or
    // fewer is refused unparsed.
    if (index != 0 || text.Length() <= 7) return false;
    std::string copy = text.str();
    char* cursor = copy.data();
    // The last character is the end mark.
    char* end = copy.data() + copy.size() - 1;
    *end = '\0';
    return Parse(cursor, end);
}

// The buffer must end with a null, since strchr and strlen search up to it and not to endMark. The
// cursor moves on failure too.
bool CFirmWareDBReg::Parse(char*& cursor, const char* endMark)
{
    while (cursor < endMark && *cursor != '{') ++cursor;
    if (cursor >= endMark) return false;
    ++cursor;
    char* fields[10] = {};
    int found = 0;
    for (int i = 0; i < 10; ++i) {
        char* field = nullptr;
        char* next = nullptr;
        // Field 8 is the comment, which may hold balanced braces of its own: {a{b}c} is one field.
        // The others end at the first closing brace.
        bool ok = i == 8 ? CHTTPQRY::NextGroup(cursor, &field, &next) : CHTTPQRY::NextField(cursor, &field, &next);
        if (ok) {
            fields[i] = field;
            cursor = next;
            ++found;
        } else if (std::strchr(cursor, '{')) {
            // An opening brace without its closing one: the rest is used up.
            cursor += std::strlen(cursor);
        }
    }
    bool complete = found == 10;
    // Fields are copied only now, so an incomplete record leaves the object as it was and no null
    // entry of fields is read.
    if (complete) {
        Key = fields[0];
        SetBldModelHex(fields[1]);
        SetIdHex(fields[2]);
        SetVerHex(fields[3]);
        SetSubVerHex(fields[4]);
        SetRevHex(fields[5]);
        State = fields[6];
        FileName = fields[7];
        Comment = DecodeComment(fields[8]);
        SetDateText(fields[9]);
    }
    while (cursor < endMark && *cursor != '}') ++cursor;
    // The cursor is left on the closing brace or at the end mark, not beyond the brace.
    return complete;
}

// ===== lists =====

int CFirmWareDBRegArray::AddCopy(const CFirmWareDBReg& reg)
{
    Add(new CFirmWareDBReg(reg));
    return Count() - 1;
}

bool CFirmWareDBRegArray::AddFromText(const AnsiString& text)
{
    auto* reg = new CFirmWareDBReg;
    // Until Add takes the pointer the record belongs to this function, so a refused text must
    // delete it here.
    if (!reg->SetValue(text, 0)) {
        delete reg;
        return false;
    }
    Add(reg);
    return true;
}

int CFirmWareDBRegArray::Copy(const CFirmWareDBRegArray& other)
{
    // Without this test, copying a list onto itself would empty it before it is read.
    if (&other == this) return Count();
    RemoveAll();
    m_Section = other.m_Section;
    for (int i = 0; i < other.Count(); ++i) AddCopy(*other[size_t(i)]);
    return Count();
}

void CFirmWareDBRegArray::Sort(bool descending)
{
    int n = Count();
    std::vector<CFirmWareDBReg*> items(static_cast<size_t>(n));
    bool allSeven = true;
    for (int i = 0; i < n; ++i) {
        items[size_t(i)] = (*this)[size_t(i)];
        if (items[size_t(i)]->Id != 7) allSeven = false;
    }
    // One number per version: 4.12r1 gives 262144 + 3072 + 1 = 265217. SubVer and Rev must stay
    // below 256, or they carry into the next part.
    auto key = [](const CFirmWareDBReg* r) { return r->Ver * 65536u + r->SubVer * 256u + r->Rev; };
    std::stable_sort(items.begin(), items.end(), [&](const CFirmWareDBReg* a, const CFirmWareDBReg* b) {
        return descending ? key(a) > key(b) : key(a) < key(b);
    });
    if (allSeven) {
        // 1.2r45 is 66093 and counts as 66053, the same as 1.2r5.
        auto eff = [&](const CFirmWareDBReg* r) { return r->Rev >= 40 ? key(r) - 40u : key(r); };
        std::stable_sort(items.begin(), items.end(), [&](const CFirmWareDBReg* a, const CFirmWareDBReg* b) {
            uint32_t ka = eff(a), kb = eff(b);
            if (ka != kb) return descending ? ka > kb : ka < kb;
            // Breaks the tie without looking at descending. Two records on the same side of 40
            // compare as equal and keep their order.
            return a->Rev >= 40 && b->Rev < 40;
        });
    }
    // Only pointers are rearranged; the records themselves are not copied.
    for (int i = 0; i < n; ++i) SetAt(size_t(i), items[size_t(i)]);
}

AnsiString CFirmWareDBRegArray::GetValue(unsigned index) const
{
    if (index == 0) {
        AnsiString s;
        return FormatStr(s, "%d", Count());
    }
    if (index <= unsigned(Count())) return (*this)[index - 1]->ToText();
    return AnsiString();
}

bool CFirmWareDBRegArray::SetValue(const AnsiString& text, unsigned index)
{
    // The count at index 0 is ignored because the list counts its own records. Text that does not
    // parse is dropped, and the answer is still true.
    if (index != 0) AddFromText(text);
    return true;
}

CFirmWareDBRegArray* CFirmWareDB::AddGroup()
{
    auto* g = new CFirmWareDBRegArray;
    Add(g);
    return g;
}

int CFirmWareDB::AddCopy(const CFirmWareDBRegArray& group)
{
    AddGroup()->Copy(group);
    return Count() - 1;
}

void CFirmWareDB::Copy(const CFirmWareDB& other)
{
    if (&other == this) return;
    RemoveAll();
    for (int i = 0; i < other.Count(); ++i) AddCopy(*other[size_t(i)]);
}

void CFirmWareDB::Sort(bool descending)
{
    int n = Count();
    std::vector<CFirmWareDBRegArray*> groups(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) groups[size_t(i)] = (*this)[size_t(i)];
    // An empty group has no first record and counts as 0, which puts it ahead of groups with
    // positive ids.
    auto id = [](const CFirmWareDBRegArray* g) { return g->Count() ? int32_t((*g)[0]->Id) : 0; };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const CFirmWareDBRegArray* a, const CFirmWareDBRegArray* b) { return id(a) < id(b); });
    for (int i = 0; i < n; ++i) {
        SetAt(size_t(i), groups[size_t(i)]);
        // Sorted only after the groups are placed, so a group's place depends on the record that
        // stood first on entry. descending applies here and not to the order of the groups.
        groups[size_t(i)]->Sort(descending);
    }
}
