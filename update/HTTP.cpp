/*
 * Runs one HTTP exchange at a time over a single blocking TCP socket. A request goes out through
 * SendLine, ReceiveLine then takes the reply headers off the socket into Response, and
 * ReceiveBlock reads a body of the announced length. FinishResponse carries a reply to its end,
 * while Get stops after the headers and leaves the body on the socket for its caller. Download
 * chains connect, HEAD and GET, and steers the GET through keepBody_ and expectLength_. Many steps
 * put a failure into Response before they start, so an early return already carries a status.
 * Abort may come from another thread; socketLock_ guards the socket handle against it.
 */
#include "update/HTTP.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Strings.h"
#include "update/UpdateSettings.h"

using namespace wsock;

namespace {

// A line shorter than the prefix fails at its own NUL, which equals no prefix character, so the
// loop does not run past the end of the line.
bool StartsWithNoCase(const char* line, const char* prefix)
{
    for (; *prefix; ++line, ++prefix)
        if (std::tolower(uint8_t(*line)) != std::tolower(uint8_t(*prefix))) return false;
    return true;
}

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// A header value of decimal digits only (blanks around it allowed), within
// int32; -1 otherwise.
int32_t ParseLength(const char* p)
{
    p = SkipBlanks(p);
    if (!std::isdigit(uint8_t(*p))) return -1;
    int64_t v = 0;
    while (std::isdigit(uint8_t(*p))) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the number is:
        // 2147483647 passes, 2147483648 gives -1.
        if (v > INT32_MAX) return -1;
        ++p;
    }
    p = SkipBlanks(p);
    // Anything left after the digits refuses the value, so "12, 12" and "12abc" both give -1.
    return *p ? -1 : int32_t(v);
}

// Pieces the body is received in (the socket returns what it has).
constexpr int32_t kRecvPiece = 64 * 1024;

} // namespace

bool IsCallback(HTTPCallback cb) { return reinterpret_cast<uintptr_t>(cb) >= 0x10000; }

bool Notify(HTTPCallback cb, void* user, int32_t code, int32_t value, const char* text)
{
    if (!IsCallback(cb)) return true;
    // A null text reaches the callback as an empty string, so a callback needs no null test.
    return cb(user, code, value, text ? text : "", 0);
}

AnsiString GetSocketErrorText()
{
    // The error code is overwritten by later socket calls, so this has to run right after the call
    // that failed. The octal escapes are single Latin-1 bytes (\341 is an accented a).
    switch (WSAGetLastError()) {
    case WSAEINTR: return "Canceldo";
    case WSAEACCES: return "ERROR de acceso";
    case WSAEFAULT: return "Memoria inv\341alida";
    case WSAEINVAL: return "ERROR en socket";
    case WSAEWOULDBLOCK: return "ERROR in Socket Mode";
    case WSAEINPROGRESS: return "El sistema est\341 ocupado";
    case WSAENOTSOCK: return "Error de socket";
    case WSAEMSGSIZE: return "Mensaje demasiado largo";
    case WSAEOPNOTSUPP: return "Operaci\363n no soportada";
    case WSAENETDOWN: return "Error en la red local";
    case WSAENETRESET: return "El servidor remoto interrumpi\363 la comunicaci\363n";
    case WSAECONNABORTED: return "Conecci\363n abortada";
    case WSAECONNRESET: return "El servidor aborto la operaci\363n";
    case WSAENOBUFS: return "No hay memoria suficiente";
    case WSAENOTCONN: return "No conectado";
    case WSAESHUTDOWN: return "Socket Shutdown";
    case WSAETIMEDOUT: return "Se perdi\363 la coneccion";
    case WSAEHOSTUNREACH: return "No se encontr\363 el servidor";
    case WSANOTINITIALISED: return "ERROR de Inicializaci\363n";
    default: return "Error desconocido";
    }
}

