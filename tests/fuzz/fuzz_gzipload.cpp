// Loading a gzip file straight into memory: any bytes either load to plain
// data that gzipped again and loaded gives back unchanged, or are refused
// with the plain data empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Only what passes for a gzip file takes the gzip path.
    if (size < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08 || data[3] >= 32) return 0;
    Scratch in(data, size);
    CZLib z;
    if (!z.LoadFile(in.path.c_str(), 0)) {
        if (z.Plain.GetSize() != 0) std::abort();
        return 0;
    }
    const uint32_t n = z.Plain.GetSize();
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
