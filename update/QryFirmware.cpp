/*
 * Exchanges firmware records and files with the update server: a form body is posted over an open
 * connection, the reply is parsed into records, and the size of a listed file is asked for
 * separately. The exchanges share one Response, so the reply's text is saved in a local before
 * later requests and put back at the end. Results go to Records, with Groups as the working set of
 * the grouped lists; a small code is returned and a text left in ResultMessage. SetPaths must run
 * before a form is posted or a file uploaded.
 */
#include "update/QryFirmware.h"

#include <cstring>

#include "platform/win/Clock.h"
#include "update/UpdateSettings.h"

namespace {

AnsiString Fmt2(const char* format, unsigned a, unsigned b)
{
    AnsiString s;
    return FormatStr(s, format, a, b);
}

// Drops every NUL byte; answers the new length.
int32_t RemoveNuls(char* data, int32_t size)
{
    // n never gets ahead of i, so the bytes can be moved within the same buffer: "a", NUL, "b"
    // becomes "ab" with length 2.
    int32_t n = 0;
    for (int32_t i = 0; i < size; ++i)
        if (data[i]) data[n++] = data[i];
    return n;
}

} // namespace

CWWWCorvanta::CWWWCorvanta()
{
    Host = UpdateSettings().Host;
    Port = UpdateSettings().Port;
}

// ===== shared steps =====

void CQRYFirmWare::SetPaths()
{
    FormTarget = kScript;
    FormScript = kScript;
    UploadScript = kUploadScript;
    UploadFolder = kUploadFolder;
}

// Sets a failure in advance: if the exchange ends before a reply replaces it, the status reads 500
// with this text instead of that of an earlier request.
void CQRYFirmWare::StartExchange()
{
    Response.Body.SetSize(0);
    Response.Body.ReadPos = Response.Body.WritePos = 0;
    SetStatus(500, "No se encontr\363 el servidor.");
}

AnsiString CQRYFirmWare::BodyText() const
{
    const char* d = reinterpret_cast<const char*>(Response.Body.GetData());
    if (!d) return AnsiString();
    // The body need not end in a NUL, so the length is bounded by its size; the text stops at the
    // first NUL if there is one.
    return AnsiString(d, strnlen(d, Response.Body.GetSize()));
}

void CQRYFirmWare::SetBodyText(const AnsiString& text)
{
    Response.Body.SetSize(0);
    Response.Body.ReadPos = Response.Body.WritePos = 0;
    Response.Body.WriteString(text);
}

// With status 200, a body of 2 to 127 bytes is taken as the server's own message; a shorter or
// longer one, such as a listing, gives plain "ok". Any other status gives number and text, as in
// "500: ..." after StartExchange.
void CQRYFirmWare::UpdateResultMessage()
{
    if (Response.Status == 200) {
        uint32_t size = Response.Body.GetSize();
        ResultMessage = "ok";
        if (size >= 2 && size < 128) {
            AnsiString t = BodyText();
            const char* p = t.c_str();
            while (*p >= 1 && *p <= 32) ++p;
            ResultMessage = p;
        }
        return;
    }
    AnsiString s;
    FormatStr(s, "%d: ", int(Response.Status));
    ResultMessage = s + Response.StatusText;
}

// Hands the code back so that callers can set the text and return in one statement. Code 5, which
// Grouped returns for a stopped run, leaves the text as it was.
int CQRYFirmWare::SetResult(int code)
{
    switch (code) {
    case 0: ResultMessage = "OK"; break;
    case 1: ResultMessage = "Par\341metro inv\341lido."; break;
    case 2: ResultMessage = "Error de conecci\363n."; break;
    case 3: ResultMessage = "ERROR!."; break;
    case 4: ResultMessage = "Error al subir archivo."; break;
    case 5: break;
    default: FormatStr(ResultMessage, "%d: Error desconocido.", code); break;
    }
    return code;
}

AnsiString CQRYFirmWare::NowText()
{
    SYSTEMTIME st;
    GetClock().LocalTime(&st);
    AnsiString s;
    // The numbers are not padded: nine hours, five minutes and two seconds read "9:5:2".
    return FormatStr(s, "%d-%d-%d %d:%d:%d", int(st.wYear), int(st.wMonth), int(st.wDay), int(st.wHour),
                     int(st.wMinute), int(st.wSecond));
}

