// Append-only log files and the program's debug log.
//
// Every write opens the file, appends and closes it again, so the file is
// complete on disk after each entry. Debug-log lines read
//   "hh:mm:ss.mmm " + "%08X: " (thread id) + text + CR LF
// in Windows-1252.
#pragma once

#include <atomic>

#include "foundation/Threads.h"
#include "platform/vcl/AnsiString.h"

class CLogFile {
public:
    // name: an empty name means ".log"; a name beginning with "\" lies in the
    // program's folder; a name beginning with "." is the program's file name
    // with that extension. The program's folder is used while it is
    // writable; otherwise these names lie in $XDG_STATE_HOME/tellurion/.
    CLogFile(AnsiString name, bool enabled);
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;
    virtual ~CLogFile() = default;

    // Appends the bytes; false when disabled, without a name, for no bytes,
    // or when not every byte was written. The file is opened exclusively: a
    // write fails while another holder keeps it locked.
    bool WriteRaw(const char* data, int length);
    bool Write(const AnsiString& text);
    // "hh:mm:ss.mmm text" in local time; "hh:mm:ss " alone for an empty text.
    bool WriteTimed(const char* text);
    // The text (timed or not), then CR LF; lines of several threads never mix.
    bool WriteLine(const char* text, bool timed);

    const AnsiString& GetFileName() const { return file_name_; }

    // May be cleared or set at any time, from any thread.
    std::atomic<bool> Enabled;

private:
    AnsiString file_name_;
    CMutex write_lock_;
    CMutex line_lock_;
};

class CDbgLogFile : public CLogFile {
public:
    // When enabled, writes "Iniciando el Registro." first.
    CDbgLogFile(AnsiString name, bool enabled);

    // One line: the time, "%08X: " with the calling thread's id, then the
    // message (C printf rules, C locale); the entry is cut at 4095
    // characters. Nothing while disabled.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
