/*
 * Sends forms and file uploads over the CHTTP connection and cuts brace-delimited texts into
 * fields. Requests are collected in RequestLines and sent line by line, with the first body lines
 * included. PostForm works on a connection that is already open, while Upload and CheckUploaded
 * open and close their own. An upload is judged by a HEAD on a fresh connection that compares the
 * stored length with the bytes sent, not by the status of the POST.
 */
#include "update/HTTPQRY.h"

#include <algorithm>
#include <cstring>

namespace {

AnsiString Fmt(const char* format, int32_t v)
{
    AnsiString s;
    return FormatStr(s, format, int(v));
}

} // namespace

// The message also becomes the reply body, so a caller that shows Response.Body gets a text for
// local failures just as for server replies.
bool CHTTPQRY::FormFailure(const char* message)
{
    SetStatus(500, message);
    Response.Body.SetSize(0);
    Response.Body.ReadPos = Response.Body.WritePos = 0;
    Response.Body.WriteStr(message);
    return false;
}

bool CHTTPQRY::PostForm(const AnsiString& body)
{
    if (FormTarget.Length() <= 5 || FormScript.Length() <= 5 || Host.Length() <= 5)
        return FormFailure("Error: Par\341metro no v\341lido.");
    if (!IsConnected()) return FormFailure("Error: No est\341 conectado con el servidor.");
    RequestLines.Clear();
    RequestLines.Add("POST " + FormTarget + " HTTP/1.1");
    RequestLines.Add("Accept: */*");
    RequestLines.Add("Accept-Language: es");
    RequestLines.Add("Content-Type: application/x-www-form-urlencoded");
    RequestLines.Add("Host: " + Host);
    // Counts the body alone, without the line end that SendLine puts behind it.
    RequestLines.Add(Fmt("Content-Length: %d", body.Length()));
    RequestLines.Add("Connection: Keep-Alive");
    RequestLines.Add("Cache-Control: no-cache");
    RequestLines.Add("");
    RequestLines.Add(body);
    if (!SendRequestLines()) return FormFailure("Error: No se pudo enviar el paquete IP.");
    // The reply body is read for failures too, so a server's error page ends up in Response.Body.
    return FinishResponse(true, true);
}

bool CHTTPQRY::SendRequestLines()
{
    for (int i = 0; i < RequestLines.GetCount(); ++i)
        if (!SendLine(RequestLines.GetAt(i).c_str())) return false;
    return true;
}

// Works on a copy in UploadBytes; the caller keeps its stream, but its ReadPos is moved. A null
// stream or a failed copy ends with "Sin datos.".
bool CHTTPQRY::Upload(CMemoryStream* data, const AnsiString& fileName, HTTPCallback cb, void* user)
{
    UploadBytes.SetSize(0);
    UploadBytes.ReadPos = UploadBytes.WritePos = 0;
    Notify(cb, user, 3, 0, "Leyendo datos...");
    if (data) {
        data->ReadPos = 0;
        if (UploadBytes.Append(*data)) return UploadData(fileName, cb, user);
    }
    Notify(cb, user, 8, 0, "Sin datos.");
    return false;
}

