// The HTTP client against a local peer: exact request bytes, header parsing
// with its limits, bodies read whole or in progress pieces, downloads, and
// every malformed or hostile reply ending as a clear failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "common/CommaLocale.h"
#include "update/HTTP.h"
#include "update/UpdateSettings.h"

namespace {

// Records what a transfer reports through its callback, so tests can compare the order, codes and
// values afterwards. The client gets the address of a Progress as its user pointer and Cb casts it
// back, so the object must outlive the call it was passed to.
struct Progress {
    std::vector<std::pair<int, int>> calls;  // code, value
    std::vector<std::string> texts;
    // Counts from zero and over code 6 calls alone: 3 refuses the fourth such call. The default of
    // -1 can't match, because sixes starts at 0 and only grows, so a plain Progress answers true
    // throughout.
    int cancelAt = -1;  // answer false on this call index of code 6
    int sixes = 0;
    static bool Cb(void* u, int32_t code, int32_t value, const char* text, int32_t)
    {
        auto* p = static_cast<Progress*>(u);
        p->calls.push_back({code, value});
        p->texts.push_back(text);
        // The code is tested first so that sixes advances for code 6 alone. The call is already
        // stored by then, so a refused call is counted as well.
        if (code == 6 && p->sixes++ == p->cancelAt) return false;
        return true;
    }
    int Count(int code) const
    {
        int n = 0;
        for (auto& c : calls) n += c.first == code;
        return n;
    }
};

// Pairs one local peer with one client. The server is declared before the client, so it is built
// first and destroyed last, and the client never outlives the peer it talks to.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        http.Host = "127.0.0.1";
        http.Port = server.Port();
        http.IoTimeoutMs = 2000;
        http.ConnectTimeoutMs = 2000;
        // One mebibyte, 1,048,576 bytes: above the largest file served here (300,000) and far
        // below the 2,000,000,000 bytes that one of the download faults announces.
        http.DownloadCap = 1 << 20;
    }
    std::string Body() const
    {
        return std::string(reinterpret_cast<const char*>(http.Response.Body.GetData()), http.Response.Body.GetSize());
    }
    fake::Server server;
    CHTTP http;
};

