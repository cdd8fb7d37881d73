/*
 * Wraps a platform string list with range checks and a reading cursor, formats and parses text,
 * and keeps one error text for the whole process. Loading and saving pass the path through
 * CheckFileName, which may rewrite it or leave the reason for a refusal as the error text. The
 * functions that touch that text hold g_error_mutex and hand out copies, so a thread cannot see it
 * half written by another.
 */
#include "foundation/Strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/Files.h"
#include "platform/vcl/CLocale.h"
#include "platform/win/Windows.h"

AnsiString& FormatStr(AnsiString& out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The whole result is built before out is assigned, so an argument may point into out itself,
    // as in FormatStr(s, "%s!", CStr(s)).
    out = AnsiString(VFormatC(format, ap));
    va_end(ap);
    return out;
}

namespace {
// Writes *out only on success. With "%X", the text "1Fh" gives 31, as the conversion stops at the
// h.
bool parseOne(const char* text, const char* conv, unsigned* out)
{
    if (!text || !*text || !out) return false;
    CLocaleScope c;
    unsigned v = 0;
    if (std::sscanf(text, conv, &v) != 1) return false;
    *out = v;
    return true;
}
} // namespace

bool ParseUInt(const char* text, unsigned* out) { return parseOne(text, "%u", out); }
bool ParseHex(const char* text, unsigned* out) { return parseOne(text, "%X", out); }

// ---- CStringList ----

CStringList::CStringList() : list_(std::make_unique<TStringList>()) {}

CStringList::CStringList(const CStringList& o) : CStringList() { Assign(o); }

CStringList::~CStringList() = default;

void CStringList::Add(AnsiString line)
{
    try {
        list_->Add(line);
    } catch (...) {
    }
}

AnsiString CStringList::GetAt(int i) const
{
    if (i < 0 || i >= list_->Count()) return AnsiString();
    return list_->Get(i);
}

int CStringList::GetCount() const { return list_->Count(); }

void CStringList::Delete(int i)
{
    if (i >= 0 && i < list_->Count()) list_->Delete(i);
}

void CStringList::Clear()
{
    list_->Clear();
    line_index_ = 0;
}

AnsiString CStringList::GetText() const { return list_->GetText(); }

void CStringList::SetText(const AnsiString& text)
{
    list_->Clear();
    const std::string& s = text.str();
    const size_t n = s.size();
    size_t i = 0;
    // Each pass takes one line and its separator: "a\r\n\nb" gives "a", an empty line and "b". The
    // cursor is left where it was, unlike in Clear.
    while (i < n) {
        size_t j = i;
        while (j < n && s[j] != '\r' && s[j] != '\n') ++j;
        Add(AnsiString(s.substr(i, j - i)));
        if (j < n && s[j] == '\r') {
            ++j;
            if (j < n && s[j] == '\n') ++j;
        } else if (j < n) {
            ++j;
        }
        i = j;
    }
}

void CStringList::Assign(const CStringList& other)
{
    if (&other == this) return;
    try {
        list_->Assign(*other.list_);
    } catch (...) {
    }
    line_index_ = other.line_index_;
}

bool CStringList::LoadFromFile(AnsiString path)
{
    line_index_ = 0;
    // path is this function's own copy, so the caller's name keeps its "#" when the check expands
    // it.
    if (!CheckFileName(path)) return false;
    try {
        list_->LoadFromFile(path);
        return true;
    } catch (...) {
        return false;
    }
}

bool CStringList::SaveToFile(AnsiString path) const
{
    if (!CheckFileName(path)) return false;
    try {
        list_->SaveToFile(path);
        return true;
    } catch (...) {
        return false;
    }
}

bool CStringList::ReadLine(AnsiString& line)
{
    if (line_index_ < 0 || line_index_ >= list_->Count()) return false;
    line = list_->Get(line_index_++);
    return true;
}

// ---- last-error text ----

namespace {
constexpr size_t kErrorTextSize = 512;
std::mutex g_error_mutex;
char g_error_text[kErrorTextSize];

// The caller must hold g_error_mutex, which is not recursive and so cannot be taken again here. A
// text of 600 characters keeps its first 511, with the terminator at index 511.
void storeLocked(const char* s, size_t n)
{
    if (n > kErrorTextSize - 1) n = kErrorTextSize - 1;
    std::memcpy(g_error_text, s, n);
    g_error_text[n] = '\0';
}
} // namespace

void InitErrorText()
{
    std::lock_guard<std::mutex> g(g_error_mutex);
    g_error_text[0] = '\0';
}

void ExitErrorText()
{
    std::lock_guard<std::mutex> g(g_error_mutex);
    g_error_text[0] = '\0';
}

AnsiString GetLastErrorText()
{
    // Read first, before another call can change the code.
    DWORD code = GetLastError();
    char buf[kErrorTextSize];
    buf[0] = '\0';
    if (code != 0)
        FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    std::lock_guard<std::mutex> g(g_error_mutex);
    storeLocked(buf, std::strlen(buf));
    return AnsiString(g_error_text);
}

void SetErrorText(const AnsiString& text)
{
    std::lock_guard<std::mutex> g(g_error_mutex);
    storeLocked(text.c_str(), text.str().size());
}

AnsiString GetErrorText()
{
    std::lock_guard<std::mutex> g(g_error_mutex);
    return AnsiString(g_error_text);
}

bool CheckFileName(AnsiString& name)
{
    if (name.IsEmpty()) {
        SetErrorText("No se especific\363 el nombre del fichero");
        return false;
    }
    // Positions count from 1. For "#\a.txt", 7 characters long, SubString(2, 6) gives "\a.txt":
    // the separator is kept and joins the rest to the folder.
    if (name.Length() >= 2 && name[1] == '#' && (name[2] == '\\' || name[2] == '/'))
        name = GetProgramFolder() + name.SubString(2, name.Length() - 1);
    return true;
}
