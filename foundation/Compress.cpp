#include "foundation/Compress.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/CompressCrc.h"
#include "foundation/Files.h"
#include "foundation/Refusal.h"
#include "platform/vcl/Cp1252.h"
#include "platform/vcl/FileIO.h"

namespace {

constexpr uint32_t kHeader = 8;
// The slack a stream may give beyond its stored length.
constexpr uint64_t kSlack = 32768;
// Input fed to zlib per step (progress is reported after each).
constexpr uint32_t kChunk = 1u << 20;
// The file operations' buffer.
constexpr size_t kFileBuffer = 1u << 20;
// First reservation when unpacking, per packed byte; the output then grows
// by doubling, so a forged stored length reserves nothing by itself.
constexpr uint64_t kFirstRatio = 8;
constexpr uint64_t kFirstMin = 64 * 1024;

// Closes a descriptor on every exit.
struct AutoFd {
    int fd = -1;
    AutoFd() = default;
    explicit AutoFd(int f) : fd(f) {}
    AutoFd(const AutoFd&) = delete;
    AutoFd& operator=(const AutoFd&) = delete;
    ~AutoFd() { if (fd >= 0) ::close(fd); }
    int release() { int f = fd; fd = -1; return f; }
};

// Closes a gzip handle on every exit.
struct GzAutoClose {
    gzFile gz = nullptr;
    ~GzAutoClose() { if (gz) gzclose(gz); }
    int close()
    {
        int r = gz ? gzclose(gz) : Z_OK;
        gz = nullptr;
        return r;
    }
};

// Removes a file on every exit unless kept.
struct AutoUnlink {
    std::string path;
    bool keep = false;
    ~AutoUnlink() { if (!keep && !path.empty()) ::unlink(path.c_str()); }
};

int openRead(const AnsiString& path)
{
    std::string p = ToSystemPath(path);
    if (p.empty()) return -1;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Reads up to n bytes, retrying short reads; -1 on error.
ssize_t readFull(int fd, void* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// ceil(total * 100 / whole), in 64 bits.
int ceilPercent(uint64_t total, uint64_t whole)
{
    if (whole == 0) return 100;
    uint64_t p = (total * 100 + whole - 1) / whole;
    return static_cast<int>(std::min<uint64_t>(p, 100));
}

// Reports a percentage when it differs from the last one; false when the
// callback asks to stop.
bool reportFile(const CZLib::ProgressFn& cb, int& last, int percent)
{
    if (!cb || percent == last) return true;
    last = percent;
    return cb(percent);
}

// Keeps at least want bytes of a file available to an inflate unless the
// file ends first: what is left moves to the buffer's start and the rest is
// read behind it. Answers the bytes this call read, or -1 on a read error;
// eof and read (the file bytes read so far) follow the file.
ssize_t refillInput(int fd, uint8_t* buf, z_stream& zs, size_t want, bool& eof, uint64_t& read)
{
    if (zs.avail_in >= want || eof) return 0;
    if (zs.avail_in) std::memmove(buf, zs.next_in, zs.avail_in);
    size_t have = zs.avail_in;
    const ssize_t n = readFull(fd, buf + have, kFileBuffer - have);
    if (n < 0) return -1;
    if (n == 0) eof = true;
    have += static_cast<size_t>(n);
    read += static_cast<uint64_t>(n);
    zs.next_in = buf;
    zs.avail_in = static_cast<uInt>(have);
    return n;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length a gzip file of size bytes states for its (last member's) data:
// its last 4 bytes. False when they cannot be read.
bool statedLength(int fd, int64_t size, uint64_t& stated)
{
    uint8_t tail[4];
    if (size < 4 || ::pread(fd, tail, 4, size - 4) != 4) return false;
    stated = le32(tail);
    return true;
}

// Output room while zlib still reads a member's header: zlib checks the
// header, and the CRC-32 of the few bytes it unpacks meanwhile.
constexpr size_t kHeaderRoom = 4096;

// Inflates the gzip members of an open file (read from its start) one after
// another, the input through a 1 MB buffer. zlib checks each member's header;
// the CRC-32 and the length of its data are checked here as it ends (Crc32 is
// several times faster than zlib's own), against the 8 trailing bytes that
// zlib reads without checking them.
class GzipInflater {
public:
    GzipInflater() = default;
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;
    ~GzipInflater()
    {
        if (init_) inflateEnd(&zs_);
    }

    bool Start(int fd)
    {
        fd_ = fd;
        buf_.reset(new (std::nothrow) uint8_t[kFileBuffer]);
        if (!buf_ || inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return false;
        init_ = true;
        return beginMember();
    }

    // Keeps at least want input bytes available unless the file ends first;
    // answers the bytes read, -1 on a read error.
    ssize_t Fill(size_t want) { return refillInput(fd_, buf_.get(), zs_, want, eof_, read_); }

    // Whether an inflate can go on: input is at hand, or zlib may still hold
    // output (a member that needs more input is cut short).
    bool CanInflate() const { return zs_.avail_in != 0 || outFull_; }

    // Inflates up to n bytes into dst (got tells how many). A member that
    // ends here is verified and Ended() becomes true. False for damaged or
    // cut data and for a check value or length that does not match.
    bool Inflate(uint8_t* dst, size_t n, size_t& got)
    {
        got = 0;
        if (!CanInflate()) return false;
        const uInt room = static_cast<uInt>(std::min<size_t>(n, zlibChecks_ ? kHeaderRoom : size_t(1) << 30));
        zs_.next_out = dst;
        zs_.avail_out = room;
        const int r = inflate(&zs_, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) return false;
        got = room - zs_.avail_out;
        outFull_ = zs_.avail_out == 0;
        crc_ = Crc32(crc_, dst, got);
        length_ += static_cast<uint32_t>(got);
        if (zlibChecks_ && head_.done == 1) {
            // The header is checked: the data's check is ours from here on.
            if (inflateValidate(&zs_, 0) != Z_OK) return false;
            zlibChecks_ = false;
        }
        if (r == Z_STREAM_END) {
            if (!trailerMatches()) return false;
            ended_ = true;
        }
        return true;
    }

    bool Ended() const { return ended_; }

    // After a member ended, with two input bytes asked for: 1 when they
    // begin another member (which is then begun), 0 when the data ends there
    // (whatever follows is ignored), -1 on a failure.
    int NextMember()
    {
        if (zs_.avail_in < 2 || zs_.next_in[0] != 0x1F || zs_.next_in[1] != 0x8B) return 0;
        if (inflateReset(&zs_) != Z_OK || !beginMember()) return -1;
        ended_ = false;
        outFull_ = false;
        return 1;
    }

    // The file bytes inflated so far.
    uint64_t Consumed() const { return read_ - zs_.avail_in; }

private:
    bool beginMember()
    {
        head_ = gz_header{};
        crc_ = 0;
        length_ = 0;
        zlibChecks_ = true;
        return inflateValidate(&zs_, 1) == Z_OK && inflateGetHeader(&zs_, &head_) == Z_OK;
    }

    // The 8 bytes that end the member just inflated, still in the buffer
    // before the next input or read again from the file, state the member's
    // CRC-32 and its length modulo 2^32.
    bool trailerMatches() const
    {
        uint8_t t[8];
        if (zs_.next_in - buf_.get() >= 8) {
            std::memcpy(t, zs_.next_in - 8, 8);
        } else {
            const uint64_t end = Consumed();
            if (end < 8) return false;
            ssize_t got;
            do {
                got = ::pread(fd_, t, 8, static_cast<off_t>(end - 8));
            } while (got < 0 && errno == EINTR);
            if (got != 8) return false;
        }
        return le32(t) == crc_ && le32(t + 4) == length_;
    }

    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buf_;
    z_stream zs_{};
    gz_header head_{};
    bool init_ = false;
    bool eof_ = false;
    bool ended_ = false;      // the current member is complete and verified
    bool outFull_ = false;    // the last inflate filled all its room
    bool zlibChecks_ = true;  // zlib still reads and checks the header
    uint64_t read_ = 0;       // file bytes read
    uint32_t crc_ = 0;        // of the member's data so far
    uint32_t length_ = 0;     // of the member's data so far, modulo 2^32
};

// Inflates the gzip members of an open file one after another. room(at, n)
// gives where the next output goes (false stops); took(n, consumed) is told
// the n bytes that came and the file bytes inflated so far (false stops).
// Bytes after a member that do not start another one are ignored. Every
// member's check value and length are verified: a file cut anywhere, even
// inside the 8 trailing bytes, fails.
template <class Room, class Took>
bool inflateMembers(int fd, Room&& room, Took&& took)
{
    GzipInflater inf;
    if (!inf.Start(fd)) return false;
    for (;;) {
        if (inf.Fill(1) < 0 || !inf.CanInflate()) return false;
        uint8_t* at = nullptr;
        size_t n = 0;
        if (!room(at, n)) return false;
        size_t got = 0;
        if (!inf.Inflate(at, n, got)) return false;
        if (!took(got, inf.Consumed())) return false;
        if (inf.Ended()) {
            if (inf.Fill(2) < 0) return false;
            const int next = inf.NextMember();
            if (next < 0) return false;
            if (next == 0) break;
        }
    }
    return true;
}

// Gunzips source into the open descriptor out (which it closes); stops with
// false once more than limit bytes come out.
bool gunzipToFd(const AnsiString& source, AutoFd& out, const CZLib::ProgressFn& cb, uint64_t limit)
{
    AutoFd in(openRead(source));
    if (in.fd < 0) return false;
    int64_t s = fileSize(in.fd);
    if (s <= 0) return false;
    std::unique_ptr<uint8_t[]> obuf(new (std::nothrow) uint8_t[kFileBuffer]);
    if (!obuf) return false;

    uint64_t total = 0;
    uint64_t expected = 7 * static_cast<uint64_t>(s);
    int last = -1;
    const bool ok = inflateMembers(
        in.fd,
        [&](uint8_t*& at, size_t& n) {
            at = obuf.get();
            n = kFileBuffer;
            return true;
        },
        [&](size_t n, uint64_t) {
            if (!n) return true;
            total += n;
            if (total > limit) return false;
            if (total > expected) expected = total;
            if (!reportFile(cb, last, ceilPercent(total, expected))) return false;
            return WriteAllFd(out.fd, obuf.get(), n);
        });
    if (!ok) return false;
    if (::close(out.release()) != 0) return false;
    return !cb || cb(100);
}

// Gunzips source straight into the stream (emptied first); the same checks
// as gunzipToFd. The stream is reserved from the length the last member's
// trailer states, bounded by the file's size, and grows by doubling beyond
// it.
bool gunzipToStream(const AnsiString& source, CMemoryStream& dst, const CZLib::ProgressFn& cb, uint64_t limit)
{
    AutoFd in(openRead(source));
    if (in.fd < 0) return false;
    const int64_t s = fileSize(in.fd);
    if (s <= 0) return false;

    uint64_t size = kFirstMin;
    if (s >= 18) {
        uint64_t stated = 0;
        if (statedLength(in.fd, s, stated)) {
            // A forged trailer reserves at most 16 bytes per packed byte;
            // more output grows the stream by doubling.
            size = std::max<uint64_t>(size, std::min<uint64_t>(stated, uint64_t(s) * 16));
        }
    }
    size = std::min<uint64_t>(size + 1, limit);
    dst.CountOnly = false;
    dst.SetSize(0);
    dst.ReadPos = 0;
    dst.WritePos = 0;
    // Inflate overwrites the room before anything reads it: no clearing.
    if (!dst.SetSizeForWrite(static_cast<uint32_t>(size))) return false;

    uint64_t total = 0;
    int last = -1;
    const bool ok = inflateMembers(
        in.fd,
        [&](uint8_t*& at, size_t& n) {
            if (total == size) {
                if (size >= limit) return false;
                size = std::min<uint64_t>(limit, size * 2);
                if (!dst.SetSizeForWrite(static_cast<uint32_t>(size))) return false;
            }
            at = dst.GetData() + total;
            n = static_cast<size_t>(std::min<uint64_t>(size - total, kFileBuffer * 64));
            return true;
        },
        [&](size_t n, uint64_t consumed) {
            total += n;
            return reportFile(cb, last, ceilPercent(consumed, static_cast<uint64_t>(s)));
        });
    if (!ok) return false;
    dst.SetSize(static_cast<uint32_t>(total));
    dst.WritePos = static_cast<int32_t>(total);
    dst.ReadPos = 0;
    return !cb || cb(100);
}

} // namespace

CZLib::~CZLib()
{
    OnProgress = nullptr;
    Clear();
}

void CZLib::Clear()
{
    for (CMemoryStream* s : {&Packed, &Plain}) {
        s->SetSize(0);
        s->ReadPos = 0;
        s->WritePos = 0;
    }
    PackedLength = 0;
    PlainLength = 0;
}

bool CZLib::report(int& last, int percent)
{
    if (!OnProgress || percent == last) return true;
    last = percent;
    return OnProgress(percent);
}

bool CZLib::Compress(int level)
{
    if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
    const uint32_t n = Plain.GetSize();
    const uint8_t* src = Plain.GetData();

    uint64_t room = static_cast<uint64_t>(n) * 12 / 10 + 20;
    room = std::min<uint64_t>(room, CMemoryStream::kMaxSize - kHeader);

    PackedLength = 0;
    Packed.CountOnly = false;
    Packed.SetSize(0);
    Packed.ReadPos = 0;
    Packed.WritePos = 0;
    Packed.SetSize(static_cast<uint32_t>(kHeader + room));
    uint8_t* dst = Packed.GetData();
    std::memcpy(dst, "Gz10", 4);
    for (int i = 0; i < 4; ++i) dst[4 + i] = static_cast<uint8_t>(n >> (8 * i));

    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) {
        Packed.SetSize(0);
        return false;
    }
    zs.next_out = dst + kHeader;
    zs.avail_out = static_cast<uInt>(room);
    uint32_t consumed = 0;
    int last = -1;
    bool ok = false;
    for (;;) {
        uint32_t take = std::min(kChunk, n - consumed);
        zs.next_in = const_cast<Bytef*>(src ? src + consumed : nullptr);
        zs.avail_in = take;
        bool final = consumed + take == n;
        int r = deflate(&zs, final ? Z_FINISH : Z_NO_FLUSH);
        consumed += take - zs.avail_in;
        if (r == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (r != Z_OK || zs.avail_out == 0) break; // a zlib error, or no room left
        if (!report(last, static_cast<int>(static_cast<uint64_t>(consumed) * 100 / (n ? n : 1)))) break;
    }
    uint32_t len = static_cast<uint32_t>(zs.total_out);
    deflateEnd(&zs);
    if (ok) ok = report(last, 100);
    if (!ok) {
        Packed.SetSize(0);
        Packed.WritePos = 0;
        return false;
    }
    Packed.SetSize(kHeader + len);
    Packed.WritePos = static_cast<int32_t>(kHeader + len);
    PackedLength = static_cast<int32_t>(len);
    return true;
}

bool CZLib::Decompress(CMemoryStream* src, CMemoryStream* dst)
{
    if (!src) src = &Packed;
    if (!dst) dst = &Plain;
    if (src == dst) return false;

    auto fail = [&] {
        dst->SetSize(0);
        dst->ReadPos = 0;
        dst->WritePos = 0;
        if (dst == &Plain) PlainLength = 0;
        return false;
    };

    const uint32_t p = src->GetSize();
    const uint8_t* in = src->GetData();
    if (src->CountOnly || p <= 7 || !in || std::memcmp(in, "Gz10", 4) != 0) return Refused("gz10: header");
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(in[4 + i]) << (8 * i);

    const uint64_t limit = std::min<uint64_t>(stored + kSlack, CMemoryStream::kMaxSize);
    uint64_t size = std::min(limit, std::max(kFirstMin, static_cast<uint64_t>(p) * kFirstRatio));

    dst->CountOnly = false;
    dst->SetSize(0);
    dst->ReadPos = 0;
    dst->WritePos = 0;
    dst->SetSize(static_cast<uint32_t>(size));

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return fail();
    const uint32_t body = p - kHeader;
    uint32_t fed = 0;
    uint64_t produced = 0;
    int last = -1;
    bool ok = false;
    for (;;) {
        if (zs.avail_in == 0 && fed < body) {
            uint32_t take = std::min(kChunk, body - fed);
            zs.next_in = const_cast<Bytef*>(in + kHeader + fed);
            zs.avail_in = take;
            fed += take;
        }
        // At the limit the stream may still end (its check value needs no
        // room); any more output is a failure.
        bool atLimit = false;
        if (produced == size) {
            if (size >= limit) {
                atLimit = true;
            } else {
                size = std::min(limit, size * 2);
                dst->SetSize(static_cast<uint32_t>(size));
            }
        }
        zs.next_out = dst->GetData() + produced;
        zs.avail_out = static_cast<uInt>(size - produced);
        uInt before = zs.avail_out;
        int r = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (r == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Too long, damaged, or cut short.
        if (atLimit) {
            Refused("gz10: longer than the stored length");
            break;
        }
        if (r != Z_OK) {
            Refused(r == Z_BUF_ERROR ? "gz10: stream cut short" : "gz10: damaged stream");
            break;
        }
        uint64_t used = static_cast<uint64_t>(fed) - zs.avail_in;
        if (!report(last, static_cast<int>(used * 100 / (body ? body : 1)))) break;
    }
    inflateEnd(&zs);
    if (ok && produced < stored) ok = Refused("gz10: shorter than the stored length");
    if (ok) ok = report(last, 100);
    if (!ok) return fail();
    dst->SetSize(static_cast<uint32_t>(produced));
    dst->WritePos = static_cast<int32_t>(produced);
    dst->ReadPos = 0;
    if (dst == &Plain) PlainLength = static_cast<int32_t>(produced);
    return true;
}

bool CZLib::GzipFile(const AnsiString& source, const AnsiString& target, const ProgressFn& callback)
{
    if (source.IsEmpty() || target.IsEmpty()) return false;
    AutoFd in(openRead(source));
    if (in.fd < 0) return false;
    int64_t size = fileSize(in.fd);
    if (size < 0) return false;
    if (size == 0) size = 1;

    TAtomicFile o;
    if (!o.Open(target)) return false;

    // The gzip handle gets its own descriptor; ours stays for the flush.
    int gzfd = ::dup(o.Fd());
    if (gzfd < 0) return false;
    GzAutoClose gz;
    gz.gz = gzdopen(gzfd, "wb");
    if (!gz.gz) {
        ::close(gzfd);
        return false;
    }
    gzbuffer(gz.gz, 128 * 1024);

    std::unique_ptr<char[]> buf(new (std::nothrow) char[kFileBuffer]);
    if (!buf) return false;
    uint64_t total = 0;
    int last = -1;
    for (;;) {
        ssize_t n = readFull(in.fd, buf.get(), kFileBuffer);
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (!reportFile(callback, last, ceilPercent(total, static_cast<uint64_t>(size)))) return false;
        if (gzwrite(gz.gz, buf.get(), static_cast<unsigned>(n)) != static_cast<int>(n)) return false;
    }
    if (gz.close() != Z_OK) return false;
    if (callback && !callback(100)) return false;
    return o.Commit();
}

bool CZLib::WriteGzip(int fd, int level)
{
    if (fd < 0 || Plain.CountOnly) return false;
    if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
    const uint32_t n = Plain.GetSize();
    const uint8_t* src = Plain.GetData();
    std::unique_ptr<uint8_t[]> obuf(new (std::nothrow) uint8_t[kFileBuffer]);
    if (!obuf) return false;
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&zs};
    uint32_t consumed = 0;
    int last = -1;
    for (;;) {
        const uint32_t take = std::min(kChunk, n - consumed);
        const bool final = consumed + take == n;
        zs.next_in = const_cast<Bytef*>(src ? src + consumed : nullptr);
        zs.avail_in = take;
        int r;
        do {
            zs.next_out = obuf.get();
            zs.avail_out = static_cast<uInt>(kFileBuffer);
            r = deflate(&zs, final ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) return false;
            const size_t out = kFileBuffer - zs.avail_out;
            if (out && !WriteAllFd(fd, obuf.get(), out)) return false;
        } while (zs.avail_out == 0 || (final && r != Z_STREAM_END));
        consumed += take - zs.avail_in;
        if (final) break;
        if (!report(last, static_cast<int>(static_cast<uint64_t>(consumed) * 100 / (n ? n : 1)))) return false;
    }
    return report(last, 100);
}

bool CZLib::GunzipFile(const AnsiString& source, const AnsiString& target, const ProgressFn& callback)
{
    if (source.IsEmpty() || target.IsEmpty()) return false;
    {
        // The source must exist and hold something before the target is made.
        AutoFd in(openRead(source));
        if (in.fd < 0 || fileSize(in.fd) <= 0) return false;
    }
    std::string out = ToSystemPath(target);
    AutoFd o(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (o.fd < 0) return false;
    AutoUnlink guard{out};
    guard.keep = gunzipToFd(source, o, callback, UINT64_MAX);
    return guard.keep;
}

bool CZLib::IsGz10File(const AnsiString& path)
{
    AutoFd f(openRead(path));
    if (f.fd < 0) return false;
    unsigned char head[kHeader];
    if (readFull(f.fd, head, kHeader) != static_cast<ssize_t>(kHeader)) return false;
    if (::strncasecmp(reinterpret_cast<const char*>(head), "Gz10", 4) != 0) return false;
    return fileSize(f.fd) > static_cast<int64_t>(kHeader);
}

bool CZLib::IsGzipFile(const AnsiString& path)
{
    AutoFd f(openRead(path));
    if (f.fd < 0) return false;
    unsigned char head[4];
    if (readFull(f.fd, head, 4) != 4) return false;
    if (head[0] != 0x1F || head[1] != 0x8B || head[2] != 0x08 || head[3] >= 32) return false;
    return fileSize(f.fd) > 9;
}

bool CZLib::LoadFile(const AnsiString& path, int /*flag*/, bool keepPacked)
{
    Clear();
    if (IsGzipFile(path)) {
        // Straight into memory; the plain data must fit a stream.
        const bool ok = gunzipToStream(path, Plain, OnProgress, CMemoryStream::kMaxSize);
        if (!ok) Clear();
        PlainLength = ok ? static_cast<int32_t>(Plain.GetSize()) : 0;
        return ok;
    }
    if (IsGz10File(path)) {
        if (Packed.LoadFromFile(path) && Decompress()) {
            if (!keepPacked) {
                Packed.SetSize(0);
                Packed.ReadPos = 0;
                Packed.WritePos = 0;
            }
            return true;
        }
        Clear();
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Unpacking on demand

struct CGzipSource::State {
    AutoFd in;
    uint64_t fileSize = 0;
    uint64_t stated = 0;
    GzipInflater inf;
    bool init = false;
    bool failed = false;
    bool stopped = false;

    // Keeps at least want input bytes available unless the file ends first.
    bool fill(size_t want, const std::function<bool(uint64_t, uint64_t)>& cb)
    {
        const ssize_t n = inf.Fill(want);
        if (n < 0) return false;
        if (cb && n > 0 && !cb(inf.Consumed(), fileSize)) {
            stopped = true;
            return false;
        }
        return true;
    }

    // Up to n plain bytes into dst (got tells how many); false on any
    // failure. At the end of the data, true with got 0 and the member ended.
    bool step(uint8_t* dst, size_t n, size_t& got, const std::function<bool(uint64_t, uint64_t)>& cb)
    {
        got = 0;
        if (inf.Ended()) {
            // Another member may follow; anything else ends the data.
            if (!fill(2, cb)) return false;
            const int next = inf.NextMember();
            if (next <= 0) return next == 0;
        }
        if (!fill(1, cb)) return false;
        return inf.Inflate(dst, n, got);
    }
};

CGzipSource::CGzipSource() : m(std::make_unique<State>()) {}

CGzipSource::~CGzipSource() = default;

bool CGzipSource::Open(const AnsiString& path)
{
    m = std::make_unique<State>();
    if (!CZLib::IsGzipFile(path)) return false;
    m->in.fd = openRead(path);
    if (m->in.fd < 0) return false;
    const int64_t s = fileSize(m->in.fd);
    if (s < 18) return false;
    m->fileSize = static_cast<uint64_t>(s);
    if (!statedLength(m->in.fd, s, m->stated)) return false;
    if (!m->inf.Start(m->in.fd)) return false;
    m->init = true;
    return true;
}

uint64_t CGzipSource::GetStatedLength() const { return m->stated; }

uint64_t CGzipSource::GetFileSize() const { return m->fileSize; }

bool CGzipSource::Stopped() const { return m->stopped; }

bool CGzipSource::Pull(uint8_t* dst, size_t n)
{
    State& s = *m;
    if (!s.init || s.failed) return false;
    while (n > 0) {
        const bool wasEnded = s.inf.Ended();
        size_t got = 0;
        // A member that ended with no other after it: the data ends early.
        if (!s.step(dst, n, got, OnInput) || (got == 0 && wasEnded && s.inf.Ended())) {
            s.failed = true;
            return false;
        }
        dst += got;
        n -= got;
    }
    return true;
}

bool CGzipSource::AtEnd()
{
    State& s = *m;
    if (!s.init || s.failed) return false;
    // Any further plain byte means the data is longer.
    for (int guard = 0; guard < (1 << 20); ++guard) {
        uint8_t byte = 0;
        size_t got = 0;
        const bool wasEnded = s.inf.Ended();
        if (!s.step(&byte, 1, got, OnInput)) break;
        if (got) break;
        if (wasEnded && s.inf.Ended()) return true;
    }
    s.failed = true;
    return false;
}
