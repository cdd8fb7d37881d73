// The hand-off block decoder: the first 8 bytes give the declared length,
// the rest is the mapped block (copied to an exact-size buffer, so reading
// past it is caught). Every entry lies inside the bound, holds no NUL, and
// encoding the entries again decodes to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/core/Handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    uint64_t declared = 0;
    std::memcpy(&declared, data, 8);
    std::vector<char> block(data + 8, data + size);
    const uint64_t mapped = block.size();
    const auto entries = DecodeHandoffBlock(block.empty() ? nullptr : block.data(), mapped, declared);
    uint64_t used = 0;
    for (const AnsiString& e : entries) {
        if (e.IsEmpty() || std::memchr(e.c_str(), 0, size_t(e.Length()))) std::abort();
        used += uint64_t(e.Length()) + 1;
    }
    if (!entries.empty() && used - 1 > (declared < mapped ? declared : mapped)) std::abort();
    const std::string again = EncodeHandoffBlock(entries);
    const auto round = DecodeHandoffBlock(again.data(), again.size(), HandoffLength(again));
    if (round != entries) std::abort();
    return 0;
}
