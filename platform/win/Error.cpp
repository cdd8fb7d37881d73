/*
 * Keeps one last-error code per thread and turns codes into cp1252 text through the C library's
 * errno messages.
 */
#include <cstring>

#include "platform/vcl/Cp1252.h"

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
    // The system's texts come in UTF-8 (or plain ASCII); ours are cp1252.
    AnsiString text = Utf8ToCp1252(msg);
    msg = text.c_str();
    size_t n = text.str().size();
    // Long text is cut to leave room for the terminator: with size 8, seven bytes are copied and 7
    // is returned.
    if (n >= size) n = size - 1;
    std::memcpy(buf, msg, n);
    buf[n] = '\0';
    return static_cast<DWORD>(n);
}
