/*
 * Converts text between Windows-1252 and UTF-8 one character at a time. Both directions share the
 * kHigh table: going to UTF-8 indexes it by byte, coming back searches it for the code point. The
 * path helpers build on these converters, and only the one towards the system changes separators.
 * Input that cannot be converted turns into '?' instead of stopping the conversion.
 */
#include "platform/vcl/Cp1252.h"

#include <cstdint>

namespace {
// Unicode code points of the bytes 0x80..0x9F; the unused codes keep their
// C1 control value so that every byte survives a round trip.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Knows forms of up to three bytes, so cp must be below 0x10000; table entries and single bytes
// both are. 0x20AC becomes E2 82 AC.
void putUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char toCp1252(uint32_t cp)
{
    // The range 0x80..0x9F is left to the table: U+0081 is listed there and returns as byte 0x81,
    // while U+0080 has no entry and ends as '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}
} // namespace

std::string Cp1252ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += ch;
        else if (c < 0xA0) putUtf8(out, kHigh[c - 0x80]);
        else putUtf8(out, c);
    }
    return out;
}

AnsiString Utf8ToCp1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > n) {
            out += '?';
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        uint32_t cp = c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms and surrogates are malformed.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += '?';
            // Only the lead byte is consumed, so a valid character right after a broken sequence
            // is still decoded.
            ++i;
            continue;
        }
        out += toCp1252(cp);
        i += static_cast<size_t>(len);
    }
    return AnsiString(std::move(out));
}

std::string ToSystemPath(const AnsiString& path)
{
    std::string s = Cp1252ToUtf8(path);
    // Multi-byte UTF-8 sequences hold no byte below 0x80, so a '\' byte found here is a real
    // separator.
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

AnsiString FromSystemPath(std::string_view path)
{
    return Utf8ToCp1252(path);
}
