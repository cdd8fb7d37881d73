/*
 * Turns program arguments into one block of bytes and back again. The sender makes the names
 * absolute, encodes them and declares HandoffLength; the receiver decodes against both that length
 * and the mapped size. Both directions keep the same limits on bytes and entries.
 */
#include "app/core/Handoff.h"

#include <algorithm>
#include <cstring>

AnsiString GetCommandLineText(const std::vector<AnsiString>& args)
{
    AnsiString text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text += " ";
        text += args[i];
    }
    return text;
}

std::vector<AnsiString> MakeAbsoluteNames(const std::vector<AnsiString>& args, const AnsiString& folder)
{
    std::vector<AnsiString> out;
    out.reserve(args.size());
    for (const AnsiString& a : args) {
        if (a.IsEmpty()) continue;
        const char first = a.c_str()[0];
        if (first == '/' || first == '\\' || folder.IsEmpty()) {
            out.push_back(a);
            continue;
        }
        AnsiString full = folder;
        // Folder is not empty here, because the test above already took that case, so the index is
        // valid.
        const char last = folder.c_str()[folder.Length() - 1];
        if (last != '/' && last != '\\') full += "/";
        full += a;
        out.push_back(full);
    }
    return out;
}

std::string EncodeHandoffBlock(const std::vector<AnsiString>& entries)
{
    std::string block;
    size_t count = 0;
    for (const AnsiString& e : entries) {
        if (e.IsEmpty()) continue;
        // Too many entries give up the whole block instead of cutting the list short.
        if (++count > kHandoffMaxEntries) return {};
        block.append(e.c_str(), size_t(e.Length()));
        block.push_back('\0');
        if (block.size() > kHandoffMaxBytes) return {};
    }
    return block;
}

std::vector<AnsiString> DecodeHandoffBlock(const void* data, uint64_t mapped, uint64_t declared)
{
    std::vector<AnsiString> out;
    if (!data) return out;
    const uint64_t limit = std::min({declared, mapped, kHandoffMaxBytes});
    const char* p = static_cast<const char*>(data);
    uint64_t pos = 0;
    while (pos < limit && out.size() < kHandoffMaxEntries) {
        const void* nul = std::memchr(p + pos, 0, size_t(limit - pos));
        // The declared length omits the last NUL: "a.gbd" takes 6 bytes but declares 5, so no NUL
        // is found and the entry ends at the limit.
        const uint64_t end = nul ? uint64_t(static_cast<const char*>(nul) - p) : limit;
        if (end == pos) break; // an empty entry ends the list
        out.push_back(AnsiString(p + pos, size_t(end - pos)));
        pos = end + 1;
    }
    return out;
}
