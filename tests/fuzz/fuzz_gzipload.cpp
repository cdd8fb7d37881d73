// Loading a gzip file straight into memory: any bytes either load to plain
// data that gzipped again and loaded gives back unchanged, or are refused
// with the plain data empty; and they load exactly when zlib, checking every
// member's header, check value and length itself, takes them, to the same
// data. Unpacked on demand (read through a stream of the
// trailer's length), the same bytes give the same plain data and end there,
// or fail.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

#include "foundation/Compress.h"
#include "platform/vcl/FileIO.h"

namespace {

// A private scratch file of the bytes; removed on the way out.
struct Scratch {
    std::string path;
    explicit Scratch(const uint8_t* data, size_t size)
    {
        char name[] = "/tmp/fuzz_gzipload_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        if (size && !WriteAllFd(fd, data, size)) std::abort();
        ::close(fd);
    }
    ~Scratch() { ::unlink(path.c_str()); }
};

// zlib's own verdict, every check its own: the members one after another
// (bytes after a member that begin no other are ignored). -1 when the data
// grows past the cap.
int Reference(const uint8_t* data, size_t size, std::string& plain)
{
    constexpr size_t kCap = size_t(1) << 26;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) std::abort();
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(size);
    int verdict = 0;
    for (;;) {
        uint8_t out[1 << 16];
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int r = inflate(&zs, Z_NO_FLUSH);
        plain.append(reinterpret_cast<const char*>(out), sizeof out - zs.avail_out);
        if (plain.size() > kCap) {
            verdict = -1;
            break;
        }
        if (r == Z_STREAM_END) {
            if (zs.avail_in >= 2 && zs.next_in[0] == 0x1F && zs.next_in[1] == 0x8B) {
                if (inflateReset(&zs) != Z_OK) std::abort();
                continue;
            }
            verdict = 1;
            break;
        }
        if (r != Z_OK) break;
    }
    inflateEnd(&zs);
    return verdict;
}

} // namespace

// The plain data unpacked on demand, as a project load reads it; false when
// the source fails or the data does not end at the trailer's length.
bool OnDemand(const std::string& path, std::string& plain)
{
    CGzipSource src;
    if (!src.Open(path.c_str())) return false;
    const uint64_t stated = src.GetStatedLength();
    if (stated > (uint64_t(1) << 26)) return false;
    CMemoryStream ms;
    if (!ms.AttachSource(&src, uint32_t(stated))) return false;
    plain.assign(size_t(stated), '\0');
    const size_t head = std::min<size_t>(plain.size(), 7);
    if (!ms.Read(plain.data(), head) || !ms.ReadThrough(plain.data() + head, plain.size() - head)) return false;
    return ms.DetachSource() && src.AtEnd();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Only what passes for a gzip file takes the gzip path.
    if (size < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08 || data[3] >= 32) return 0;
    Scratch in(data, size);
    CZLib z;
    std::string lazy, ref;
    const bool lazyOk = OnDemand(in.path, lazy);
    const int verdict = Reference(data, size, ref);
    if (!z.LoadFile(in.path.c_str(), 0)) {
        if (z.Plain.GetSize() != 0 || lazyOk || verdict == 1) std::abort();
        return 0;
    }
    const uint32_t n = z.Plain.GetSize();
    if (verdict == 0 || (verdict == 1 && (ref.size() != n || (n && std::memcmp(ref.data(), z.Plain.GetData(), n) != 0))))
        std::abort();
    // On demand the data may only fail by ending elsewhere than its trailer
    // states (several members).
    if (lazyOk && (lazy.size() != n || (n && std::memcmp(lazy.data(), z.Plain.GetData(), n) != 0))) std::abort();
    if (z.Plain.ReadPos != 0 || z.PlainLength != int32_t(n)) std::abort();

    Scratch out(nullptr, 0);
    {
        TAtomicFile f;
        if (!f.Open(out.path.c_str()) || !z.WriteGzip(f.Fd(), 1) || !f.Commit()) std::abort();
    }
    CZLib again;
    if (!again.LoadFile(out.path.c_str(), 0) || again.Plain.GetSize() != n) std::abort();
    if (n && std::memcmp(again.Plain.GetData(), z.Plain.GetData(), n) != 0) std::abort();
    return 0;
}
