// The salvage's file-system recognisers over any sectors: a found file
// system always has a known kind and starts where it was looked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzUtil.h"
#include "card/Disk.h"
#include "card/Salvage.h"

namespace {

class MemoryDisk : public CRawDisk {
public:
    explicit MemoryDisk(const std::vector<uint8_t>& b) : bytes_(b) {}
    uint64_t GetSectorCount() override { return bytes_.size() / 512; }
    uint32_t GetSectorSize() override { return 512; }
    uint32_t ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf) override
    {
        uint64_t first = (uint64_t(hi) << 32) | lo;
        if (first >= GetSectorCount()) return 0;
        if (count > GetSectorCount() - first) count = uint32_t(GetSectorCount() - first);
        std::memcpy(buf, bytes_.data() + first * 512, size_t(count) * 512);
        return count;
    }
    bool Close() override { return true; }
    bool Lock() override { return true; }
    uint32_t GetDriveMask() override { return 0; }
    bool Open(uint8_t) override { return true; }

private:
    const std::vector<uint8_t>& bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 128 * 512) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + 511) / 512 * 512);
    if (bytes.empty()) return 0;
    MemoryDisk disk(bytes);
    SalvageContext ctx;
    ctx.device = &disk;
    ctx.diskSize = disk.GetSectorCount() + 100000;
    FoundPartition f;
    uint64_t n = RecognisePartition(ctx, f, 1, bytes.data(), bytes.size());
    if (n) fuzz::Check(f.kind >= 1 && f.kind <= 7 && f.size == n && f.first == 1 && FoundPartitionType(f.kind) != 0);
    // Without a device the recognisers only look at the bytes given.
    ctx.device = nullptr;
    RecognisePartition(ctx, f, 0, bytes.data(), bytes.size());
    return 0;
}
