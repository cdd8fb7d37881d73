/*
 * Holds the process-wide message hook, recognises header signatures and moves little-endian
 * integers of a chosen byte count to and from header bytes.
 */
#include "formats/MonFile.h"

#include <atomic>
#include <cerrno>

#include "foundation/Strings.h"
#include "platform/win/Windows.h"

namespace {
std::atomic<MonMessageHook> g_hook{nullptr};
}

bool IsMonGridSignature(uint8_t b0, uint8_t b1)
{
    return (b0 == 0xB8 && b1 == 0x43) || (b0 == 0xB9 && b1 == 0x45);
}

bool IsMonChainSignature(uint8_t b0, uint8_t b1)
{
    return IsMonGridSignature(b0, b1) || (b0 == 0xBA && b1 == 0x46);
}

void SetMonMessageHook(MonMessageHook hook)
{
    g_hook.store(hook);
}

void ShowMonMessage(const AnsiString& text)
{
    if (MonMessageHook hook = g_hook.load())
        hook(text, "ERROR");
}

void RefreshMonErrorText()
{
    // Read first, since a later call may change errno.
    const int e = errno;
    SetLastError(DWORD(e != 0 ? e : EIO));
    GetLastErrorText();
}

void PutMonLE(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetMonLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    // Runs from the highest byte down, so bytes 34 12 (hex) give 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
