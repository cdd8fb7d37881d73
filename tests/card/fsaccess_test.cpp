// The sector cache and its change queue over a device in memory that fails
// chosen sectors.
#include <gtest/gtest.h>

#include <cstring>

#include "CardTestUtil.h"
#include "card/FsAccess.h"
#include "platform/win/Devices.h"

using namespace card_test;

namespace {

// Little free memory: the smallest cache (4,096 sectors).
class SmallMemory {
public:
    SmallMemory() { SetAvailableMemoryOverride(1); }
    ~SmallMemory() { SetAvailableMemoryOverride(0); }
};

void Fill(FakeDisk& d)
{
    for (size_t i = 0; i < d.data.size(); ++i) d.data[i] = uint8_t(i * 7 + i / 512);
}

std::vector<uint8_t> Bytes(const FakeDisk& d, uint64_t off, size_t n)
{
    return std::vector<uint8_t>(d.data.begin() + long(off), d.data.begin() + long(off + n));
}

} // namespace

TEST(FsAccess, ReadsAcrossSectorsAndChunks)
{
    SmallMemory mem;
    FakeDisk d(20000);
    Fill(d);
    FsAccess fs;
    ASSERT_TRUE(fs.Open(&d, false, false));
    EXPECT_EQ(fs.GetCapacity(), FsAccess::kMinNodes);
    struct Case { uint64_t off; uint32_t n; };
    for (const Case c : {Case {510, 10}, Case {0, 512}, Case {100, 100000}, Case {512 * 3 + 1, 512 * 70},
                         Case {512 * 19990, 512 * 10}, Case {7, 0}}) {
        SCOPED_TRACE(c.off);
        std::vector<uint8_t> out(c.n);
        ASSERT_TRUE(fs.Read(c.off, c.n, out.data()));
        EXPECT_EQ(out, Bytes(d, c.off, c.n));
    }
    // Past the end of the device: the read fails.
    std::vector<uint8_t> out(1024);
    EXPECT_FALSE(fs.Read(512 * 19999, 1024, out.data()));
    EXPECT_TRUE(fs.Close(false));
}

TEST(FsAccess, CacheSizeFollowsFreeMemory)
{
    FakeDisk d(10);
    FsAccess fs;
    SetAvailableMemoryOverride(uint64_t(1) << 40);
    ASSERT_TRUE(fs.Open(&d, false, false));
    EXPECT_EQ(fs.GetCapacity(), FsAccess::kMaxNodes);
    // The capacity is a limit: the cache takes memory for the sectors it holds only.
    EXPECT_EQ(fs.GetNodeCount(), 0u);
    std::vector<uint8_t> out(3 * 512);
    ASSERT_TRUE(fs.Read(100, 3 * 512 - 100, out.data()));
    EXPECT_EQ(fs.GetNodeCount(), 3u);
    ASSERT_TRUE(fs.Read(0, 3 * 512, out.data()));
    EXPECT_EQ(fs.GetNodeCount(), 3u) << "cached sectors are not held twice";
    SetAvailableMemoryOverride(100u << 20);
    ASSERT_TRUE(fs.Open(&d, false, false));
    EXPECT_EQ(fs.GetCapacity(), (50u << 20) / 512);
    SetAvailableMemoryOverride(0);
}

