/*
 * Gives one byte interface over three sources: a file opened in place, a temporary file that later
 * replaces its target, and a copy in memory. Small writes collect in one pending block, which
 * WriteAt extends while the offsets join up and Flush hands to WriteRaw; ReadAt flushes first, so
 * that it sees them. Read keeps its own position and read-ahead buffer, and Append its own end
 * position. A failed write is remembered in m_failed until the next opening, and Close then
 * refuses to commit.
 */
#include "formats/BinFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vcl/Cp1252.h"

namespace {
constexpr size_t kPendingCap = size_t(1) << 20;  // write-behind buffer
constexpr size_t kReadAhead = size_t(1) << 18;   // sequential read buffer
}  // namespace

CBinFile::~CBinFile()
{
    Discard();
}

bool CBinFile::Open(const AnsiString& name, bool readOnly, bool create, bool* created)
{
    Discard();
    if (created)
        *created = false;
    std::string path = ToSystemPath(name);
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
    // With O_EXCL, created becomes true only when this call made the file; if another process
    // makes it between the two opens, the second one fails and so does Open.
    if (fd < 0 && create && !readOnly && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 && created)
            *created = true;
    }
    if (fd < 0)
        return false;
    struct stat st {};
    // Only regular files: a folder, a pipe or a device could not be read as a
    // table (and a pipe could block for ever).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = st.st_size;
    m_failed = false;
    m_readPos = m_appendPos = 0;
    return true;
}

bool CBinFile::OpenMemory(const void* data, size_t n)
{
    Discard();
    if (n > size_t(INT64_MAX))
        return false;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    m_memory.assign(b, b + (b ? n : 0));
    m_inMemory = true;
    m_size = int64_t(m_memory.size());
    m_failed = false;
    m_readPos = m_appendPos = 0;
    return true;
}

bool CBinFile::CreateReplacement(const AnsiString& name)
{
    Discard();
    if (!m_replacement.Open(name))
        return false;
    // The descriptor belongs to m_replacement, so Close and Discard end it through Commit or Abort
    // and merely forget the number here.
    m_fd = m_replacement.Fd();
    m_size = 0;
    m_failed = false;
    m_readPos = m_appendPos = 0;
    return true;
}

int64_t CBinFile::GetSize() const
{
    if (m_inMemory)
        return m_size;
    if (m_fd < 0)
        return -1;
    // The pending block may reach past the bytes on disk: with 100 on disk and 30 pending from 90
    // the size is 120, while 5 pending from 10 leave it at 100.
    int64_t end = int64_t(m_pendOffset + m_pendSize);
    return m_pendSize == 0 || end < m_size ? m_size : end;
}

bool CBinFile::WriteRaw(uint64_t offset, const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::pwrite(m_fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, since repeating it might never end; a short
        // write goes on with the rest.
        if (w <= 0) {
            m_failed = true;
            return false;
        }
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
        if (int64_t(offset) > m_size)
            m_size = int64_t(offset);
    }
    return true;
}

