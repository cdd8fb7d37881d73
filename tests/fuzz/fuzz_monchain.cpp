// The monitor's card files over arbitrary contents: the prescription header
// reader, the walk of the header chain, and the append of a map image. A
// chain the walk accepts takes the image (the old last header changes only
// in its next offset, the image lands at the old end, and the longer chain
// walks again); a chain it refuses leaves the file byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "formats/BinFile.h"
#include "formats/GbmFile.h"
#include "formats/MonImage.h"
#include "formats/SrmFile.h"

namespace {

using fuzz::Check;

std::string ReadAll(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

uint32_t LE32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::InputFile file("fuzz_monchain", ".srm");
    if (!file.Write(data, size)) return 0;
    const std::string& path = file.Path();
    const std::string before(reinterpret_cast<const char*>(data), size);

    uint64_t last = 0, count = 0;
    bool walked = false;
    {
        CBinFile f;
        Check(f.Open(path.c_str(), true));
        SRMHEADER h{};
        const bool read = CSRMFile().ReadHeader(&f, &h);
        Check(!read || size >= 40);
        Check(!read || (h.cellsAcross >= 0 && h.cellsAcross <= 0xFFFF));
        walked = CGBMFile::WalkChain(&f, last, count);
    }
    if (walked && size > 0) {
        Check(size % 512 == 0 && last % 512 == 0 && last < size);
        Check(count >= 1 && count <= size / 512);
    }

    static const CGBM image = [] {
        CGBM img(32, 32, 8);
        uint8_t* px = img.EditPixels();
        for (int i = 0; i < 32 * 32; ++i) px[i] = uint8_t(i * 7);
        return img;
    }();
    GBMPARAMS p{};
    p.pixelSize = 1;
    const bool saved = CGBMFile().SaveFile(image, p, path.c_str());
    Check(saved == walked);
    const std::string after = ReadAll(path);
    if (!saved) {
        Check(after == before);
    } else {
        Check(after.size() == size + 512 + 1024);
        if (size > 0) {
            // Only the old last header's next offset changed.
            Check(LE32(after, size_t(last) + 48) == size);
            std::string restored = after.substr(0, size);
            std::memcpy(&restored[size_t(last) + 48], before.data() + last + 48, 4);
            Check(restored == before);
        }
        Check(uint8_t(after[size]) == 0xBA && after[size + 1] == 'F');
        Check(LE32(after, size + 48) == 0);
        Check(LE32(after, size + 52) == (last == 0 ? 0xFFFFFFFFu : uint32_t(last)));
        CBinFile f;
        Check(f.Open(path.c_str(), true));
        uint64_t last2 = 0, count2 = 0;
        Check(CGBMFile::WalkChain(&f, last2, count2));
        Check(last2 == size && count2 == count + 1);
    }
    file.Remove();
    return 0;
}