CHTTP::CHTTP()
{
    WSADATA data;
    // Asks for Winsock 1.1. Winsock counts these calls, so each client pairs its own with the
    // WSACleanup in the destructor and several clients can live side by side.
    WSAStartup(0x0101, &data);
    const CUpdateSettings& s = UpdateSettings();
    // Copied once: a later change of the settings does not reach this object, but the public
    // fields can still be set before a connect.
    ConnectTimeoutMs = s.ConnectTimeoutMs;
    IoTimeoutMs = s.IoTimeoutMs;
    DownloadCap = s.DownloadCap;
}

CHTTP::~CHTTP()
{
    // The socket has to be closed while Winsock is still started, hence before WSACleanup.
    Disconnect();
    WSACleanup();
}

void CHTTP::SetStatus(int32_t status, const char* text)
{
    Response.Status = status;
    Response.StatusText = text;
}

// Relies on the receive loops clearing the last error before each recv; otherwise an old error
// would be reported for a peer that simply closed.
void CHTTP::SetReceiveFailure()
{
    Response.Status = 500;
    // A peer that closed, or a shut-down socket, leaves no socket error.
    Response.StatusText = WSAGetLastError() ? GetSocketErrorText() : AnsiString("Se perdi\363 la coneccion");
}

// ===== connection =====

bool CHTTP::ConnectTo(const char* host, int32_t port)
{
    SetStatus(500, "No se indic\363 el servidor.");
    if (!host || !*host) return false;
    Disconnect();
    // Tested before the name lookup, which can block and which Abort cannot interrupt, as there is
    // no socket to shut down yet.
    if (aborted_) {
        WSASetLastError(WSAEINTR);
        SetStatus(500, "Canceldo");
        return false;
    }
    if (port <= 0 || port > 65535) return false;
    // A dotted address is converted directly; anything else yields INADDR_NONE and goes to the
    // resolver, whose first address is taken. Both ways deliver network byte order, so addr needs
    // no htonl.
    uint32_t addr = inet_addr(host);
    if (addr == INADDR_NONE) {
        HOSTENT* he = gethostbyname(host);
        if (!he || !he->h_addr_list || !he->h_addr_list[0]) {
            SetStatus(500, "Error al evaluar la direcci\363n IP.");
            return false;
        }
        std::memcpy(&addr, he->h_addr_list[0], 4);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        SetStatus(500, "Error socket.");
        return false;
    }
    DWORD connectMs = ConnectTimeoutMs, ioMs = IoTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&connectMs), sizeof connectMs);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ioMs), sizeof ioMs);
    {
        // The socket is published before aborted_ is read again, while Abort sets the flag before
        // it looks at socket_. Whichever thread comes first, at least one of them sees the other's
        // change and shuts the socket down. Swapping the two steps here would open a gap in which
        // an Abort is missed.
        std::lock_guard<std::mutex> lock(socketLock_);
        socket_ = s;
    }
    // An Abort from now on shuts this socket down.
    if (aborted_) shutdown(s, SD_BOTH);
    SOCKADDR_IN sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = addr;
    // The flag is tested once more because connect may succeed although an Abort came in
    // meanwhile; such a connection is dropped as a failed one.
    if (connect(s, &sa, sizeof sa) != 0 || aborted_) {
        Disconnect();
        SetStatus(500, "Error de conecci\363n.");
        return false;
    }
    // Up to here the send time-out held ConnectTimeoutMs; from now on sends are bounded by
    // IoTimeoutMs, as receives already are.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ioMs), sizeof ioMs);
    SetStatus(200, "Conectado.");
    return true;
}

bool CHTTP::Connect()
{
    // The old connection goes first, so it is gone even when Host is then refused as too short.
    Disconnect();
    SetStatus(500, "No se indic\363 el servidor.");
    if (Host.Length() < 4) return false;
    return ConnectTo(Host.c_str(), Port);
}

// The exchange leaves INVALID_SOCKET behind, so a second call does nothing. Closing happens under
// the lock because Abort could otherwise shut down a handle that was just closed and that the
// system may have given to another socket.
void CHTTP::Disconnect()
{
    std::lock_guard<std::mutex> lock(socketLock_);
    SOCKET s = socket_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);
}