bool CHTTPQRY::BuildUploadRequest(const AnsiString& fileName, int32_t size, AnsiString* closing)
{
    RequestLines.Clear();
    // The name goes into a quoted header value: a quote or backslash would disturb the quoting,
    // and a line break would start a new header line. On refusal RequestLines stays empty.
    for (unsigned char c : fileName.str())
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    AnsiString opening = AnsiString("--") + kBoundary;
    AnsiString disposition = "Content-Disposition: form-data; name=\"attach1\"; filename=\"" + fileName + "\"";
    AnsiString partType = "Content-Type: application/octet-stream";
    AnsiString close = AnsiString("--") + kBoundary + "--";
    // The 12 stands for six line ends: four after the opening, the disposition, the part type and
    // the blank line, one behind the data and one behind the closing boundary. The sum is made in
    // 64 bits, so the test below sees an overflow instead of a wrapped number.
    int64_t total = int64_t(opening.Length()) + size + disposition.Length() + partType.Length() + close.Length() + 12;
    if (total > INT32_MAX) return false;
    RequestLines.Add("POST " + UploadScript + " HTTP/1.1");
    RequestLines.Add("Host: " + Host);
    RequestLines.Add("User-Agent: Mozilla/5.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)");
    RequestLines.Add("Accept-Language: es-ar,es;q=0.8,en-us;q=0.5,en;q=0.3");
    RequestLines.Add("Connection: Keep-Alive");
    RequestLines.Add(AnsiString("Content-Type: multipart/form-data; boundary=") + kBoundary);
    RequestLines.Add(Fmt("Content-Length: %d", int32_t(total)));
    RequestLines.Add("");
    // From here on the lines belong to the body and are part of the announced length.
    RequestLines.Add(opening);
    RequestLines.Add(disposition);
    RequestLines.Add(partType);
    RequestLines.Add("");
    if (closing) *closing = close;
    return true;
}

// Expects the file in UploadBytes, where Upload puts it.
bool CHTTPQRY::UploadData(const AnsiString& fileName, HTTPCallback cb, void* user)
{
    Response.Body.SetSize(0);
    Response.Body.ReadPos = Response.Body.WritePos = 0;
    SetStatus(500, "Par\341metro o v\341lido.");
    Response.ContentLength = 0;
    if (fileName.Length() < 5 || Host.Length() < 6) return false;
    Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (!Connect()) {
        Notify(cb, user, 4, 0, "Fall\363 la conecci\363n con el servidor...");
        return false;
    }
    int32_t size = int32_t(UploadBytes.GetSize());
    Notify(cb, user, 5, size, "Transfiriendo...");
    AnsiString closing;
    if (!BuildUploadRequest(fileName, size, &closing) || !SendRequestLines()) {
        Notify(cb, user, 8, 0, "Error de comunicaci\363n.");
        Disconnect();
        return false;
    }
    const char* data = reinterpret_cast<const char*>(UploadBytes.GetData());
    if (IsCallback(cb)) {
        for (int32_t sent = 0; sent < size;) {
            // With a callback the data goes out in pieces so that progress can be shown and a stop
            // obeyed: 5000 bytes are sent as 2048, 2048 and 904. Without one a single send takes
            // it all.
            int32_t n = std::min<int32_t>(2048, size - sent);
            if (!SendBlock(data + sent, n)) {
                Notify(cb, user, 8, 0, "Se perdi\363 la comunicaci\363n con el servidor.");
                Disconnect();
                return false;
            }
            sent += n;
            if (!cb(user, 6, sent, "", 0)) {
                Notify(cb, user, 8, 0, "Cancelando...");
                Disconnect();
                return false;
            }
        }
    } else if (size > 0 && !SendBlock(data, size)) {
        Disconnect();
        return false;
    }
    // This line end separates the data from the closing boundary; the one sent with the boundary
    // is the last that Content-Length counts.
    SendLine("");
    SendLine(closing.c_str());
    SendLine("");
    FinishResponse(false, false);
    Notify(cb, user, 4, 0, "Esperando confirmaci\363n del servidor...");
    for (int i = 0; i < kMaxInterimResponses && Response.Status == 100 && IsConnected(); ++i) {
        if (IsCallback(cb) && !cb(user, 7, 0, "", 0)) break;
        FinishResponse(false, false);
    }
    AnsiString s;
    FormatStr(s, "%d: ", int(Response.Status));
    Notify(cb, user, 4, 0, (s + Response.StatusText).c_str());
    Disconnect();
    if (!Connect()) {
        Notify(cb, user, 8, 0, "Error de conecci\363n, no se pudo verificar el archivo subido.");
        return false;
    }
    // Stays -1 unless the HEAD succeeds, and size is not negative for an upload that got this far,
    // so a failed check cannot pass for a match.
    int32_t length = -1;
    Head(UploadTargetPath(fileName).c_str(), &length);
    Notify(cb, user, 4, 0, "Finalizando la comunicaci\363n.");
    Disconnect();
    if (length != size) {
        Notify(cb, user, 8, 0, "ERROR: El servidor no complet\363 la operaci\363n.");
        return false;
    }
    Notify(cb, user, 8, 0, "El archivo fue subido correctamente.");
    return true;
}

