// The HTTP client's reply reader over one end of a socket pair holding the
// input: headers with their limits, then the body as a form reply, a HEAD
// or a GET into a small buffer.
//
// Input: one mode byte, then the bytes the peer sends (at most 128 KiB).
#include "update/HTTP.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzUtil.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 128 * 1024 + 1) return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int buf = 512 * 1024;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += size_t(n);
    }
    shutdown(sv[1], SHUT_WR);

    {
        CHTTP http;  // no host: a reconnect fails at once, nothing leaves the machine
        http.IoTimeoutMs = 1000;
        http.AttachSocket(wsock::SOCKET(sv[0]));
        switch (mode % 3) {
        case 0: {
            bool ok = http.FinishResponse(true, true);
            uint32_t got = http.Response.Body.GetSize();
            // The body is what was announced, never more than the cap.
            Check(got <= uint32_t(CHTTP::kMaxReplyBody));
            Check(!ok || http.Response.Status == 200);
            if (got) Check(got == uint32_t(http.Response.ContentLength));
            break;
        }
        case 1: {
            bool ok = http.ReadHeaders();
            Check(!ok || http.Response.Status == 200);
            Check(http.Response.ContentLength >= 0);
            break;
        }
        default: {
            std::vector<char> out(1000);
            int32_t length = 0;
            http.GetToBuffer("/f", out.data(), int32_t(out.size()), &length, nullptr, nullptr);
            Check(length >= 0);
            break;
        }
        }
    }
    close(sv[1]);
    return 0;
}