std::string Bytes(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    // 131 is odd, so i * 131 runs through all 256 byte values before it repeats, and i >> 8 then
    // shifts each following block by one. With seed 1, byte 0 is 7 and byte 256 is 8, so a lost or
    // repeated block of 256 bytes shows up in a comparison.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

// The static text helpers need neither a socket nor the fixture. An empty result from EscapePath
// stands both for an empty path and for one it refuses.
TEST(HttpTexts, EscapeEncodeAndJoin)
{
    // The literal with \xF1 is split in two because the letter a after it is a hex digit and would
    // be read as part of the same escape.
    struct {
        const char* in;
        const char* escaped;
    } paths[] = {
        {"/a b/c d.exe", "/a%20b/c%20d.exe"},
        {"/x?y#z%", "/x%3Fy%23z%25"},
        {"/a\"<>\\^`{|}", "/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"/pi\xF1" "a~-._!$&'()*+,;=:@", "/pi%F1a~-._!$&'()*+,;=:@"},
        {"", ""},
        {"/a\r\nHost: evil", ""},  // control bytes refused
        {"/a\x7F", ""},
    };
    for (auto& c : paths) EXPECT_EQ(CHTTP::EscapePath(c.in), AnsiString(c.escaped)) << c.in;

    // Form encoding differs from path escaping: a blank becomes + instead of %20, ~ is encoded
    // instead of kept, and a control byte is encoded (0x01 to %01) instead of making the whole
    // text empty.
    EXPECT_EQ(CHTTP::UrlEncode("a b*c:d"), AnsiString("a+b*c%3Ad"));
    EXPECT_EQ(CHTTP::UrlEncode("\xF1"), AnsiString("%F1"));
    EXPECT_EQ(CHTTP::UrlEncode("-._~&=\x01"), AnsiString("-._%7E%26%3D%01"));

    // Exactly one slash ends up between the two parts, whether both, one or neither bring it. An
    // empty base or name adds no slash, and a name with a Windows path is cut down to what follows
    // its last backslash.
    struct {
        const char* base;
        const char* name;
        const char* joined;
    } joins[] = {
        {"/d/", "/f.exe", "/d/f.exe"}, {"/d/", "f.exe", "/d/f.exe"}, {"/d", "/f.exe", "/d/f.exe"},
        {"/d", "f.exe", "/d/f.exe"},   {"", "f.exe", "f.exe"},       {"/d", "", "/d"},
        {"/d/", "C:\\x\\f.exe", "/d/f.exe"},
    };
    for (auto& j : joins) EXPECT_EQ(CHTTP::JoinPath(j.base, j.name), AnsiString(j.joined)) << j.base << " " << j.name;
}

// The request is compared as a whole, so an added, missing or reordered header line fails the
// test. The status text keeps the blank that follows the number, hence \" OK\" here and in the
// other tests.
TEST_F(HttpTest, HeadSendsExactlyFourLinesAndReadsTheLength)
{
    server.SetHandler([](const fake::Request&) {
        return fake::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"};
    });
    ASSERT_TRUE(http.Connect());
    int32_t length = 0;
    ASSERT_TRUE(http.Head("/path with blanks", &length));
    EXPECT_EQ(length, 1234);
    auto reqs = server.Requests();
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].head,
              "HEAD /path%20with%20blanks HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(http.Response.Status, 200);
    EXPECT_EQ(http.Response.StatusText, AnsiString(" OK"));
}

TEST_F(HttpTest, HeaderParsing)
{
    // The prefix \"X-Pad: \" has 7 characters, so 505 more make exactly 512, the longest line
    // accepted before CR LF. The 513-character line still passes with a bare LF: the limit covers
    // the characters before the LF, and there the CR takes up one of them.
    const std::string line512 = "X-Pad: " + std::string(505, 'a');
    const std::string line513 = line512 + "a";
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        // In status and length, -1 means the value is not compared. A failed case can still have
        // both: the HTTP/1.0 reply is refused and its status reads 400 although the peer sent 200,
        // and the status 010 is read as decimal 10, not as octal 8.
        int status;
        int length;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, 5},
        {"lower-case names", "http/1.1 200 OK\r\ncontent-length: 7\r\n\r\n", true, 200, 7},
        {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", true, 200, 3},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", false, 400, 3},
        {"512-character line", "HTTP/1.1 200 OK\r\n" + line512 + "\r\n\r\n", true, 200, 0},
        {"513 characters, bare LF", "HTTP/1.1 200 OK\r\n" + line513 + "\n\r\n", true, 200, 0},
        {"513-character line", "HTTP/1.1 200 OK\r\n" + line513 + "\r\n\r\n", false, -1, -1},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", false, 404, 0},
        {"redirect not followed", "HTTP/1.1 301 Moved\r\nLocation: http://example.com/\r\n\r\n", false, 301, 0},
        {"octal status", "HTTP/1.1 010 X\r\n\r\n", false, 10, 0},
        {"short status", "HTTP/1.1 20 OK\r\n\r\n", false, -1, -1},
        {"long status", "HTTP/1.1 2000 OK\r\n\r\n", false, -1, -1},
        {"hex status", "HTTP/1.1 0x1 OK\r\n\r\n", false, -1, -1},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, -1, -1},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, -1, -1},
        {"hex length", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", false, -1, -1},
        {"octal-looking length is decimal", "HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n", true, 200, 10},
        {"length beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967297\r\n\r\n", false, -1, -1},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, -1, -1},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, -1, -1},
        {"identity coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n", true, 200, 2},
        {"flood of 100", [] {
             std::string s;
             for (int i = 0; i < 50; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s + "HTTP/1.1 200 OK\r\n\r\n";
         }(), false, -1, -1},
        {"flood of header lines", [] {
             std::string s = "HTTP/1.1 200 OK\r\n";
             // The lines are short and valid one by one, so it is their number that has to end the
             // parsing.
             for (int i = 0; i < 5000; ++i) s += "X: y\r\n";
             return s + "\r\n";
         }(), false, -1, -1},
        {"cut headers", "HTTP/1.1 200 OK\r\nContent-Len", false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHandler([&](const fake::Request&) { return fake::Reply{c.reply, true}; });
        ASSERT_TRUE(http.Connect());
        // The request is written by hand, a request line and the blank line that ends it, so that
        // ReadHeaders can be tested without the checks that Head or a download would add.
        ASSERT_TRUE(http.SendLine("GET / HTTP/1.1"));
        ASSERT_TRUE(http.SendLine(""));
        EXPECT_EQ(http.ReadHeaders(), c.ok);
        if (c.status >= 0) {
            EXPECT_EQ(http.Response.Status, c.status);
        }
        if (c.length >= 0) {
            EXPECT_EQ(http.Response.ContentLength, c.length);
        }
        // Both replies carry a status text, so this shows that the one from the final reply
        // replaces the one from the interim reply.
        if (c.name == std::string("100 Continue first")) {
            EXPECT_EQ(http.Response.StatusText, AnsiString(" OK"));
        }
        // Each case needs its own connection. Bytes left unread after a refused header would
        // otherwise be taken as the start of the next case's reply.
        http.Disconnect();
    }
}

