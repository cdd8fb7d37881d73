// The rich edit's RTF reader: any bytes give paragraphs whose text is no
// longer than the input, or a refusal with nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/vcl/RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> copy(data, data + size);
    std::vector<RtfParagraph> out;
    const bool ok = ParseRtf(copy.empty() ? nullptr : copy.data(), copy.size(), out);
    if (!ok && !out.empty()) std::abort();
    size_t total = 0;
    for (const RtfParagraph& p : out)
        for (const RtfRun& r : p.runs) total += size_t(r.text.Length());
    if (total > size) std::abort();
    return 0;
}