TEST(FsAccess, QueuedChangesShowInReadsAndReachTheDeviceOnlyOnCommit)
{
    SmallMemory mem;
    struct Write { uint64_t off; std::string bytes; };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        size_t queued;
    };
    const Case cases[] = {
        {"one change", {{100, "ABCD"}}, 1},
        {"inside a queued change", {{0, std::string(100, 'a')}, {10, "XY"}}, 1},
        {"overlapping only: queued after", {{0, std::string(100, 'a')}, {90, std::string(20, 'b')}}, 2},
        // The newest overlapping change does not cover the third write: it
        // is queued after both, so the middle change cannot hide it.
        {"newer change in between", {{0, std::string(100, 'a')}, {90, std::string(20, 'b')}, {40, std::string(55, 'c')}}, 3},
        {"across sectors", {{500, std::string(1100, 'z')}, {1000, "q"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool commit : {false, true}) {
            FakeDisk d(64);
            Fill(d);
            const std::vector<uint8_t> original = d.data;
            std::vector<uint8_t> expected = d.data;
            FsAccess fs;
            ASSERT_TRUE(fs.Open(&d, false, false));
            for (const Write& w : c.writes) {
                ASSERT_TRUE(fs.Write(w.off, uint32_t(w.bytes.size()), w.bytes.data()));
                std::memcpy(expected.data() + w.off, w.bytes.data(), w.bytes.size());
            }
            EXPECT_EQ(fs.GetQueuedCount(), c.queued);
            EXPECT_TRUE(fs.Changed());
            std::vector<uint8_t> out(2048);
            ASSERT_TRUE(fs.Read(0, 2048, out.data()));
            EXPECT_EQ(out, std::vector<uint8_t>(expected.begin(), expected.begin() + 2048));
            EXPECT_EQ(d.data, original) << "nothing reaches the device before Close";
            EXPECT_TRUE(fs.Close(commit));
            EXPECT_EQ(d.data, commit ? expected : original);
        }
    }
}

TEST(FsAccess, RefusalsAndUnchangedContent)
{
    SmallMemory mem;
    FakeDisk d(64);
    Fill(d);
    FsAccess fs;
    ASSERT_TRUE(fs.Open(&d, false, true));
    EXPECT_FALSE(fs.Write(0, 4, "abcd"));
    EXPECT_FALSE(fs.Changed());
    EXPECT_FALSE(fs.ZeroSectors(0, 512)) << "read-only";
    EXPECT_TRUE(fs.Close(true));
    EXPECT_EQ(d.writes, 0u);

    // Writing what the sector already holds leaves it clean.
    ASSERT_TRUE(fs.Open(&d, false, false));
    auto same = Bytes(d, 700, 600);
    ASSERT_TRUE(fs.Write(700, 600, same.data()));
    EXPECT_TRUE(fs.Close(true));
    EXPECT_EQ(d.writes, 0u);

    // A check-only run never writes, whatever it is asked.
    ASSERT_TRUE(fs.Open(&d, false, false));
    fs.SetCheckOnly(true);
    ASSERT_TRUE(fs.Write(0, 4, "abcd"));
    EXPECT_FALSE(fs.ZeroSectors(0, 512));
    fs.Close(true);
    fs.SetCheckOnly(false);
    EXPECT_EQ(d.writes, 0u);
}

TEST(FsAccess, FailedDeviceWritesAreReported)
{
    SmallMemory mem;
    FakeDisk d(64);
    FsAccess fs;
    // A queued change whose sector fails to write: Close answers false and
    // the sectors after it still get written.
    ASSERT_TRUE(fs.Open(&d, false, false));
    d.badWrite = {3};
    ASSERT_TRUE(fs.Write(512 * 3, 4, "bad!"));
    ASSERT_TRUE(fs.Write(512 * 5, 4, "good"));
    EXPECT_FALSE(fs.Close(true));
    EXPECT_EQ(std::memcmp(d.data.data() + 512 * 5, "good", 4), 0);

    // A change that needs a sector that cannot be read is not stored.
    d.badWrite.clear();
    d.badRead = {7};
    ASSERT_TRUE(fs.Open(&d, false, false));
    ASSERT_TRUE(fs.Write(512 * 7 + 10, 4, "xxxx"));
    EXPECT_FALSE(fs.Close(true));
    std::vector<uint8_t> out(512);
    ASSERT_TRUE(fs.Open(&d, false, false));
    EXPECT_FALSE(fs.Read(512 * 7, 512, out.data()));
    d.badRead.clear();
    EXPECT_TRUE(fs.Read(512 * 7, 512, out.data())) << "the failed read cached nothing";
    EXPECT_TRUE(fs.Close(false));
}

TEST(FsAccess, EvictionWritesTheLeastUsedDirtySectorFirst)
{
    SmallMemory mem;
    FakeDisk d(FsAccess::kMinNodes + 16);
    Fill(d);
    FsAccess fs;
    ASSERT_TRUE(fs.Open(&d, true, false));
    std::vector<uint8_t> sector(512, 0xEE);
    // Every node dirty; sector 0 is used more often than the others.
    for (uint32_t s = 0; s < FsAccess::kMinNodes; ++s) ASSERT_TRUE(fs.Write(uint64_t(s) * 512, 512, sector.data()));
    std::vector<uint8_t> out(512);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(fs.Read(0, 512, out.data()));
    EXPECT_EQ(d.writes, 0u);
    ASSERT_TRUE(fs.Read(uint64_t(FsAccess::kMinNodes) * 512 + 1, 10, out.data()));
    EXPECT_EQ(d.writes, 1u);
    EXPECT_EQ(fs.GetNodeCount(), FsAccess::kMinNodes) << "a full cache evicts and grows no further";
    EXPECT_NE(d.data[0], 0xEE) << "the often-used sector stays cached";
    // All dirty again; when the eviction's write fails, the read that
    // needed a node fails.
    ASSERT_TRUE(fs.Write(uint64_t(FsAccess::kMinNodes) * 512, 512, sector.data()));
    for (uint32_t s = 0; s <= FsAccess::kMinNodes; ++s) d.badWrite.insert(s);
    EXPECT_FALSE(fs.Read(uint64_t(FsAccess::kMinNodes + 1) * 512 + 1, 10, out.data()));
    d.badWrite.clear();
    EXPECT_TRUE(fs.Close(false));
    EXPECT_EQ(d.data[512 * 100], 0xEE) << "dirty sectors reach the device at Close";
}

TEST(FsAccess, ZeroedSectorsNeverShowTheirOldContent)
{
    SmallMemory mem;
    FakeDisk d(64);
    Fill(d);
    FsAccess fs;
    ASSERT_TRUE(fs.Open(&d, true, false));
    std::vector<uint8_t> junk(1024, 0x77);
    ASSERT_TRUE(fs.Write(512 * 2, 1024, junk.data())); // sectors 2 and 3 dirty in the cache
    ASSERT_TRUE(fs.ZeroSectors(512 * 2 + 5, 600));   // touches sectors 2 and 3
    std::vector<uint8_t> out(1024);
    ASSERT_TRUE(fs.Read(512 * 2, 1024, out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(1024, 0));
    EXPECT_TRUE(fs.Close(true));
    EXPECT_EQ(Bytes(d, 1024, 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_TRUE(fs.Open(&d, false, false));
    EXPECT_TRUE(fs.Test(0, 512 * 64));
    d.badRead = {40};
    EXPECT_FALSE(fs.Test(512 * 39, 1024));
    EXPECT_TRUE(fs.Close(false));
}
