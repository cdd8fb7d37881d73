// The MBR codec over a disk in memory: what sector 0 presents, and damaged
// extended chains.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/Devices.h"

namespace {

// Reads partition tables with PartitionList from a disk held in a byte vector. Entry and FatBoot
// write raw table entries or a FAT boot sector into that vector, and PartitionList::Read then
// fetches sectors through the ISectorIO interface. The tests cover what sector 0 alone can present
// and how extended chains are followed, cut off and numbered. Entries come in groups of four per
// table read, so an index divided by four tells which table an entry came from.
class MemIO : public ISectorIO {
public:
    explicit MemIO(uint64_t sectors) : bytes(size_t(sectors * 512), 0) {}
    uint64_t SectorCount() override { return bytes.size() / 512; }
    uint32_t SectorSize() override { return 512; }
    bool ReadSectors(uint64_t first, uint32_t count, void* buf) override
    {
        // Testing first before subtracting keeps the unsigned difference from wrapping; adding
        // first and count instead could overflow and let a bad range through.
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        std::memcpy(buf, bytes.data() + first * 512, size_t(count) * 512);
        return true;
    }
    bool WriteSectors(uint64_t first, uint32_t count, const void* buf) override
    {
        if (first >= SectorCount() || count > SectorCount() - first) return false;
        std::memcpy(bytes.data() + first * 512, buf, size_t(count) * 512);
        return true;
    }
    // Stores start exactly as given; what it counts from is for the reader to decide. The
    // signature is written too, so any sector given an entry becomes a valid table.
    void Entry(uint64_t sector, int slot, uint8_t type, uint32_t start, uint32_t size)
    {
        uint8_t* t = bytes.data() + sector * 512 + 446 + 16 * slot;
        t[4] = type;
        std::memcpy(t + 8, &start, 4);
        std::memcpy(t + 12, &size, 4);
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    std::vector<uint8_t> bytes;
};

// The FAT length sits at byte 22 for FAT16 and at byte 36 for FAT32. Leaving byte 22 and the root
// entry count at 0 is what makes the sector a FAT32 one.
void FatBoot(MemIO& io, bool fat32)
{
    uint8_t* b = io.bytes.data();
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    b[12] = 2;      // 512 bytes per sector
    b[13] = 4;
    b[14] = 1;
    b[16] = 2;
    b[17] = fat32 ? 0 : 0x00, b[18] = fat32 ? 0 : 2; // 512 root entries
    b[21] = 0xF8;
    if (fat32) b[36] = 100;
    else b[22] = 100;
    b[24] = 32, b[26] = 64;
    b[510] = 0x55, b[511] = 0xAA;
}

} // namespace

TEST(PartitionList, WhatSectorZeroPresents)
{
    struct Case { const char* name; int kind; size_t entries; uint8_t type0; bool whole; };
    for (const Case c : {Case {"no signature", 0, 1, 0x00, true}, Case {"bare FAT16", 1, 1, 0x06, true},
                         Case {"bare FAT32", 2, 1, 0x0B, true}, Case {"empty table", 3, 4, 0x00, false}}) {
        SCOPED_TRACE(c.name);
        MemIO io(1000);
        if (c.kind == 1 || c.kind == 2) FatBoot(io, c.kind == 2);
        // A signature with neither a FAT boot sector nor entries is an empty table, so four blank
        // entries are expected instead of one for the whole disk.
        if (c.kind == 3) io.bytes[510] = 0x55, io.bytes[511] = 0xAA;
        PartitionList list;
        ASSERT_TRUE(list.Read(io));
        EXPECT_EQ(list.wholeDisk, c.whole);
        ASSERT_EQ(list.entries.size(), c.entries);
        EXPECT_EQ(list.entries[0].PartitionType, c.type0);
        if (c.whole) {
            EXPECT_EQ(list.entries[0].PartitionNumber, 1u);
            EXPECT_EQ(list.entries[0].StartingOffset, 0);
            EXPECT_EQ(uint64_t(list.entries[0].PartitionLength), 1000u * 512);
        }
    }
}

TEST(PartitionList, DamagedChainsKeepWhatPrecedesThem)
{
    // A link past the end of the disk.
    MemIO io(100);
    io.Entry(0, 0, 0x06, 1, 9);
    io.Entry(0, 1, 0x05, 5000, 10);
    PartitionList list;
    ASSERT_TRUE(list.Read(io));
    ASSERT_EQ(list.entries.size(), 4u);
    EXPECT_EQ(list.entries[0].PartitionNumber, 1u);
    // A chain that links back to itself ends at the depth limit.
    MemIO loop(100);
    // The link in sector 10 has start 0, counted from the extended partition at 10, so it names
    // sector 10 again. Sector 0 and kMaxDepth further tables give four entries each.
    loop.Entry(0, 0, 0x05, 10, 20);
    loop.Entry(10, 0, 0x83, 1, 2);
    loop.Entry(10, 1, 0x05, 0, 20);
    ASSERT_TRUE(list.Read(loop));
    EXPECT_EQ(list.entries.size(), 4u * (PartitionList::kMaxDepth + 1));
    // Logical partitions count from their own table; links from the
    // extended partition's start.
    MemIO chain(200);
    // The link 20 leads to 100 + 20 = 120. The logical partitions start at 100 + 2 = 102 and 120 +
    // 3 = 123, and they get numbers 1 and 2 because the extended entries between them are not
    // counted.
    chain.Entry(0, 0, 0x05, 100, 90);
    chain.Entry(100, 0, 0x83, 2, 5);
    chain.Entry(100, 1, 0x05, 20, 10);
    chain.Entry(120, 0, 0x0B, 3, 4);
    ASSERT_TRUE(list.Read(chain));
    ASSERT_EQ(list.entries.size(), 12u);
    EXPECT_EQ(list.entries[4].StartingOffset, 102 * 512);
    EXPECT_EQ(list.entries[4].PartitionNumber, 1u);
    EXPECT_EQ(list.entries[5].StartingOffset, 120 * 512);
    EXPECT_EQ(list.entries[8].StartingOffset, 123 * 512);
    EXPECT_EQ(list.entries[8].PartitionNumber, 2u);
}
