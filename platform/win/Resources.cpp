/*
 * Answers resource requests from the table linked into the program. An HRSRC is a pointer to a
 * table record, and LoadResource passes that same pointer on as an HGLOBAL, so LockResource can
 * hand out the embedded bytes without a copy and FreeResource has nothing to release.
 */
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <string>

#include "platform/win/ResourceTable.h"
#include "platform/win/Windows.h"

namespace {
// The lookup text of a name or type: upper case, "#n" for a number.
std::string key(const char* s)
{
    // Tested before s is read as text: MAKEINTRESOURCE(5) is the bare pointer value 5 and gives
    // "#5".
    if (IS_INTRESOURCE(s)) {
        // Appended, not "#" + text: GCC 12 at -O3 warns falsely of overlap there.
        std::string k = "#";
        k += std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
        return k;
    }
    std::string k(s);
    // A byte above 127 may be negative as a char, a value toupper must not be given.
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

HRSRC find(HMODULE module, const char* name, const char* type)
{
    if ((module && module != HInstance) || !name || !type) {
        SetLastError(ENOENT);
        return nullptr;
    }
    std::string n = key(name), t = key(type);
    for (size_t i = 0; i < tellurion_resource_count; ++i) {
        const ResourceRecord& r = tellurion_resource_table[i];
        if (t == r.type && n == r.name) {
            SetLastError(0);
            return &r;
        }
    }
    SetLastError(ENOENT);
    return nullptr;
}
} // namespace

HRSRC FindResource(HMODULE module, const char* name, const char* type) { return find(module, name, type); }

HRSRC FindResourceEx(HMODULE module, const char* type, const char* name, WORD)
{
    // One table for every language.
    return find(module, name, type);
}

HGLOBAL LoadResource(HMODULE, HRSRC res) { return const_cast<ResourceRecord*>(res); }

void* LockResource(HGLOBAL data)
{
    if (!data) return nullptr;
    return const_cast<unsigned char*>(static_cast<const ResourceRecord*>(data)->data);
}

DWORD SizeofResource(HMODULE, HRSRC res) { return res ? static_cast<DWORD>(*res->size) : 0; }

BOOL FreeResource(HGLOBAL) { return FALSE; }