// An action outside 0 to 2 sends an empty txtAction. UploadRelease posts with 0 and then 2,
// ModifyRelease with 1 and RegisterCommercialVersion with 2.
AnsiString CQRYFirmWare::BuildRecordForm(const CFirmWareDBReg& reg, int action)
{
    const char* actions[] = {"KTF_AM", "KTF_M", "KTF_LV"};
    AnsiString act = action >= 0 && action <= 2 ? actions[action] : "";
    // Every value is encoded, so a "&" or "=" inside a comment or file name cannot split the form
    // into other fields.
    auto e = [](const AnsiString& s) { return CHTTP::UrlEncode(s); };
    return "txtRef=" + e(reg.Key) + "&txtID=" + e(reg.IdText()) + "&txtBldModel=" + e(reg.BldModelText()) +
           "&txtVer=" + e(reg.VerText()) + "&txtSubVer=" + e(reg.SubVerText()) + "&txtRev=" + e(reg.RevText()) +
           "&txtState=" + e(reg.State) + "&txtFile=" + e(CHTTPQRY::FileNameOf(reg.FileName)) + "&txtComment=" +
           e(reg.EncodedComment()) + "&txtDate=" + e(NowText()) + "&txtAction=" + e(act);
}

// Appends to list without clearing it, which is how Grouped fills a group over several replies.
// The buffer is changed in place, so a caller that wants the raw text must copy it first. The
// result is true only if at least one record was added; message is replaced only by text left
// after the last record.
bool CQRYFirmWare::ParseReply(char* data, int32_t size, CFirmWareDBRegArray& list, AnsiString& message)
{
    if (!data || size <= 0) return false;
    int32_t n = RemoveNuls(data, size);
    // Nothing but NULs: no end mark, no record.
    if (n <= 0) return false;
    // The last byte gives way to the terminator: of 10 remaining bytes, byte 9 is overwritten and
    // parsing covers the first 9.
    char* end = data + n - 1;
    *end = '\0';
    int before = list.Count();
    char* cursor = data;
    while (cursor < end && list.Count() - before < kMaxRecords) {
        char* start = cursor;
        CFirmWareDBReg reg;
        // The loop has no step of its own, so Parse must move the cursor forward even when it
        // yields no record.
        if (reg.Parse(cursor, end)) {
            list.AddCopy(reg);
        } else if (cursor >= end) {
            // Up to two closing braces left from the records are skipped, so a rest of "}}done"
            // gives the message "done".
            for (int k = 0; k < 2 && *start == '}'; ++k) ++start;
            message = start;
        }
    }
    return list.Count() > before;
}

// ===== lists =====

int CQRYFirmWare::ListExchange(const AnsiString& body, HTTPCallback cb, void* user)
{
    // Emptied before connecting, so a failed call leaves no records of an earlier list behind.
    Records.RemoveAll();
    StartExchange();
    Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (!Connect()) {
        Notify(cb, user, 4, -1, "Error al conectar con el servidor.");
        return SetResult(2);
    }
    SetPaths();
    Notify(cb, user, 4, 0, "Pidiendo datos...");
    bool ok = PostForm(body);
    AnsiString message = "OK";
    // Copied before ParseReply cuts up the buffer. The whole body remains the message unless the
    // parser finds text behind the records.
    if (Response.Body.GetSize()) message = BodyText();
    // A reply of 8 bytes or fewer is not parsed for records; it serves as the message alone.
    if (ok && Response.Body.GetSize() > 8)
        ParseReply(reinterpret_cast<char*>(Response.Body.GetData()), int32_t(Response.Body.GetSize()), Records,
                   message);
    Disconnect();
    Notify(cb, user, 5, Records.Count(), "Validando actualizaciones...");
    for (int i = 0; i < Records.Count(); ++i) {
        CFirmWareDBReg* r = Records[size_t(i)];
        int32_t size = CheckUploaded(AnsiString(kDownloads) + FileNameOf(r->FileName), nullptr, nullptr);
        // The negative answers (not found, bad name, no connection) all become 0, so a size of 0
        // does not tell them apart.
        r->FileSize = size < 0 ? 0 : size;
        Notify(cb, user, 6, i, "");
    }
    // The text saved from the list reply goes back into the body, where UpdateResultMessage and
    // the caller look for it.
    SetBodyText(message);
    UpdateResultMessage();
    if (ok)
        Notify(cb, user, 4, 0, ("Descarga copleta. " + message).c_str());
    else
        Notify(cb, user, 4, -1, "No se pudo obtener la informaci\363n del servidor.");
    // Returned without SetResult, which would replace the text just set with its fixed one.
    return ok ? 0 : 3;
}

