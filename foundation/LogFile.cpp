/*
 * Appends text to log files through WriteRaw, the one function here that touches the file. The
 * constructor resolves the name to a path once; Print formats into a fixed buffer and hands the
 * entry to WriteLine, which writes the text, timed or not, and then the line end. WriteLine holds
 * line_lock_ over both writes and WriteRaw takes write_lock_ inside it, so the line lock must come
 * first.
 */
#include "foundation/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/Config.h"
#include "foundation/Files.h"
#include "platform/vcl/CLocale.h"
#include "platform/vcl/Cp1252.h"
#include "platform/vcl/FileIO.h"
#include "platform/win/Windows.h"

namespace {

// The last path component.
AnsiString baseName(const AnsiString& path)
{
    const std::string& s = path.str();
    size_t i = s.find_last_of("/\\");
    return i == std::string::npos ? path : AnsiString(s.substr(i + 1));
}

AnsiString resolveName(AnsiString name)
{
    if (name.IsEmpty()) name = ".log";
    if (name.str()[0] == '\\') {
        // "\x.log": in the program's folder (or the per-user state folder).
        return GetProgramDataFolder(ProgramDataKind::State) + name;
    }
    if (name.str()[0] == '.') {
        AnsiString file = GetProgramFileName(name.c_str());
        if (file.IsEmpty()) return file;
        // For ".log" and a program file /opt/app/prog, this gives prog.log inside the folder
        // GetProgramDataFolder returns.
        return GetProgramDataFolder(ProgramDataKind::State) + "/" + baseName(file);
    }
    return name;
}

} // namespace

CLogFile::CLogFile(AnsiString name, bool enabled) : Enabled(enabled), file_name_(resolveName(std::move(name))) {}

bool CLogFile::WriteRaw(const char* data, int length)
{
    if (!Enabled.load() || file_name_.IsEmpty() || !data || length <= 0) return false;
    CAutoLock lock(write_lock_);
    std::string path = ToSystemPath(file_name_);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Held by nobody else while we append.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // LOCK_NB makes a file locked elsewhere fail at once instead of waiting, and nothing is
    // written then; the close below drops the lock.
    if (ok) ok = WriteAllFd(fd, data, static_cast<size_t>(length));
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool CLogFile::Write(const AnsiString& text) { return WriteRaw(text.c_str(), text.Length()); }

bool CLogFile::WriteTimed(const char* text)
{
    if (!Enabled.load()) return false;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    AnsiString line;
    if (text && *text) {
        line = FormatC("%02d:%02d:%02d.%03d %s", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, text);
    } else {
        line = FormatC("%02d:%02d:%02d ", st.wHour, st.wMinute, st.wSecond);
    }
    return Write(line);
}

bool CLogFile::WriteLine(const char* text, bool timed)
{
    if (!Enabled.load() || file_name_.IsEmpty()) return false;
    CAutoLock lock(line_lock_);
    // An empty untimed text makes WriteRaw answer false, so no line end is written; an empty timed
    // one still has its time stamp.
    bool ok = timed ? WriteTimed(text) : WriteRaw(text, text ? static_cast<int>(std::char_traits<char>::length(text)) : 0);
    if (!ok) return false;
    return WriteRaw("\r\n", 2);
}

CDbgLogFile::CDbgLogFile(AnsiString name, bool enabled) : CLogFile(std::move(name), enabled)
{
    if (enabled) Print("Iniciando el Registro.");
}

void CDbgLogFile::Print(const char* format, ...)
{
    if (!Enabled.load() || !format) return;
    char entry[4096];
    // The prefix takes 10 characters, leaving 4086 bytes for the message and its NUL; vsnprintf
    // cuts what does not fit.
    int n = std::snprintf(entry, sizeof entry, "%08X: ", CurrentThreadId());
    if (n < 0) return;
    {
        CLocaleScope c;
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(entry + n, sizeof entry - static_cast<size_t>(n), format, ap);
        va_end(ap);
    }
    WriteLine(entry, true);
}