// Returns the length the server announces for the file, or a negative code: -1 when the HEAD
// fails, -2 for a name under two characters, -3 without a connection.
int32_t CHTTPQRY::CheckUploaded(const AnsiString& fileName, HTTPCallback cb, void* user)
{
    if (fileName.Length() < 2) return -2;
    Notify(cb, user, 4, 0, "Conectando...");
    if (!Connect()) {
        Notify(cb, user, 8, -1, "Error al conectar: No se pudo registrar la actualizaci\363n.");
        return -3;
    }
    Notify(cb, user, 4, 0, "Verificando la actualizaci\363n.");
    int32_t length = -1;
    if (Head(UploadTargetPath(fileName).c_str(), &length)) {
        Notify(cb, user, 4, 0, "Finalizando la conecci\363n...");
        Disconnect();
        return length;
    }
    Disconnect();
    Notify(cb, user, 4, 0, "Error al verificar la actualizaci\363n.");
    return -1;
}

// Keeps the slash: "fw/a.bin" gives "fw/", and a name without a slash gives an empty text.
AnsiString CHTTPQRY::DirectoryOf(const AnsiString& path)
{
    size_t p = path.str().rfind('/');
    if (p == std::string::npos) return AnsiString();
    return AnsiString(path.str().substr(0, p + 1));
}

// Cuts at the last backslash or colon, then at the last slash, so "C:\fw\a.bin" and "/fw/a.bin"
// both give "a.bin". A path that ends in a slash gives an empty name.
AnsiString CHTTPQRY::FileNameOf(const AnsiString& path)
{
    std::string s = path.str();
    size_t cut = s.find_last_of("\\:");
    if (cut != std::string::npos) s = s.substr(cut + 1);
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    return AnsiString(s);
}

AnsiString CHTTPQRY::UploadTargetPath(const AnsiString& fileName) const
{
    // UploadFolder is used for names without a slash: with folder "fw", "a.bin" becomes
    // "/fw/a.bin". Backslashes do not count as a directory here, so "C:\d\a.bin" gives the same
    // path.
    if (!UploadFolder.IsEmpty() && DirectoryOf(fileName).IsEmpty())
        return "/" + UploadFolder + "/" + FileNameOf(fileName);
    return fileName;
}

// Cuts the text in place: field points into the caller's buffer, and position is where the next
// call goes on. "x{ab}{c}" yields "ab" and leaves "{c}". Nesting is not followed, so "{a{b}c}"
// yields "a{b"; NextGroup is for such texts. On failure the text and both outputs stay untouched.
bool CHTTPQRY::NextField(char* text, char** field, char** position)
{
    if (!text) return false;
    char* open = std::strchr(text, '{');
    if (!open) return false;
    char* close = std::strchr(open + 1, '}');
    if (!close) return false;
    *close = '\0';
    if (field) *field = open + 1;
    if (position) *position = close + 1;
    return true;
}

// Counts braces to find the matching end: "{a{b}c}" yields "a{b}c", whose inner field NextField
// can then take. If the group is not closed, nothing is written and the result is false.
bool CHTTPQRY::NextGroup(char* text, char** field, char** position)
{
    if (!text) return false;
    char* open = std::strchr(text, '{');
    if (!open) return false;
    int depth = 0;
    for (char* p = open; *p; ++p) {
        if (*p == '{') {
            ++depth;
        } else if (*p == '}' && --depth == 0) {
            *p = '\0';
            if (field) *field = open + 1;
            if (position) *position = p + 1;
            return true;
        }
    }
    return false;
}
