// The blocking HTTP/1.1 client of the update service: one TCP socket,
// requests written line by line, responses parsed header by header, bodies
// read into memory. Every exchange is bounded: the socket has time-outs on
// connect, send and receive; header lines, header counts, interim responses,
// reply bodies and downloads have caps; the only transfer coding accepted is
// identity (no chunked decoding); redirects are failures with the server's
// status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/MemStream.h"
#include "platform/net/WinSock.h"
#include "platform/vcl/AnsiString.h"

// Progress callback: (user, code, value, text, 0) → false asks to stop.
// Codes: 0 ready question, 1 command begins, 2 command ended, 3 a transfer
// begins, 4 status text, 5 total, 6 position, 7 waiting for the server,
// 8 final text. A pointer below 0x10000 counts as none.
using HTTPCallback = bool (*)(void* user, int32_t code, int32_t value, const char* text, int32_t reserved);
bool IsCallback(HTTPCallback cb);
// Calls cb when it is one; true otherwise.
bool Notify(HTTPCallback cb, void* user, int32_t code, int32_t value, const char* text);

struct CHTTP_OBJECT_INFO {
    int32_t ContentLength = 0;
    CMemoryStream Body;
    int32_t Status = 0;
    AnsiString StatusText;
};

// The text of the calling thread's last socket error.
AnsiString GetSocketErrorText();

class CHTTP {
public:
    // Header lines are read into a buffer of this size (the line and its
    // end).
    static constexpr int kLineBuffer = 514;
    static constexpr int kMaxHeaderLines = 100;
    static constexpr int kMaxInterimResponses = 8;
    // The largest reply body read into memory (form replies, error pages).
    static constexpr int32_t kMaxReplyBody = 16 * 1024 * 1024;

    CHTTP();
    ~CHTTP();
    CHTTP(const CHTTP&) = delete;
    CHTTP& operator=(const CHTTP&) = delete;

    AnsiString Host;
    int32_t Port = 80;
    CHTTP_OBJECT_INFO Response;
    // Time-outs (ms, 0 none) and the download cap, taken from the update
    // settings at construction.
    uint32_t ConnectTimeoutMs = 0;
    uint32_t IoTimeoutMs = 0;
    uint32_t DownloadCap = 0;

    bool ConnectTo(const char* host, int32_t port);
    bool Connect();
    void Disconnect();
    bool IsConnected() const { return socket_ != wsock::INVALID_SOCKET; }
    // Takes an open connection (a socket made elsewhere, e.g. one end of a
    // socket pair); the object closes it.
    void AttachSocket(wsock::SOCKET s);

    // Ends the exchange under way from another thread: the socket is shut
    // down (a blocked call returns at once) and every later connect fails
    // until ResetAbort.
    void Abort();
    void ResetAbort();
    bool Aborted() const { return aborted_.load(); }

    bool SendLine(const char* text);
    bool SendBlock(const char* data, int32_t length);
    bool ReceiveLine(char* buffer, int32_t size);
    bool ReceiveBlock(char* buffer, int32_t length);

    bool Head(const char* path, int32_t* length);
    bool Get(const char* path, int32_t* length);
    bool ReadHeaders();
    bool FinishResponse(bool readOnSuccess, bool readOnFailure);

    bool GetToBuffer(const char* path, char* buffer, int32_t size, int32_t* length, HTTPCallback cb, void* user);
    bool Download(const char* path, HTTPCallback cb, void* user);

    // Percent-encodes every byte outside the path characters (blank as
    // "%20"); empty for a text holding a control byte (refused).
    static AnsiString EscapePath(const AnsiString& text);
    static AnsiString UrlEncode(const AnsiString& text);
    static AnsiString JoinPath(const AnsiString& base, const AnsiString& name);

protected:
    void SetStatus(int32_t status, const char* text);
    // After a failed receive: the socket's error text, or the lost
    // connection.
    void SetReceiveFailure();

private:
    bool ReadHeaderBlock(bool& interim);
    bool SendRequest(const char* method, const char* path);

    std::atomic<wsock::SOCKET> socket_{wsock::INVALID_SOCKET};
    std::mutex socketLock_;  // socket_ changes against Abort
    std::atomic<bool> aborted_{false};
    // Set by a header block that could not be read or was malformed.
    bool headerFault_ = false;
    // Download: the length the GET must announce (the HEAD's), else -1.
    int32_t expectLength_ = -1;
    // Download: the GET's header parse leaves the body (its target) alone.
    bool keepBody_ = false;
};