int CQRYFirmWare::ListById(int32_t id, HTTPCallback cb, void* user)
{
    // The two ids go out as four hex digits: id 5 asks with 0005 and 0006, while an id below 1
    // asks with 0200 and 0300.
    unsigned a = id < 1 ? 512u : unsigned(id), b = id < 1 ? 768u : unsigned(id) + 1;
    return ListExchange(Fmt2("txtAction=KTF_LR&txtID1=%04X&txtID2=%04X", a, b), cb, user);
}

int CQRYFirmWare::ListAll(HTTPCallback cb, void* user) { return ListExchange("txtAction=KTF_LA", cb, user); }

namespace {

// A filter is sent only when it is above 0: id 18 and model 4660 give
// "txtID=0012&txtBldModel=001234". With neither, none takes the place of mode, so ListLVF then
// asks for "LA" while ListLVCR keeps "LVCR".
AnsiString ModeBody(const char* mode, const char* none, int32_t id, int32_t model)
{
    AnsiString s;
    if (id > 0 && model > 0)
        return FormatStr(s, "txtAction=KTF_LA&txtMode=%s&txtID=%04X&txtBldModel=%06X", mode, unsigned(id),
                         unsigned(model));
    if (id > 0) return FormatStr(s, "txtAction=KTF_LA&txtMode=%s&txtID=%04X", mode, unsigned(id));
    if (model > 0) return FormatStr(s, "txtAction=KTF_LA&txtMode=%s&txtBldModel=%06X", mode, unsigned(model));
    return AnsiString("txtAction=KTF_LA&txtMode=") + none;
}

} // namespace

int CQRYFirmWare::ListLVF(int32_t id, int32_t model, HTTPCallback cb, void* user)
{
    return ListExchange(ModeBody("LVF", "LA", id, model), cb, user);
}

int CQRYFirmWare::ListLVCR(int32_t id, int32_t model, HTTPCallback cb, void* user)
{
    return ListExchange(ModeBody("LVCR", "LVCR", id, model), cb, user);
}

int CQRYFirmWare::ListGroupedLVI(HTTPCallback cb, void* user) { return Grouped(false, cb, user); }
int CQRYFirmWare::ListGroupedLPI(HTTPCallback cb, void* user) { return Grouped(true, cb, user); }

