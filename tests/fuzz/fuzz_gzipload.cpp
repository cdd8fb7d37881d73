// Loading a gzip file straight into memory: any bytes either load to plain
// data that gzipped again and loaded gives back unchanged, or are refused
// with the plain data empty. Unpacked on demand (read through a stream of the
// trailer's length), the same bytes give the same plain data and end there,
// or fail.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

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
    std::string lazy;
    const bool lazyOk = OnDemand(in.path, lazy);
    if (!z.LoadFile(in.path.c_str(), 0)) {
        if (z.Plain.GetSize() != 0 || lazyOk) std::abort();
        return 0;
    }
    const uint32_t n = z.Plain.GetSize();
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
