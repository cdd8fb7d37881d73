// Unbuffered-by-the-C-library file access for the binary exchange formats
// (shapefiles, dBase tables). Names are cp1252 texts; '\' and '/' both
// separate folders.
//
// A file is either opened as it exists (read-only or read-write, in place),
// or created as a replacement: the bytes go to a new temporary file beside the
// target, and Commit flushes it and renames it over the target. Until then
// (and whenever Commit fails or the object is destroyed first) the target
// stays as it was and the temporary file is removed.
//
// Writes at consecutive offsets are gathered in a buffer, so that writing
// records one by one costs few system calls; reads see the buffered bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/AnsiString.h"
#include "platform/vcl/FileIO.h"

class CBinFile {
public:
    CBinFile() = default;
    CBinFile(const CBinFile&) = delete;
    CBinFile& operator=(const CBinFile&) = delete;
    // A replacement not yet committed is discarded.
    ~CBinFile();

    // An existing regular file (with create, a missing one is made empty
    // first, mode 0666 less the umask; created tells whether that happened).
    // False when it cannot be opened.
    bool Open(const AnsiString& name, bool readOnly, bool create = false, bool* created = nullptr);
    // Takes the advisory lock that keeps other writers of the file out
    // while it is open; false when someone else holds it.
    bool LockExclusive();
    // A read-only file whose bytes are a copy of the buffer: readers take
    // bytes from memory through the same interface (no file system). Writes
    // to it fail.
    bool OpenMemory(const void* data, size_t n);
    // A new file that replaces name on Commit. False when the temporary file
    // cannot be made (for example the folder does not exist).
    bool CreateReplacement(const AnsiString& name);

    bool IsOpen() const { return m_fd >= 0 || m_inMemory; }
    bool IsReplacement() const { return m_replacement.IsOpen(); }

    // Size in bytes, the pending writes included; -1 when not open.
    int64_t GetSize() const;

    // Reads up to n bytes at the offset; answers the bytes read (short at the
    // end of the file or on an error).
    size_t ReadAt(uint64_t offset, void* data, size_t n);
    // Writes n bytes at the offset; false when they could not all be written.
    bool WriteAt(uint64_t offset, const void* data, size_t n);

    // Sequential reading from the current position (starts at 0).
    size_t Read(void* data, size_t n);
    // Moves the reading position forward by n bytes (may pass the end).
    void Skip(uint64_t n) { m_readPos += n; }
    uint64_t GetReadPos() const { return m_readPos; }

    // Sequential writing after the last byte written by Append.
    bool Append(const void* data, size_t n);

    // Cuts the file (and any pending bytes) to size bytes; false on an
    // error.
    bool Truncate(uint64_t size);

    // Writes the pending bytes; false when that fails.
    bool Flush();

    // A replacement: flushes, syncs, closes and renames it over the target;
    // false on any failure, the target then unchanged and the temporary file
    // removed. An opened file: flushes and closes it; false when the pending
    // bytes could not be written. The file is closed on every path.
    bool Close();
    // Closes without keeping anything: a replacement is removed, pending
    // writes of an opened file are still attempted.
    void Discard();

private:
    bool WriteRaw(uint64_t offset, const void* data, size_t n);

    int m_fd = -1;                // the open file, or the replacement's descriptor
    bool m_inMemory = false;      // opened on m_memory instead of a file
    std::vector<uint8_t> m_memory;
    TAtomicFile m_replacement;
    bool m_failed = false;     // a write failed: a replacement is never committed
    int64_t m_size = 0;        // bytes on disk, as last known
    uint64_t m_readPos = 0;
    uint64_t m_appendPos = 0;
    // Write-behind buffer (kPendingCap bytes once used): bytes for
    // [m_pendOffset, m_pendOffset + m_pendSize).
    std::unique_ptr<uint8_t[]> m_pending;
    size_t m_pendSize = 0;
    uint64_t m_pendOffset = 0;
    // Read-ahead buffer for Read: bytes for [m_rbufOffset, + size).
    std::vector<uint8_t> m_rbuf;
    uint64_t m_rbufOffset = 0;
};
