// The partition-table reader over a disk in memory: any sectors read
// without a fault; a primary entry written into a table reads back as
// written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzUtil.h"
#include "platform/win/Devices.h"

namespace {

// Holds its own copy of the sectors, so what Commit writes is seen by a later Read of the same
// object while the fuzzer's input stays untouched.
class MemoryDisk : public ISectorIO {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t SectorCount() override { return bytes_.size() / 512; }
    uint32_t SectorSize() override { return 512; }
    bool ReadSectors(uint64_t first, uint32_t count, void* buf) override
    {
        // Testing first on its own keeps the subtraction from wrapping, which first + count could
        // do; a range running past the end fails whole, with nothing copied.
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        std::memcpy(buf, bytes_.data() + first * 512, size_t(count) * 512);
        return true;
    }
    bool WriteSectors(uint64_t first, uint32_t count, const void* buf) override
    {
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        std::memcpy(bytes_.data() + first * 512, buf, size_t(count) * 512);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 512) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    // Rounds up to whole sectors and adds a zeroed one, so sector 0 exists even for empty input: 0
    // bytes give 512, 513 give 1536.
    bytes.resize((size + 511) / 512 * 512 + 512);
    MemoryDisk disk(bytes);
    PartitionList list;
    if (!list.Read(disk)) return 0;
    fuzz::Check(list.entries.size() <= 4u * 129 && (list.wholeDisk ? list.entries.size() == 1 : list.entries.size() % 4 == 0));

    PARTITION_INFORMATION e {};
    e.StartingOffset = 512;
    e.PartitionLength = 512;
    e.PartitionNumber = 1;
    e.PartitionType = 0x06;
    e.RewritePartition = 1;
    // The lone whole-disk entry must go before entry 0 is set as a primary partition.
    if (list.wholeDisk) list.entries.clear();
    list.SetEntry(0, e);
    list.SetSignature(0xAA55);
    if (!list.Commit(disk)) return 0;
    // A fresh list makes the checks see what reached the disk, not what the first list still holds
    // in memory.
    PartitionList again;
    fuzz::Check(again.Read(disk));
    if (again.wholeDisk) return 0; // what is left of sector 0 still looks like a FAT volume
    fuzz::Check(again.signature == 0xAA55);
    fuzz::Check(again.entries[0].PartitionType == 0x06 && again.entries[0].StartingOffset == 512 &&
                again.entries[0].PartitionLength == 512);
    return 0;
}
