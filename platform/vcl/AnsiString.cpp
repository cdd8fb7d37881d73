#include "platform/vcl/AnsiString.h"

namespace {
// Windows-1252 case mapping: ASCII plus the accented Latin letters.
unsigned char upper1252(unsigned char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    if (c == 0xFF) return 0x9F;
    return c;
}
unsigned char lower1252(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}
} // namespace

AnsiString AnsiString::UpperCase() const
{
    std::string r = s_;
    for (char& c : r) c = static_cast<char>(upper1252(static_cast<unsigned char>(c)));
    return AnsiString(std::move(r));
}

AnsiString AnsiString::LowerCase() const
{
    std::string r = s_;
    for (char& c : r) c = static_cast<char>(lower1252(static_cast<unsigned char>(c)));
    return AnsiString(std::move(r));
}
