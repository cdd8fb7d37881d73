// Whole-file reading and atomic replacement of files. Names are cp1252
// texts; '\' and '/' both separate folders. Failures set errno.
#pragma once

#include <cstddef>
#include <string>

#include "platform/vcl/AnsiString.h"

// Appends the file's bytes to out. False (out unchanged) when the file cannot
// be opened or read, is a folder, or is larger than maxBytes.
bool ReadWholeFile(const AnsiString& name, std::string& out, size_t maxBytes = SIZE_MAX);

// Writes the bytes to a new file beside the target, flushes it and renames it
// over the target: on failure the old file stays as it was and no temporary
// file is left. A new file gets the default mode (0666 less the umask); an
// existing one keeps its mode.
bool WriteFileAtomic(const AnsiString& name, const void* data, size_t size);

// Writes all size bytes to the descriptor, going on after interrupted or
// short writes; false (errno set) on an error.
bool WriteAllFd(int fd, const void* data, size_t size);

// A file replaced atomically. Open makes a new temporary file beside the
// target (through a symbolic link, beside the file it points at); the caller
// writes to Fd(); Commit flushes it, gives it the old file's mode and renames
// it over the target. Until then, and whenever Commit fails or the object is
// destroyed first, the target stays byte-identical and the temporary file is
// removed.
class TAtomicFile {
public:
    TAtomicFile() = default;
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;
    ~TAtomicFile() { Abort(); }

    // False (errno set) when the name is empty or ends in a separator, when
    // it denotes something other than a regular file, or when the temporary
    // file cannot be made. A file still open is abandoned first.
    bool Open(const AnsiString& name);
    bool IsOpen() const { return fd_ >= 0; }
    // The temporary file, open for reading and writing.
    int Fd() const { return fd_; }
    // Replaces the target; false (errno set) on any failure, the target then
    // unchanged. The descriptor is closed on every path.
    bool Commit();
    // Closes and removes the temporary file; the target stays as it was.
    void Abort();

private:
    int fd_ = -1;
    std::string target_;
    std::string tmp_;
};
