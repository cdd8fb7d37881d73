// The FAT checker over any bytes taken as a small in-memory volume: a repair
// run (automatic, salvage, verify) and a check-only run that must leave the
// bytes as they were; and the boot-sector, directory and file-type tests
// over the first 512 bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzUtil.h"
#include "card/ChkFat.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"

namespace {

// A volume held in its own copy of the bytes, so each run starts from the same input. The vector
// is public for the target to compare afterwards, and transfers never resize it.
class MemDisk : public CDisk {
public:
    explicit MemDisk(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    uint64_t GetSectorCount() override { return data.size() / 512; }
    uint32_t GetSectorSize() override { return 512; }
    uint32_t ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf) override
    {
        const uint64_t first = lo | (uint64_t(hi) << 32);
        if (first >= GetSectorCount()) return 0;
        // Cut at the end of the volume, which keeps the copy inside the vector: with 3 sectors, a
        // request for 5 from sector 2 moves 1 and returns 1.
        count = uint32_t(std::min<uint64_t>(count, GetSectorCount() - first));
        std::memcpy(buf, data.data() + first * 512, size_t(count) * 512);
        return count;
    }
    uint32_t WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf) override
    {
        const uint64_t first = lo | (uint64_t(hi) << 32);
        if (first >= GetSectorCount()) return 0;
        count = uint32_t(std::min<uint64_t>(count, GetSectorCount() - first));
        std::memcpy(data.data() + first * 512, buf, size_t(count) * 512);
        return count;
    }
    bool Close() override { return true; }
    bool Lock() override { return true; }
    std::vector<uint8_t> data;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // Rounded up to whole sectors and zero-filled: 513 bytes become 1024. An empty input still
    // gives one sector, which the tests on the first 512 bytes need.
    std::vector<uint8_t> bytes(std::max<size_t>(512, (size + 511) / 512 * 512), 0);
    std::memcpy(bytes.data(), data, size);
    CQuietLog log;
    ChkFAT pure;
    pure.IsPlausibleBoot(bytes.data());
    ChkFAT::DirTestState st;
    st.Reset(true);
    pure.LooksLikeDirectory(st, bytes.data(), 512);
    const char* ext = pure.GuessExtensionOf(bytes.data());
    fuzz::Check(ext && std::strlen(ext) <= 3);

    {
        MemDisk disk(bytes);
        FsAccess fs;
        fuzz::Check(fs.Open(&disk, false, false));
        fs.SetCheckOnly(true);
        ChkFAT chk;
        chk.Check(&fs, &log, true, true, false, true, false, true, false);
        fs.Close(false);
        // Compared after Close, so a write delayed until closing would be caught as well.
        fuzz::Check(disk.data == bytes);
    }
    {
        MemDisk disk(bytes);
        FsAccess fs;
        fuzz::Check(fs.Open(&disk, false, false));
        ChkFAT chk;
        chk.Check(&fs, &log, true, true, false, true, false, false, false);
        fs.Close(true);
        // A repair may rewrite any sector, so only the size can be compared here.
        fuzz::Check(disk.data.size() == bytes.size());
    }
    return 0;
}