void CHTTP::AttachSocket(SOCKET s)
{
    // Has to run before the lock is taken: Disconnect locks the same non-recursive mutex and would
    // deadlock. The attached socket keeps the time-outs it came with.
    Disconnect();
    std::lock_guard<std::mutex> lock(socketLock_);
    socket_ = s;
}

// Shuts the socket down but does not close it: the handle still belongs to the thread using it,
// which closes it through Disconnect once its blocked call has failed.
void CHTTP::Abort()
{
    aborted_ = true;
    std::lock_guard<std::mutex> lock(socketLock_);
    SOCKET s = socket_.load();
    if (s != INVALID_SOCKET) shutdown(s, SD_BOTH);
}

void CHTTP::ResetAbort() { aborted_ = false; }

// ===== lines and blocks =====

bool CHTTP::SendLine(const char* text)
{
    SetStatus(500, "Send Line.");
    SOCKET s = socket_;
    size_t n = text ? std::strlen(text) : 0;
    // send takes an int length, so the limit keeps two bytes free for the line end.
    if (n > size_t(INT32_MAX) - 2) return false;
    // The line and its end go out in one send.
    std::string line(text ? text : "", n);
    line += "\r\n";
    WSASetLastError(0);
    int sent = send(s, line.data(), int(line.size()), 0);
    // A partly sent line counts as a failure and the rest is not sent again. As there is no socket
    // error then, the status text stays "Send Line.".
    if (sent == int(line.size())) {
        SetStatus(200, "ok");
        return true;
    }
    if (sent == SOCKET_ERROR) Response.StatusText = GetSocketErrorText();
    return false;
}

bool CHTTP::SendBlock(const char* data, int32_t length)
{
    SetStatus(500, "Send Block.");
    if (length < 0 || (length > 0 && !data)) return false;
    WSASetLastError(0);
    int sent = send(socket_, data, length, 0);
    if (sent == length) {
        SetStatus(200, "ok");
        return true;
    }
    if (sent == SOCKET_ERROR) Response.StatusText = GetSocketErrorText();
    return false;
}

// Takes one byte per recv so that nothing behind the line end leaves the socket; the body that
// follows the headers stays there for ReceiveBlock. The end may be "\r\n" or a bare "\n" and is
// cut off. With a buffer of 514 bytes the longest line is 512 characters plus "\r\n"; a longer one
// returns false and leaves the buffer without a NUL.
bool CHTTP::ReceiveLine(char* buffer, int32_t size)
{
    if (!buffer || size <= 0) return false;
    SOCKET s = socket_;
    for (int32_t i = 0; i < size; ++i) {
        char c;
        WSASetLastError(0);
        if (recv(s, &c, 1, 0) != 1) {
            SetReceiveFailure();
            return false;
        }
        if (c == '\n') {
            buffer[(i > 0 && buffer[i - 1] == '\r') ? i - 1 : i] = '\0';
            return true;
        }
        buffer[i] = c;
    }
    return false;
}

// Succeeds only when the whole length has arrived; after a failure the buffer may hold a part of
// it, and its size is not reported. A length of 0 is refused. The receive time-out applies to each
// recv, so a slow but steady transfer may last longer than IoTimeoutMs.
bool CHTTP::ReceiveBlock(char* buffer, int32_t length)
{
    if (!buffer || length <= 0) return false;
    SOCKET s = socket_;
    int32_t got = 0;
    while (got < length) {
        WSASetLastError(0);
        int n = recv(s, buffer + got, std::min(length - got, kRecvPiece), 0);
        if (n <= 0) {
            SetReceiveFailure();
            return false;
        }
        got += n;
    }
    return true;
}

// ===== requests =====

bool CHTTP::SendRequest(const char* method, const char* path)
{
    if (!path || !*path) return false;
    // A line break in the path would end the request line and start a header of its own;
    // EscapePath returns an empty text for it and the request is not sent.
    AnsiString escaped = EscapePath(path);
    if (escaped.IsEmpty()) {
        SetStatus(500, "Par\341metro no v\341lido.");
        return false;
    }
    // method brings its own trailing blank, as in "HEAD ".
    AnsiString line = AnsiString(method) + escaped + " HTTP/1.1";
    return SendLine(line.c_str()) && SendLine((AnsiString("Host: ") + Host).c_str()) &&
           SendLine("Connection: Keep-Alive") && SendLine("");
}

