// The Windows Sockets 1.1 calls the update client makes, on POSIX sockets.
//
// The calls keep their Windows names, values and error numbers but live in
// the namespace wsock, since several names (socket, connect, send, recv,
// inet_addr...) are also those of the C library. Differences that matter on
// this platform:
// - names are resolved with getaddrinfo (IPv4 only, as the 1.1 calls are);
// - send never raises SIGPIPE (MSG_NOSIGNAL);
// - SO_SNDTIMEO also bounds connect (as it does on Linux); a time-out fails
//   with WSAETIMEDOUT;
// - every errno is mapped to its Windows error number (WSAGetLastError).
// The system's own socket headers define some of these names as macros: a
// source file uses either them or this header.
#pragma once

#include <cstdint>

#include "platform/win/Windows.h"

namespace wsock {

using SOCKET = uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;
constexpr uint32_t INADDR_ANY = 0;
constexpr uint32_t INADDR_LOOPBACK = 0x7F000001u;  // host order

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_SNDTIMEO = 0x1005;  // DWORD milliseconds, 0 = none
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Error numbers (WSAGetLastError).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

struct IN_ADDR {
    uint32_t s_addr;  // network order
};

struct SOCKADDR_IN {
    int16_t sin_family;
    uint16_t sin_port;  // network order
    IN_ADDR sin_addr;
    char sin_zero[8];
};

struct HOSTENT {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;  // IN_ADDR values, null-terminated list
};

// Counted per process; the sockets need no set-up here. Answers 0.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);
// The Windows number of a POSIX errno.
int ErrnoToWsaError(int err);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
// Ends the connection in one or both directions; a call blocked on the
// socket in another thread returns at once.
int shutdown(SOCKET s, int how);
int connect(SOCKET s, const SOCKADDR_IN* name, int namelen);
// level SOL_SOCKET with SO_SNDTIMEO / SO_RCVTIMEO (a DWORD of milliseconds).
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Bytes sent (all of them unless the time-out struck after a part), or
// SOCKET_ERROR.
int send(SOCKET s, const char* buf, int len, int flags);
// Bytes received, 0 at the peer's end of stream, or SOCKET_ERROR.
int recv(SOCKET s, char* buf, int len, int flags);

// A dotted IPv4 address in network order; INADDR_NONE when the text is not
// one.
uint32_t inet_addr(const char* cp);
// The IPv4 addresses of a name; null (WSAGetLastError says why) when none.
// The answer belongs to the calling thread until its next call.
HOSTENT* gethostbyname(const char* name);

uint16_t htons(uint16_t v);
uint16_t ntohs(uint16_t v);
uint32_t htonl(uint32_t v);
uint32_t ntohl(uint32_t v);

} // namespace wsock