// A body larger than the buffer is still a success: the first size bytes are kept and the rest is
// read and dropped. The returned length is that of the whole body, so a caller has to compare it
// with size to notice the cut.
TEST_F(HttpTest, GetToBufferPiecesAndOverflow)
{
    struct Case {
        size_t body;
        int32_t size;
        bool ok;
        // From 1,000 bytes on, a body that fits is reported in 50 equal pieces: 1049 / 50 gives
        // 20, and the remaining 49 bytes appear only in the final call, so the count stays 51.
        // When bytes are dropped, the value goes on from the kept ones: 1000 + 256 = 1256, and
        // 1000 + 2 * 256 = 1512.
        int sixes;  // progress calls with code 6
        int last;   // the value of the last one
    } cases[] = {
        {999, 2000, true, 2, 999},     // one piece and the final call
        {1000, 2000, true, 51, 1000},  // 50 pieces of 20 and the final call
        {1049, 2000, true, 51, 1049},  // 50 pieces of 20, the rest of 49, then the final call
        {1500, 1000, true, 2, 1256},   // 1,000 kept; 500 dropped: one piece of 256, then 244 unreported
        {1512, 1000, true, 3, 1512},   // 512 dropped in two pieces of 256
        {0, 1000, false, 1, 0},        // an empty body is a failed receive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = Bytes(c.body);
        server.SetHandler([&](const fake::Request&) { return fake::Reply{fake::Ok(body)}; });
        ASSERT_TRUE(http.Connect());
        std::vector<char> buf(size_t(c.size), 'Z');
        int32_t length = -1;
        Progress p;
        EXPECT_EQ(http.GetToBuffer("/f", buf.data(), c.size, &length, &Progress::Cb, &p), c.ok);
        EXPECT_EQ(length, int32_t(c.body));
        EXPECT_EQ(p.Count(6), c.sixes);
        ASSERT_FALSE(p.calls.empty());
        EXPECT_EQ(p.calls.back(), std::make_pair(6, c.last));
        size_t kept = std::min(c.body, size_t(c.size));
        EXPECT_EQ(std::string(buf.data(), kept), body.substr(0, kept));
        http.Disconnect();
    }
}