bool CHTTP::Head(const char* path, int32_t* length)
{
    if (!path || !*path) return false;
    if (length) *length = -1;
    if (!SendRequest("HEAD ", path)) return false;
    // A HEAD reply announces a length but carries no body. With both flags false FinishResponse
    // does not try to read one; for a length above 0 it reconnects, and the next request starts on
    // a new connection.
    bool ok = FinishResponse(false, false);
    if (ok && length) *length = Response.ContentLength;
    return ok;
}

// On return the body is still unread, whatever the status. The caller has to take exactly
// Response.ContentLength bytes or disconnect, else the next reply would be parsed from the middle
// of this body.
bool CHTTP::Get(const char* path, int32_t* length)
{
    if (!path || !*path) return false;
    if (length) *length = -1;
    if (!SendRequest("GET ", path)) return false;
    bool ok = ReadHeaders();
    if (headerFault_) {
        Disconnect();
        return false;
    }
    if (ok && length) *length = Response.ContentLength;
    return ok;
}

bool CHTTP::ReadHeaderBlock(bool& interim)
{
    char line[kLineBuffer];
    bool haveLength = false;
    for (int n = 0;; ++n) {
        // The blank line that ends the block counts too, so it has to come within the first 100
        // lines.
        if (n >= kMaxHeaderLines) return false;
        if (!ReceiveLine(line, sizeof line)) return false;
        if (!line[0]) {
            interim = Response.Status == 100;
            return true;
        }
        if (StartsWithNoCase(line, "Content-Length:")) {
            int32_t v = ParseLength(line + 15);
            // Repeated lengths must agree, since the end of the body would otherwise be ambiguous:
            // 5 and 5 pass, 5 and 6 fail.
            if (v < 0 || (haveLength && v != Response.ContentLength)) return false;
            Response.ContentLength = v;
            haveLength = true;
        } else if (StartsWithNoCase(line, "HTTP/1.1")) {
            // " " and three decimal digits, then the end or a blank.
            const char* p = line + 8;
            // The tests run left to right and stop at the NUL of a short line. For "HTTP/1.1 200
            // OK" p is " 200 OK", which gives 2 * 100 + 0 * 10 + 0 = 200 and the text " OK" with
            // its leading blank.
            if (p[0] != ' ' || !std::isdigit(uint8_t(p[1])) || !std::isdigit(uint8_t(p[2])) ||
                !std::isdigit(uint8_t(p[3])) || (p[4] != '\0' && p[4] != ' '))
                return false;
            Response.Status = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
            Response.StatusText = p + 4;
        } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
            AnsiString v = AnsiString(SkipBlanks(line + 18)).Trim();
            // In any other coding the body's end would not follow from Content-Length, on which
            // the body reads rely.
            if (v.LowerCase() != "identity") return false;
        }
    }
}

// Skips interim (100) replies and returns true for status 200 alone, so 204 or 302 is a failure as
// well. A fault can come after the status line was parsed, with Status already 200; callers
// therefore test headerFault_ or the result, not Status.
bool CHTTP::ReadHeaders()
{
    headerFault_ = false;
    for (int interims = 0;; ++interims) {
        // During a download the body block is the GET's target and GetToBuffer holds a pointer
        // into it, so resizing it here would pull the memory away.
        if (!keepBody_) {
            Response.Body.SetSize(0);
            Response.Body.ReadPos = 0;
            Response.Body.WritePos = 0;
        }
        // Reset for each block, so that nothing of an interim reply carries over; a block without
        // an HTTP/1.1 status line keeps the 400.
        Response.ContentLength = 0;
        SetStatus(400, "ERROR");
        bool interim = false;
        // Eight interim replies are skipped; a ninth is a fault.
        if (!ReadHeaderBlock(interim) || (interim && interims >= kMaxInterimResponses)) {
            headerFault_ = true;
            return false;
        }
        if (!interim) return Response.Status == 200;
    }
}