// Works in three rounds. The first reply gives one record per group; two phases then post once per
// group and append what comes back; last, the groups are sorted, their files sized and the records
// copied to Records. A failed post or a callback that answers false ends the loops early, and what
// was gathered until then stays.
int CQRYFirmWare::Grouped(bool lpi, HTTPCallback cb, void* user)
{
    Records.RemoveAll();
    Groups.RemoveAll();
    StartExchange();
    bool stop = !Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (stop || !Connect()) {
        Notify(cb, user, 4, -1, "Error al conectar con el servidor.");
        return SetResult(2);
    }
    SetPaths();
    stop = !Notify(cb, user, 4, 0, "Pidiendo datos...");
    bool ok = false;
    if (!stop) ok = PostForm(lpi ? "txtAction=KTF_LA&txtMode=LPI" : "txtAction=KTF_LA&txtMode=LVI");
    Disconnect();
    AnsiString message = "OK";
    if (Response.Body.GetSize()) message = BodyText();
    if (ok && Response.Body.GetSize() > 8) {
        char* data = reinterpret_cast<char*>(Response.Body.GetData());
        int32_t n = int32_t(Response.Body.GetSize());
        if (lpi) {
            stop = !Notify(cb, user, 4, 0, "Analizando datos...");
            n = RemoveNuls(data, n);
        }
        // Removing the NULs can leave nothing, and then there is no last byte to overwrite.
        if (n > 0) {
            char* end = data + n - 1;
            *end = '\0';
            char* cursor = data;
            while (cursor < end && Groups.Count() < kMaxRecords) {
                char* start = cursor;
                CFirmWareDBReg reg;
                if (reg.Parse(cursor, end)) {
                    // Each record of this reply opens a group of its own and stands first in it;
                    // the phases below take their id and model from that first place.
                    Groups.AddGroup()->AddCopy(reg);
                } else if (cursor >= end) {
                    if (*start == '}') ++start;
                    message = start;
                }
                // Where Parse did not move, one byte is skipped so that the loop comes to an end.
                if (cursor == start) ++cursor;
            }
        }
    }
    bool lastOk = ok;
    // lastOk is shared by reference, so a failure in the first phase also keeps the second from
    // posting anything.
    auto phase = [&](const char* title, const char* mode) {
        stop = !Notify(cb, user, 4, 0, title);
        stop = !Notify(cb, user, 5, Groups.Count(), "");
        for (int g = 0; g < Groups.Count() && lastOk && !stop; ++g) {
            CFirmWareDBRegArray* group = Groups[size_t(g)];
            // Each group gets its own connection, closed below whether or not the post succeeded.
            if (Connect() && group->Count()) {
                const CFirmWareDBReg* first = (*group)[0];
                lastOk = PostForm(AnsiString("txtAction=KTF_LA&txtMode=") + mode + "&txtID=" + first->IdText() +
                                  "&txtBldModel=" + first->BldModelText());
                if (lastOk && Response.Body.GetSize()) {
                    AnsiString scratch;
                    // The reply's text goes to scratch, so message keeps what the first reply
                    // said. A reply without records is not a failure here, as the result is not
                    // looked at.
                    ParseReply(reinterpret_cast<char*>(Response.Body.GetData()), int32_t(Response.Body.GetSize()),
                               *group, scratch);
                }
            } else {
                lastOk = false;
            }
            Disconnect();
            if (!Notify(cb, user, 6, g + 1, "")) stop = true;
        }
    };
    phase("Pidiendo actualizaciones disponibles para el cliente...", "LVCR");
    Groups.Sort(true);
    phase("Pidiendo actualizaciones disponibles...", "LVF");

    int total = 0;
    for (int g = 0; g < Groups.Count(); ++g) total += Groups[size_t(g)]->Count();
    stop = !Notify(cb, user, 4, 0, "Validando actualizaciones...");
    stop = !Notify(cb, user, 5, total, "");
    int done = 0;
    for (int g = 0; g < Groups.Count() && lastOk && !stop; ++g) {
        CFirmWareDBRegArray* group = Groups[size_t(g)];
        group->Sort(true);
        // Starts at 1: the record that stands first after sorting is left out, so a group of three
        // adds two to Records. kMaxRecords limits the sum over all groups.
        for (int i = 1; i < group->Count() && !stop && Records.Count() < kMaxRecords; ++i) {
            CFirmWareDBReg* r = (*group)[size_t(i)];
            int32_t size = CheckUploaded(AnsiString(kDownloads) + FileNameOf(r->FileName), nullptr, nullptr);
            r->FileSize = size < 0 ? 0 : size;
            Records.AddCopy(*r);
            if (!Notify(cb, user, 6, ++done, "")) stop = true;
        }
    }
    SetBodyText(message);
    UpdateResultMessage();
    if (lastOk)
        Notify(cb, user, 4, 0, ("Descarga copleta. " + message).c_str());
    else
        Notify(cb, user, 4, -1, "No se pudo obtener la informaci\363n del servidor.");
    // A stop outranks a failure: 5 is returned even if the last post failed as well.
    return stop ? 5 : lastOk ? 0 : 3;
}

