// The colour classes' "DPCL" record over arbitrary bytes; a record read back
// must write out and read again to the same classes.
#include <cstddef>
#include <cstdint>

#include "foundation/MemStream.h"
#include "map/PColor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryStream ms;
    ms.Write(data, size);
    ms.ReadPos = 0;
    CGBDPColor set;
    if (!set.Read(ms)) {
        if (set.GetCount() != 0) __builtin_trap();
        return 0;
    }
    CMemoryStream out;
    set.Write(out);
    out.ReadPos = 0;
    CGBDPColor again;
    if (!again.Read(out) || again.GetCount() != set.GetCount()) __builtin_trap();
    for (unsigned i = 0; i < set.GetCount(); ++i) {
        set.FindClass(set.GetValue(int(i)));
        if (again.GetColor(int(i)) != set.GetColor(int(i))) __builtin_trap();
    }
    return 0;
}