// Picks by status whether the body is read: readOnSuccess applies to 200, readOnFailure to the
// rest. An unwanted body is got rid of by reconnecting, not by reading it.
bool CHTTP::FinishResponse(bool readOnSuccess, bool readOnFailure)
{
    ReadHeaders();
    if (headerFault_) {
        // The connection is in an unknown state: nothing more is read on it.
        Disconnect();
        return false;
    }
    int32_t length = Response.ContentLength;
    bool ok = Response.Status == 200;
    bool wanted = ok ? readOnSuccess : readOnFailure;
    if (length > 0 && wanted) {
        if (length > kMaxReplyBody) {
            Disconnect();
            SetStatus(500, "Respuesta demasiado grande.");
            return false;
        }
        // Received in place: nothing clears the block first.
        Response.Body.SetSizeForWrite(uint32_t(length));
        Response.Body.ReadPos = 0;
        Response.Body.WritePos = length;
        if (!ReceiveBlock(reinterpret_cast<char*>(Response.Body.GetData()), length)) {
            // A body shorter than announced is a failure, whatever the status.
            Response.Body.SetSize(0);
            Response.Body.WritePos = 0;
            Disconnect();
            return false;
        }
    } else if (length > 0) {
        // The unread body must not disturb the next request.
        int32_t status = Response.Status;
        // Connect overwrites the status, so the server's is put back afterwards. ContentLength is
        // not touched by the reconnect, and Head reads it after this. The result of Connect is not
        // tested: a failure shows at the next send.
        AnsiString text = Response.StatusText;
        Disconnect();
        Connect();
        Response.Status = status;
        Response.StatusText = text;
    }
    return ok;
}

// Reads the body into the caller's buffer and reports code 5 once with the total, then code 6 with
// positions. When the body is larger than the buffer the result is still true; the caller sees the
// cut by *length being above size.
bool CHTTP::GetToBuffer(const char* path, char* buffer, int32_t size, int32_t* length, HTTPCallback cb, void* user)
{
    int32_t len = 0;
    if (length) *length = 0;
    bool ok = Get(path, &len);
    if (len < 0) len = 0;
    if (length) *length = len;
    if (IsCallback(cb) && !cb(user, 5, len, "", 0)) {
        Disconnect();
        return false;
    }
    if (!ok) return false;
    // Download sized the buffer by the HEAD's length, so a GET that announces another one is
    // refused before a byte is stored.
    if (expectLength_ >= 0 && len != expectLength_) {
        // The file changed between the HEAD and the GET.
        Disconnect();
        SetStatus(500, "Error de descarga");
        Notify(cb, user, 6, len, "Error de descarga");
        return false;
    }
    if (!buffer || size < 0) return false;
    if (len > size) {
        if (!ReceiveBlock(buffer, size)) {
            Notify(cb, user, 6, len, "");
            return false;
        }
        if (!Notify(cb, user, 6, size, "")) return false;
        // The rest is read and thrown away, which leaves the connection at the start of the next
        // reply. With size 1000 and len 1600 the rest is 600: two pieces of 256, then 88.
        char scratch[256];
        int64_t done = size;
        int64_t rest = int64_t(len) - size;
        for (int64_t whole = rest / 256; whole > 0; --whole) {
            if (!ReceiveBlock(scratch, 256)) {
                Notify(cb, user, 6, len, "");
                return false;
            }
            done += 256;
            if (!Notify(cb, user, 6, int32_t(done), "")) return false;
        }
        if (rest % 256 && !ReceiveBlock(scratch, int32_t(rest % 256))) {
            Notify(cb, user, 6, len, "");
            return false;
        }
        return true;
    }
    if (!IsCallback(cb)) return ReceiveBlock(buffer, len);
    // About fifty progress steps for larger bodies: len 12345 gives 50 pieces of 246 (12300 bytes)
    // and a rest of 45.
    int32_t pieces = len < 1000 ? 1 : 50;
    int32_t piece = len / pieces;
    int32_t done = 0;
    for (int32_t i = 0; i < pieces; ++i) {
        if (!ReceiveBlock(buffer + done, piece)) {
            cb(user, 6, len, "Error de descarga", 0);
            return false;
        }
        done += piece;
        if (!cb(user, 6, done, "", 0)) {
            Disconnect();
            return false;
        }
    }
    int32_t rest = len - done;
    if (rest > 0 && !ReceiveBlock(buffer + done, rest)) {
        cb(user, 6, len, "Error de descarga", 0);
        return false;
    }
    // The last report carries the full length, so progress ends at the total. A stop requested
    // here still makes the result false, although the buffer is full.
    return cb(user, 6, len, "", 0);
}

