// The "Gz10" container reader: any bytes either unpack to exactly what a
// second pack-and-unpack gives back, or are refused with the plain data empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/Compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CZLib z;
    z.Packed.Write(data, size);
    if (!z.Decompress()) {
        if (z.Plain.GetSize() != 0) std::abort();
        return 0;
    }
    uint32_t stored = 0;
    std::memcpy(&stored, data + 4, 4);
    const uint32_t n = z.Plain.GetSize();
    if (n < stored || uint64_t(n) > uint64_t(stored) + 32768 || z.PlainLength != int32_t(n)) std::abort();

    CZLib again;
    again.Plain.Write(z.Plain.GetData(), n);
    if (!again.Compress(1)) std::abort();
    CMemoryStream out;
    if (!again.Decompress(&again.Packed, &out) || out.GetSize() != n) std::abort();
    if (n && std::memcmp(out.GetData(), z.Plain.GetData(), n) != 0) std::abort();
    return 0;
}
