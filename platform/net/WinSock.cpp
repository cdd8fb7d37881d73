// The system's socket headers define several of the Windows names as
// macros: their values are taken here, then the macros are dropped before
// the Windows declarations are read.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {
// PF_INET and AF_INET have the same value on Linux, so this one constant serves as protocol family
// and as address family below.
constexpr int kPfInet = PF_INET;
constexpr int kSockStream = SOCK_STREAM;
// The system's number differs from the Windows one (0xFFFF in the header), so the system calls
// below must get these k constants, not the names in wsock.
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSoSndTimeo = SO_SNDTIMEO;
constexpr int kSoRcvTimeo = SO_RCVTIMEO;
constexpr int kSoError = SO_ERROR;
} // namespace

#undef AF_INET
#undef SOCK_STREAM
#undef SOL_SOCKET
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef INADDR_NONE
#undef INADDR_ANY
#undef INADDR_LOOPBACK
#undef IPPROTO_TCP
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#include "platform/net/WinSock.h"

namespace wsock {

namespace {

// One value per thread, as WSAGetLastError promises. Calls that succeed leave it as it was, so it
// means something only after a failure.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

// Records the error and returns SOCKET_ERROR, so that a caller can fail in one statement. socket()
// drops that result because its own failure value is INVALID_SOCKET.
int Fail(int err)
{
    t_lastError = ErrnoToWsaError(err);
    return SOCKET_ERROR;
}

// SOCKET is as wide as a pointer but a descriptor is an int. Without the upper bound the casts to
// int below could cut a large value down to some other open descriptor, as 0x100000003 to 3.
bool ValidFd(SOCKET s) { return s != INVALID_SOCKET && s <= SOCKET(INT32_MAX); }

} // namespace

int ErrnoToWsaError(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // A blocking socket whose send or receive time-out runs out reports EAGAIN, so it counts as a
    // time-out here. EWOULDBLOCK is the same number on Linux and needs no case.
    case EAGAIN:
    case ETIMEDOUT: return WSAETIMEDOUT;
    case EINPROGRESS: return WSAETIMEDOUT;  // a blocking connect that ran out of time
    case EALREADY: return WSAEINPROGRESS;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAESHUTDOWN;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

int WSAStartup(WORD version, WSADATA* data)
{
    ++g_startups;
    if (data) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = version;
        data->wHighVersion = 0x0202;
        std::strcpy(data->szDescription, "POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 0x7FFF;
    }
    return 0;
}

int WSACleanup()
{
    // fetch_sub answers the count before the subtraction. With no start-up outstanding that is 0,
    // the count drops to -1, and the increment below puts it back before the call fails.
    if (g_startups.fetch_sub(1) <= 0) {
        ++g_startups;
        t_lastError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

SOCKET socket(int af, int type, int protocol)
{
    // AF_INET, SOCK_STREAM and IPPROTO_TCP are the wsock constants here; the system's values go
    // into the call below.
    if (af != AF_INET || type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        t_lastError = af != AF_INET ? WSAEAFNOSUPPORT : WSAEPROTONOSUPPORT;
        return INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
    int fd = ::socket(kPfInet, kSockStream | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return INVALID_SOCKET;
    }
    return SOCKET(fd);
}

int closesocket(SOCKET s)
{
    if (!ValidFd(s)) return Fail(EBADF);
    // Linux has released the descriptor even when close reports EINTR. That counts as success,
    // since a second close could hit a descriptor opened meanwhile by another thread.
    if (::close(int(s)) != 0 && errno != EINTR) return Fail(errno);
    return 0;
}

int shutdown(SOCKET s, int how)
{
    if (!ValidFd(s)) return Fail(EBADF);
    // Any value other than SD_RECEIVE and SD_SEND ends both directions.
    int h = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(int(s), h) != 0) return Fail(errno);
    return 0;
}

int connect(SOCKET s, const SOCKADDR_IN* name, int namelen)
{
    if (!ValidFd(s)) return Fail(EBADF);
    if (!name || namelen < int(sizeof(SOCKADDR_IN))) return Fail(EFAULT);
    if (name->sin_family != AF_INET) return Fail(EAFNOSUPPORT);
    sockaddr_in a{};
    a.sin_family = kPfInet;
    // Port and address are in network order on both sides, so they are copied without a swap.
    a.sin_port = name->sin_port;
    a.sin_addr.s_addr = name->sin_addr.s_addr;
    if (::connect(int(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
    int err = errno;
    if (err == EINTR) {
        // The connection goes on in the background: wait for its outcome.
        pollfd p{int(s), POLLOUT, 0};
        timeval tv{};
        socklen_t tl = sizeof tv;
        // A negative time makes poll wait without limit, which matches a socket with no send
        // time-out.
        int ms = -1;
        // The send time-out bounds connect, so it bounds this wait too: 2 s and 500000 us give
        // 2500 ms. The wait starts afresh, without deducting the time spent before the signal.
        if (::getsockopt(int(s), kSolSocket, kSoSndTimeo, &tv, &tl) == 0 && (tv.tv_sec || tv.tv_usec))
            ms = int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return Fail(ETIMEDOUT);
        // A writable socket only says that the attempt is over. SO_ERROR holds its outcome: 0 when
        // connected, otherwise the errno to report.
        int soErr = 0;
        socklen_t sl = sizeof soErr;
        ::getsockopt(int(s), kSolSocket, kSoError, &soErr, &sl);
        if (soErr == 0) return 0;
        err = soErr;
    }
    return Fail(err);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    if (!ValidFd(s)) return Fail(EBADF);
    if (level != SOL_SOCKET || (optname != SO_SNDTIMEO && optname != SO_RCVTIMEO)) return Fail(ENOPROTOOPT);
    if (!optval || optlen < int(sizeof(DWORD))) return Fail(EFAULT);
    DWORD ms;
    // Copied bytewise because optval need not be aligned for a DWORD.
    std::memcpy(&ms, optval, sizeof ms);
    timeval tv{};
    // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us. 0
    // gives a zero timeval, which means no time-out.
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    int name = optname == SO_SNDTIMEO ? kSoSndTimeo : kSoRcvTimeo;
    if (::setsockopt(int(s), kSolSocket, name, &tv, sizeof tv) != 0) return Fail(errno);
    return 0;
}

int send(SOCKET s, const char* buf, int len, int flags)
{
    if (!ValidFd(s)) return Fail(EBADF);
    if (len < 0 || (len > 0 && !buf)) return Fail(EFAULT);
    int sent = 0;
    // The system may take only part of the data, so the loop goes on with the rest. A len of 0
    // returns 0 without a system call.
    while (sent < len) {
        ssize_t n = ::send(int(s), buf + sent, size_t(len - sent), flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A part went before the time-out: report what went.
            if (sent > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return sent;
            return Fail(errno);
        }
        sent += int(n);
    }
    return sent;
}

int recv(SOCKET s, char* buf, int len, int flags)
{
    if (!ValidFd(s)) return Fail(EBADF);
    if (len < 0 || (len > 0 && !buf)) return Fail(EFAULT);
    for (;;) {
        // One successful receive ends the call, so fewer than len bytes may come back; a caller
        // that needs an exact amount must loop.
        ssize_t n = ::recv(int(s), buf, size_t(len), flags);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        return Fail(errno);
    }
}

uint32_t inet_addr(const char* cp)
{
    if (!cp) return INADDR_NONE;
    in_addr a{};
    // inet_pton takes only the full four-part decimal form, so shortened addresses such as 10.1
    // are refused.
    if (::inet_pton(kPfInet, cp, &a) != 1) return INADDR_NONE;
    return a.s_addr;
}

HOSTENT* gethostbyname(const char* name)
{
    // The answer points into these per-thread objects, so they must outlive the call, and the next
    // successful lookup on the thread overwrites them.
    thread_local HOSTENT host;
    thread_local std::string hostName;
    thread_local std::vector<IN_ADDR> addrs;
    thread_local std::vector<char*> addrList;
    thread_local char* noAliases[1] = {nullptr};
    if (!name || !*name) {
        t_lastError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = kPfInet;
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = kSockStream;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        t_lastError = rc == EAI_AGAIN ? WSATRY_AGAIN : rc == EAI_NODATA ? WSANO_DATA : WSAHOST_NOT_FOUND;
        if (res) ::freeaddrinfo(res);
        return nullptr;
    }
    addrs.clear();
    for (addrinfo* p = res; p && addrs.size() < 32; p = p->ai_next) {
        if (p->ai_family != kPfInet || !p->ai_addr) continue;
        IN_ADDR a;
        a.s_addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
        addrs.push_back(a);
    }
    ::freeaddrinfo(res);
    if (addrs.empty()) {
        t_lastError = WSANO_DATA;
        return nullptr;
    }
    hostName = name;
    addrList.clear();
    // Pointers are taken only now that addrs is complete, because a push_back could move its block
    // and leave them dangling.
    for (IN_ADDR& a : addrs) addrList.push_back(reinterpret_cast<char*>(&a));
    addrList.push_back(nullptr);
    host.h_name = hostName.data();
    host.h_aliases = noAliases;
    host.h_addrtype = AF_INET;
    host.h_length = 4;
    host.h_addr_list = addrList.data();
    return &host;
}

// (The C library's names are macros here.)
uint16_t(htons)(uint16_t v) { return __builtin_bswap16(v); }
// A swap undoes itself, so both directions share one body. It is unconditional and thus relies on
// a little-endian host: port 80 (0x0050) becomes 0x5000.
uint16_t(ntohs)(uint16_t v) { return __builtin_bswap16(v); }
uint32_t(htonl)(uint32_t v) { return __builtin_bswap32(v); }
uint32_t(ntohl)(uint32_t v) { return __builtin_bswap32(v); }

} // namespace wsock