bool CHTTP::Download(const char* path, HTTPCallback cb, void* user)
{
    // The body's block is kept for the file (a download of the same size
    // again neither allocates nor clears); its content counts as empty.
    Response.Body.ReadPos = Response.Body.WritePos = 0;
    // Both ways out clear the flag again; left set, later replies would no longer empty the old
    // body.
    keepBody_ = true;
    Notify(cb, user, 3, 2, "Concectando con el servidor...");
    if (!ConnectTo(Host.c_str(), Port)) {
        keepBody_ = false;
        Response.Body.SetSize(0);
        Notify(cb, user, 8, 0, "Error al conectar.");
        return false;
    }
    Notify(cb, user, 4, 0, "Pidiendo informaci\363n al servidor...");
    int32_t length = -1;
    bool ok = Head(path, &length);
    bool go = Notify(cb, user, 5, length, "");
    bool result = false;
    // The cap is tested on the HEAD's length, before memory is taken for the file.
    if (ok && go && length > 0 && uint32_t(length) <= DownloadCap) {
        // The body is received in place (the GET's header parse keeps it):
        // the block is neither cleared nor touched before the bytes arrive,
        // and every byte of it is written or the block is dropped below.
        Response.Body.SetSizeForWrite(uint32_t(length));
        expectLength_ = length;
        int32_t got = 0;
        result = GetToBuffer(path, reinterpret_cast<char*>(Response.Body.GetData()), length, &got, cb, user);
        // Back to -1, so that later calls of GetToBuffer accept any length.
        expectLength_ = -1;
        Response.Body.ReadPos = 0;
        Response.Body.WritePos = result ? length : 0;
    } else if (ok && length > 0) {
        SetStatus(500, "Archivo demasiado grande.");
    }
    keepBody_ = false;
    if (!result) Response.Body.SetSize(0);
    Notify(cb, user, 4, 0, "Finalizando la conecci\363n...");
    Disconnect();
    Notify(cb, user, 8, 0, "");
    return result;
}

// ===== texts =====

AnsiString CHTTP::EscapePath(const AnsiString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    const std::string& s = text.str();
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return AnsiString();
        bool plain = std::isalnum(c) && c < 0x80;
        // strchr also finds the terminating NUL, but a zero byte was refused above. "%" and "?"
        // are not in the list: "a%20b" becomes "a%2520b", so the path has to come in unescaped.
        if (!plain) plain = std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return AnsiString(out);
}

// Form encoding: "a b&c" becomes "a+b%26c". As "&" and "=" are escaped too, names and values have
// to be encoded one by one, not as a finished form body.
AnsiString CHTTP::UrlEncode(const AnsiString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.str()) {
        if (c == ' ') {
            out += '+';
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                   c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return AnsiString(out);
}

AnsiString CHTTP::JoinPath(const AnsiString& base, const AnsiString& name)
{
    std::string n = name.str();
    // Drops a local drive and directory but keeps forward slashes: base "/up" with "C:\fw\a.bin"
    // gives "/up/a.bin".
    size_t cut = n.find_last_of("\\:");
    if (cut != std::string::npos) n = n.substr(cut + 1);
    const std::string& b = base.str();
    if (b.empty()) return AnsiString(n);
    if (n.empty()) return base;
    // Both texts are non-empty here, which back and front require. The cases below leave one slash
    // at the joint: "/up/" and "/a" give "/up/a".
    bool bs = b.back() == '/', ns = n.front() == '/';
    if (bs && ns) return AnsiString(b + n.substr(1));
    if (bs || ns) return AnsiString(b + n);
    return AnsiString(b + "/" + n);
}