bool CBinFile::LockExclusive()
{
    if (m_fd < 0)
        return false;
    int r;
    do {
        // LOCK_NB answers at once instead of waiting for the holder; the lock ends when the file
        // is closed.
        r = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool CBinFile::Truncate(uint64_t size)
{
    if (m_fd < 0 || size > uint64_t(INT64_MAX))
        return false;
    m_rbuf.clear();
    if (m_pendSize != 0) {
        // Pending bytes beyond the cut are dropped before the flush: cutting to 100 with 30
        // pending from 90 keeps 10 of them.
        if (m_pendOffset >= size)
            m_pendSize = 0;
        else if (m_pendOffset + m_pendSize > size)
            m_pendSize = size_t(size - m_pendOffset);
    }
    if (!Flush())
        return false;
    int r;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return false;
    m_size = int64_t(size);
    if (m_appendPos > size)
        m_appendPos = size;
    return true;
}

bool CBinFile::Flush()
{
    if (m_fd < 0)
        return false;
    if (m_pendSize == 0)
        return true;
    bool ok = WriteRaw(m_pendOffset, m_pending.get(), m_pendSize);
    // The block is emptied even after a failure; m_failed keeps the error for Close.
    m_pendSize = 0;
    return ok;
}

bool CBinFile::WriteAt(uint64_t offset, const void* data, size_t n)
{
    if (m_fd < 0 || offset > uint64_t(INT64_MAX) - n)
        return false;
    if (n == 0)
        return true;
    // The read-ahead buffer may hold older bytes of the range being written.
    m_rbuf.clear();
    // Bytes that start inside the pending block or right after it join it
    // (a table record overwrites the end mark written after the one before).
    if (m_pendSize != 0 && offset >= m_pendOffset && offset - m_pendOffset <= m_pendSize &&
        offset - m_pendOffset + n <= kPendingCap) {
        const size_t at = size_t(offset - m_pendOffset);
        std::memcpy(m_pending.get() + at, data, n);
        // With 33 bytes pending from 0, a write of 10 at 32 gives 42; a write wholly inside leaves
        // the size as it is.
        m_pendSize = std::max(m_pendSize, at + n);
        return true;
    }
    if (!Flush())
        return false;
    // A block this large gains nothing from gathering and goes out without a copy.
    if (n >= kPendingCap)
        return WriteRaw(offset, data, n);
    if (!m_pending)
        m_pending.reset(new uint8_t[kPendingCap]);
    std::memcpy(m_pending.get(), data, n);
    m_pendSize = n;
    m_pendOffset = offset;
    return true;
}

bool CBinFile::Append(const void* data, size_t n)
{
    if (!WriteAt(m_appendPos, data, n))
        return false;
    m_appendPos += n;
    return true;
}

size_t CBinFile::ReadAt(uint64_t offset, void* data, size_t n)
{
    if (m_inMemory) {
        if (offset >= m_memory.size())
            return 0;
        const size_t take = std::min(n, m_memory.size() - size_t(offset));
        if (take)
            std::memcpy(data, m_memory.data() + offset, take);
        return take;
    }
    if (m_fd < 0 || offset > uint64_t(INT64_MAX))
        return 0;
    if (m_pendSize != 0 && !Flush())
        return 0;
    uint8_t* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        // The end of the file and a read error both stop here, so the caller sees just a short
        // count.
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

size_t CBinFile::Read(void* data, size_t n)
{
    if (m_inMemory) {
        const size_t r = ReadAt(m_readPos, data, n);
        m_readPos += r;
        return r;
    }
    if (m_fd < 0)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        uint64_t pos = m_readPos;
        if (pos >= m_rbufOffset && pos < m_rbufOffset + m_rbuf.size()) {
            size_t at = size_t(pos - m_rbufOffset);
            size_t take = std::min(n - done, m_rbuf.size() - at);
            std::memcpy(p + done, m_rbuf.data() + at, take);
            done += take;
            m_readPos += take;
            continue;
        }
        // Large reads go straight to the caller's buffer.
        if (n - done >= kReadAhead) {
            size_t r = ReadAt(pos, p + done, n - done);
            done += r;
            m_readPos += r;
            break;
        }
        m_rbuf.resize(kReadAhead);
        size_t r = ReadAt(pos, m_rbuf.data(), kReadAhead);
        // Cut to what was really read, so that a short read near the end offers no bytes beyond
        // the file.
        m_rbuf.resize(r);
        m_rbufOffset = pos;
        if (r == 0)
            break;
    }
    return done;
}

bool CBinFile::Close()
{
    if (m_inMemory) {
        Discard();
        return true;
    }
    if (m_fd < 0)
        return false;
    // An earlier failed write counts as well, although its bytes have left the pending block by
    // now; a replacement that lacks them must not reach the target.
    bool ok = Flush() && !m_failed;
    if (IsReplacement()) {
        if (ok)
            ok = m_replacement.Commit();
        else
            m_replacement.Abort();
        m_fd = -1;
    } else {
        if (::close(m_fd) != 0)
            ok = false;
        m_fd = -1;
    }
    m_pending.reset();
    m_pendSize = 0;
    m_rbuf.clear();
    return ok;
}

void CBinFile::Discard()
{
    if (m_inMemory) {
        m_inMemory = false;
        m_memory = std::vector<uint8_t>();
        m_size = 0;
        return;
    }
    if (m_fd < 0)
        return;
    if (IsReplacement()) {
        m_replacement.Abort();
        m_fd = -1;
    } else {
        Flush();
        ::close(m_fd);
        m_fd = -1;
    }
    m_pending.reset();
    m_pendSize = 0;
    m_rbuf.clear();
}