int CQRYFirmWare::GetByKey(CFirmWareDBReg& reg, HTTPCallback cb, void* user)
{
    // The key is always rebuilt from the record's own fields; one the caller had set is
    // overwritten.
    reg.Key = reg.MakeKey();
    StartExchange();
    if (!Connect()) {
        Notify(cb, user, 4, -1, "Error al conectar con el servidor.");
        return SetResult(2);
    }
    SetPaths();
    Notify(cb, user, 4, 0, "Pidiendo datos...");
    bool ok = PostForm("txtAction=KTF_LA&txtMode=LR&txtRef=" + UrlEncode(reg.Key));
    AnsiString message = "OK";
    if (Response.Body.GetSize()) message = BodyText();
    if (ok && Response.Body.GetSize() > 8) {
        char* data = reinterpret_cast<char*>(Response.Body.GetData());
        char* end = data + Response.Body.GetSize() - 1;
        *end = '\0';
        char* cursor = data;
        // Parsing goes into a copy, so a reply without a usable record leaves the caller's fields
        // as they were.
        CFirmWareDBReg found = reg;
        if (found.Parse(cursor, end)) {
            int32_t keep = reg.FileSize;
            reg = found;
            reg.FileSize = keep;
        } else if (cursor >= end) {
            message = data + (*data == '}' ? 1 : 0);
        }
    }
    Disconnect();
    int32_t size = CheckUploaded(AnsiString(kDownloads) + FileNameOf(reg.FileName), nullptr, nullptr);
    reg.FileSize = size < 0 ? 0 : size;
    SetBodyText(message);
    UpdateResultMessage();
    if (ok)
        Notify(cb, user, 4, 0, ("Descarga copleta. " + message).c_str());
    else
        Notify(cb, user, 4, -1, "No se pudo obtener la informaci\363n del servidor.");
    // The code tells only whether the post succeeded: 0 does not mean that a record was found,
    // since the reply may have held just a message.
    return ok ? 0 : 3;
}

// ===== files =====

bool CQRYFirmWare::DownloadFile(const AnsiString& fileName, CMemoryStream* dest, HTTPCallback cb, void* user)
{
    if (!dest) return false;
    // Emptied before anything can fail, so after an error the caller does not find old bytes in
    // it.
    dest->SetSize(0);
    dest->ReadPos = dest->WritePos = 0;
    // Only the name part: a name from a reply never leaves the folder.
    AnsiString path = JoinPath(kDownloads, FileNameOf(fileName));
    // The empty name is tested first, so no request goes out for the folder itself.
    if (FileNameOf(fileName).IsEmpty() || !Download(path.c_str(), cb, user)) {
        UpdateResultMessage();
        Notify(cb, user, 8, 0, "Error de descarga");
        return false;
    }
    Notify(cb, user, 4, 0, "Transfiriendo datos...");
    // The body's block changes hands (a file of megabytes is not copied);
    // the response is left empty.
    Response.Body.ReadPos = 0;
    // If the block cannot be handed over, the bytes are copied instead; either way reading starts
    // at the first byte.
    if (!dest->TakeContent(Response.Body)) dest->Append(Response.Body);
    dest->ReadPos = 0;
    Notify(cb, user, 8, 0, "Descarga completa.");
    return true;
}

int CQRYFirmWare::UploadRelease(CFirmWareDBReg& reg, CMemoryStream* data, HTTPCallback cb, void* user)
{
    // Both fields are checked before any traffic, so a refused call leaves the server untouched.
    if (reg.FileName.IsEmpty() || reg.Comment.IsEmpty()) return SetResult(1);
    SetPaths();
    // The file goes up before its record is posted, so a failed upload leaves no record pointing
    // to a missing file.
    if (!Upload(data, reg.FileName, cb, user)) return SetResult(4);
    Notify(cb, user, 4, 0, "Registrando la actualizaci\363n.");
    if (!Connect()) {
        Notify(cb, user, 8, -1, "Error al conectar: No se pudo registrar la actualizaci\363n.");
        return SetResult(2);
    }
    if (reg.Key.IsEmpty()) reg.Key = reg.MakeKey();
    unsigned state = 0;
    // A state that is no number or is zero becomes "01", also in the caller's record: "00" is
    // replaced, "03" stays.
    if (!ParseUInt(reg.State.c_str(), &state) || state == 0) reg.State = "01";
    bool ok = PostForm(BuildRecordForm(reg, 0));
    if (ok) {
        // A second record follows the first: same file and comment, but version fields 0 and state
        // "00". Its key is made after the fields are cleared, as it must not be the key of the
        // release itself. If this post fails the result is 3, although the first one has gone
        // through.
        CFirmWareDBReg line = reg;
        line.Ver = line.SubVer = line.Rev = 0;
        line.Key = line.MakeKey();
        line.State = "00";
        Disconnect();
        ok = Connect() && PostForm(BuildRecordForm(line, 2));
    }
    Disconnect();
    UpdateResultMessage();
    if (ok)
        Notify(cb, user, 8, 0, "La actualizaci\363n esta lista para ser descargada.");
    else
        Notify(cb, user, 8, -1, "Error: No se pudo registrar la actualizaci\363n.");
    return ok ? 0 : 3;
}