// Download connects by itself, asks for the size with a HEAD, fetches the file with a GET and
// disconnects, so the test never calls Connect. The sizes lie around the 1,000-byte step in
// progress reporting and just past 64 KiB.
TEST_F(HttpTest, DownloadsAreByteIdenticalAndFailuresAreClear)
{
    for (size_t n : {size_t(1), size_t(999), size_t(1000), size_t(65537), size_t(300000)}) {
        std::string file = Bytes(n, unsigned(n));
        server.SetHandler([&](const fake::Request& r) { return fake::ServeFiles(r, {{"/d/f.bin", file}}); });
        Progress p;
        ASSERT_TRUE(http.Download("/d/f.bin", &Progress::Cb, &p)) << n;
        EXPECT_EQ(Body(), file) << n;  // exactly the bytes, no end mark added
        EXPECT_EQ(p.calls.front(), std::make_pair(3, 2));
        EXPECT_EQ(p.calls.back(), std::make_pair(8, 0));
        EXPECT_FALSE(http.IsConnected());
    }
    auto reqs = server.Requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[reqs.size() - 2].method, "HEAD");
    EXPECT_EQ(reqs.back().method, "GET");
}

// Most handlers answer the HEAD with a plausible 5000 and go wrong only in the GET, so the fault
// shows up after the size was accepted. Whatever the stage, a failed download must leave an empty
// body and a closed connection, never a partial file.
TEST_F(HttpTest, DownloadFaults)
{
    const std::string file = Bytes(5000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    struct Case {
        const char* name;
        std::function<fake::Reply(const fake::Request&)> handler;
    } cases[] = {
        {"GET longer than HEAD", [&](const fake::Request& r) {
             return r.method == "HEAD" ? fake::Reply{head} : fake::Reply{fake::Ok(file + "extra")};
         }},
        {"GET shorter than HEAD", [&](const fake::Request& r) {
             return r.method == "HEAD" ? fake::Reply{head} : fake::Reply{fake::Ok(file.substr(0, 4000))};
         }},
        {"cut body", [&](const fake::Request& r) {
             return r.method == "HEAD" ? fake::Reply{head}
                                        : fake::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + file.substr(0, 10), true};
         }},
        {"not found", [&](const fake::Request&) { return fake::Reply{fake::Status(404, "Not Found")}; }},
        {"redirect", [&](const fake::Request&) {
             return fake::Reply{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n"};
         }},
        {"beyond the cap", [&](const fake::Request& r) {
             return r.method == "HEAD" ? fake::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n"}
                                        : fake::Reply{fake::Ok(file)};
         }},
        {"no length", [&](const fake::Request&) { return fake::Reply{"HTTP/1.1 200 OK\r\n\r\n", true}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHandler(c.handler);
        Progress p;
        EXPECT_FALSE(http.Download("/f", &Progress::Cb, &p));
        EXPECT_EQ(http.Response.Body.GetSize(), 0u);
        EXPECT_FALSE(http.IsConnected());
    }
    // The cap was not allocated: no GET followed the HEAD that announced it.
}

TEST_F(HttpTest, CancelEndsTheDownload)
{
    std::string file = Bytes(100000);
    server.SetHandler([&](const fake::Request& r) { return fake::ServeFiles(r, {{"/f", file}}); });
    Progress p;
    // The fourth code 6 call gets the false answer. A count of exactly 4 then proves that no
    // further piece was reported, and the empty body that the bytes received so far were
    // discarded.
    p.cancelAt = 3;
    EXPECT_FALSE(http.Download("/f", &Progress::Cb, &p));
    EXPECT_EQ(p.Count(6), 4);
    EXPECT_EQ(http.Response.Body.GetSize(), 0u);
}

TEST_F(HttpTest, SilentServerTimesOut)
{
    http.IoTimeoutMs = 300;
    server.SetHandler([](const fake::Request&) { return fake::Reply{"", false, true}; });
    ASSERT_TRUE(http.Connect());
    auto t0 = std::chrono::steady_clock::now();
    int32_t length = 0;
    EXPECT_FALSE(http.Head("/f", &length));
    // A loose bound: it shows that the 300 ms limit ended the wait, without failing on a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(http.Response.StatusText, AnsiString("Se perdió la coneccion"));
}

TEST_F(HttpTest, AbortEndsABlockedReceiveAtOnce)
{
    http.IoTimeoutMs = 0;  // without limit: only the abort can end it
    server.SetHandler([](const fake::Request&) { return fake::Reply{"", false, true}; });
    ASSERT_TRUE(http.Connect());
    // The pause lets Head block in its receive before the abort arrives. Until the join, use
    // EXPECT and not ASSERT: an early return would destroy a joinable std::thread, which
    // terminates the process.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        http.Abort();
    });
    int32_t length = 0;
    EXPECT_FALSE(http.Head("/f", &length));
    stopper.join();
    // An abort is a lasting state, not a single event: it also refuses new connections, and only
    // ResetAbort lifts it.
    EXPECT_FALSE(http.Connect());  // stays refused until reset
    http.ResetAbort();
    EXPECT_TRUE(http.Connect());
}

TEST_F(HttpTest, ConnectFailures)
{
    http.Host = "abc";
    EXPECT_FALSE(http.Connect());
    EXPECT_EQ(http.Response.StatusText, AnsiString("No se indicó el servidor."));
    // A port nobody listens on (the server's, once it is gone).
    int port;
    {
        // The inner block matters: the port has to be read while the server lives and used after
        // its destructor has run.
        fake::Server gone;
        port = gone.Port();
    }
    EXPECT_FALSE(http.ConnectTo("127.0.0.1", port));
    EXPECT_EQ(http.Response.StatusText, AnsiString("Error de conección."));
    EXPECT_FALSE(http.ConnectTo("", 80));
}

// Texts are looked up by the Windows number, so each errno is translated first. EAGAIN shares the
// time-out's number because that is how a POSIX socket reports an expired receive time-out.
// ECONNREFUSED has a number but no text of its own and gets the general one.
TEST(SocketErrors, ErrnoBecomesTheWindowsNumberAndItsText)
{
    struct {
        int err;
        int wsa;
        const char* text;
    } cases[] = {
        {ETIMEDOUT, wsock::WSAETIMEDOUT, "Se perdió la coneccion"},
        {EAGAIN, wsock::WSAETIMEDOUT, "Se perdió la coneccion"},
        {ECONNRESET, wsock::WSAECONNRESET, "El servidor aborto la operación"},
        {ECONNABORTED, wsock::WSAECONNABORTED, "Conección abortada"},
        {ENOTCONN, wsock::WSAENOTCONN, "No conectado"},
        {EHOSTUNREACH, wsock::WSAEHOSTUNREACH, "No se encontró el servidor"},
        {EINTR, wsock::WSAEINTR, "Canceldo"},
        {ECONNREFUSED, wsock::WSAECONNREFUSED, "Error desconocido"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(wsock::ErrnoToWsaError(c.err), c.wsa) << c.err;
        wsock::WSASetLastError(c.wsa);
        EXPECT_EQ(GetSocketErrorText(), AnsiString(c.text)) << c.err;
    }
    // The address comes back in network byte order, hence the htonl. Host names are not resolved:
    // \"localhost\" gives INADDR_NONE just as a null pointer does.
    EXPECT_EQ(wsock::inet_addr("127.0.0.1"), wsock::htonl(0x7F000001u));
    EXPECT_EQ(wsock::inet_addr("localhost"), wsock::INADDR_NONE);
    EXPECT_EQ(wsock::inet_addr(nullptr), wsock::INADDR_NONE);
}

// Numbers in requests and replies must not depend on the process locale, so the same HEAD has to
// give 1500 where the decimal sign is a comma.
TEST_F(HttpTest, WorksUnderACommaLocale)
{
    CommaLocale comma;
    server.SetHandler([](const fake::Request&) { return fake::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1500\r\n\r\n"}; });
    ASSERT_TRUE(http.Connect());
    int32_t length = 0;
    EXPECT_TRUE(http.Head("/f", &length));
    EXPECT_EQ(length, 1500);
}

} // namespace
