#include <cstring>

#include "platform/win/Windows.h"

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

DWORD FormatMessage(DWORD /*flags*/, const void* /*source*/, DWORD messageId, DWORD /*languageId*/, char* buf,
                    DWORD size, void* /*arguments*/)
{
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (messageId == 0) return 0;
    char tmp[512];
    const char* msg = strerror_r(static_cast<int>(messageId), tmp, sizeof tmp);
    if (!msg || !*msg) return 0;
    size_t n = std::strlen(msg);
    if (n >= size) n = size - 1;
    std::memcpy(buf, msg, n);
    buf[n] = '\0';
    return static_cast<DWORD>(n);
}
