// Windows-1252 <-> UTF-8 conversion, used at the edges (file names, the
// terminal, Qt).
#pragma once

#include <string>
#include <string_view>

#include "platform/vcl/AnsiString.h"

// Every cp1252 byte becomes its Unicode character in UTF-8. The five unused
// codes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081... so nothing is lost.
std::string Cp1252ToUtf8(std::string_view s);
inline std::string Cp1252ToUtf8(const AnsiString& s) { return Cp1252ToUtf8(std::string_view(s.str())); }
inline std::string Cp1252ToUtf8(const std::string& s) { return Cp1252ToUtf8(std::string_view(s)); }
inline std::string Cp1252ToUtf8(const char* s) { return Cp1252ToUtf8(std::string_view(s ? s : "")); }

// UTF-8 to cp1252; characters cp1252 cannot hold, and malformed bytes,
// become '?'.
AnsiString Utf8ToCp1252(std::string_view s);

// A Windows-style cp1252 path as a file-system path: '\' becomes '/', and the
// text becomes UTF-8.
std::string ToSystemPath(const AnsiString& path);
// The reverse: a UTF-8 file-system path as a cp1252 text ('/' kept).
AnsiString FromSystemPath(std::string_view path);
