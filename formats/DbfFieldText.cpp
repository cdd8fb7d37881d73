/*
 * Turns the value of a dBase field into display text or a double by switching on the field's kind
 * and calling the getter for that kind. The values come from whichever record is current, so the
 * caller positions the table first. Character fields take a shared path through a buffer, and the
 * other kinds are formatted or converted directly. Nothing is kept between calls.
 */
#include "formats/DbfFieldText.h"

#include <algorithm>
#include <vector>

#include "platform/vcl/CLocale.h"

namespace {

// Widths and precisions come from the file: kept within what a field can
// hold, so a damaged descriptor never asks for a huge text.
constexpr int kMaxWidth = 255;
constexpr int kMaxDecimals = 30;

int Width(const CDBF::Field& f) { return std::clamp(f.GetLength(), 0, kMaxWidth); }
int Decimals(const CDBF::Field& f) { return std::clamp(f.GetDecimals(), 0, kMaxDecimals); }

AnsiString Fixed(const CDBF::Field& f, double v) { return FormatC("%*.*f", Width(f), Decimals(f), v).c_str(); }

// The characters of a C field into out (NUL-ended); answers their count.
// Short fields (all but damaged ones) use the caller's stack buffer.
template <size_t N>
const char* CharBytes(const CDBF::Field& f, char (&local)[N], std::vector<char>& heap, int& n)
{
    // One more than the length, because GetText writes nothing when the NUL has no room: length
    // 511 still fits a local buffer of 512, length 512 goes to the heap. The caller owns both
    // buffers, so the returned pointer stays good only while they live.
    const size_t need = size_t(std::max(f.GetLength(), 0)) + 1;
    char* buffer = local;
    if (need > N) {
        heap.assign(need, '\0');
        buffer = heap.data();
    }
    n = std::max(f.GetText(buffer, need > N ? need : N), 0);
    // When GetText refuses, it leaves the stack buffer unwritten; this NUL makes the result an
    // empty string.
    buffer[n] = '\0';
    return buffer;
}

AnsiString CharText(const CDBF::Field& f)
{
    char local[512];
    std::vector<char> heap;
    int n = 0;
    const char* p = CharBytes(f, local, heap, n);
    return AnsiString(p, size_t(n));
}

} // namespace

AnsiString DBFFieldText(const CDBF::Field& field)
{
    if (field.IsNull()) return AnsiString();
    switch (field.GetKind()) {
    case CDBF::kUnknown: return "?";
    case CDBF::kChar: return CharText(field);
    case CDBF::kNumber: return Fixed(field, field.GetNumber());
    case CDBF::kLogical: return field.GetLogical() ? "V" : "F";
    case CDBF::kDate: {
        const DBFDATE d = field.GetDate();
        return FormatC("%2d/%2d/%4d", int(d.day), int(d.month), int(d.year)).c_str();
    }
    case CDBF::kFloat: return Fixed(field, field.GetFloat());
    case CDBF::kBinary: return FormatC("%lld", static_cast<long long>(field.GetBinary())).c_str();
    case CDBF::kInteger: return FormatC("%*d", Width(field), int(field.GetInteger())).c_str();
    case CDBF::kShort: return FormatC("%*d", Width(field), int(field.GetShort())).c_str();
    case CDBF::kTimestamp: return FormatC("%lld", static_cast<long long>(field.GetTimestamp())).c_str();
    case CDBF::kDouble: return Fixed(field, field.GetDouble());
    default: return AnsiString();
    }
}

double DBFFieldValue(const CDBF::Field& field, double def)
{
    if (field.IsNull()) return 0;
    switch (field.GetKind()) {
    case CDBF::kChar: {
        char local[512];
        std::vector<char> heap;
        int n = 0;
        const char* text = CharBytes(field, local, heap, n);
        char* end = nullptr;
        const double v = StrToDoubleC(text, &end);
        // No characters consumed means no number: "12 ab" gives 12, an all-blank field gives def.
        return end == text ? def : v;
    }
    case CDBF::kNumber: return field.GetNumber();
    case CDBF::kFloat: return field.GetFloat();
    case CDBF::kBinary: return double(field.GetBinary());
    case CDBF::kInteger: return double(field.GetInteger());
    case CDBF::kShort: return double(field.GetShort());
    case CDBF::kDouble: return field.GetDouble();
    default: return def;
    }
}