int CQRYFirmWare::RegisterCommercialVersion(CFirmWareDBReg& reg, HTTPCallback cb, void* user)
{
    if (reg.FileName.IsEmpty() || reg.Comment.IsEmpty()) return SetResult(1);
    SetPaths();
    Notify(cb, user, 4, 0, "Verificando la existencia de la actualizaci\363n...");
    if (CheckUploaded(reg.FileName, cb, user) == 0) return 3;
    Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (!Connect()) {
        Notify(cb, user, 8, -1, "Error al conectar: No se pudo registrar la actualizaci\363n.");
        return SetResult(2);
    }
    Notify(cb, user, 4, 0, "Registrando la actualizaci\363n.");
    if (reg.Key.IsEmpty()) reg.Key = reg.MakeKey();
    // What is posted is a copy with version 0, subversion 0, revision 1 and state "02", its key
    // made from those values. The caller's record changes at most in its key, if that was empty.
    CFirmWareDBReg line = reg;
    line.Ver = 0;
    line.SubVer = 0;
    line.Rev = 1;
    line.Key = line.MakeKey();
    line.State = "02";
    bool ok = PostForm(BuildRecordForm(line, 2));
    Notify(cb, user, 4, 0, "Cerrando la conecci\363n...");
    Disconnect();
    UpdateResultMessage();
    if (ok)
        Notify(cb, user, 8, 0, "La actualizaci\363n esta lista para ser descargada.");
    else
        Notify(cb, user, 8, -1, "Error: No se pudo registrar la actualizaci\363n.");
    // Here SetResult does replace the server's text, with the fixed one for 0 or 3.
    return SetResult(ok ? 0 : 3);
}

int CQRYFirmWare::ModifyRelease(CFirmWareDBReg& reg, HTTPCallback cb, void* user)
{
    if (reg.Id == 0 || reg.FileName.IsEmpty() || reg.Comment.IsEmpty()) return SetResult(1);
    Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (!Connect()) {
        Notify(cb, user, 4, 0, "No se pudo conectar.");
        return SetResult(2);
    }
    SetPaths();
    unsigned state = 0;
    // With a state that is zero or no number, the key is rebuilt by MakeLineKey; otherwise the
    // caller's key is sent as it came. The state itself is not corrected here, unlike in
    // UploadRelease.
    if (!ParseUInt(reg.State.c_str(), &state) || state == 0) reg.Key = reg.MakeLineKey();
    Notify(cb, user, 4, 0, "Enviando petici\363n...");
    bool ok = PostForm(BuildRecordForm(reg, 1));
    Disconnect();
    UpdateResultMessage();
    Notify(cb, user, 4, 0, ok ? "Actualizaci\363n completada." : "Fall\363 la actualizaci\363n.");
    return ok ? 0 : 3;
}

int CQRYFirmWare::DeleteRelease(const AnsiString& reference, HTTPCallback cb, void* user)
{
    if (reference.IsEmpty()) return SetResult(1);
    Notify(cb, user, 4, 0, "Conectando con el servidor...");
    if (!Connect()) {
        Notify(cb, user, 4, -1, "Error de conecci\363n.");
        return SetResult(2);
    }
    SetPaths();
    Notify(cb, user, 4, 0, "enviando petici\363n...");
    // Only the reference and the action are sent. The reference is encoded, so a "&" in it stays
    // part of the value and cannot add a field.
    bool ok = PostForm("txtRef=" + UrlEncode(reference) + "&txtAction=KTF_D");
    Disconnect();
    UpdateResultMessage();
    if (ok)
        Notify(cb, user, 4, 0, "Se elimin\363 la entrada del registro.");
    else
        Notify(cb, user, 4, -1, "No se pudo eliminar el registro.");
    return ok ? 0 : 3;
}
