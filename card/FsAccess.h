// Byte-addressed access to a device for the FAT tools: a sector cache whose
// limit follows the free memory and that takes memory only for the sectors
// it holds, and a queue of pending changes that reads show over
// the device's content and that reaches the device only when the caller
// closes with write set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

class CDisk;

class FsAccess {
public:
    static constexpr uint32_t kMinNodes = 4096;
    static constexpr uint32_t kMaxNodes = 131072;
    static constexpr uint32_t kChunkBytes = 32768;

    FsAccess() = default;
    ~FsAccess();
    FsAccess(const FsAccess&) = delete;
    FsAccess& operator=(const FsAccess&) = delete;

    bool Open(CDisk* disk, bool writeImmediately, bool readOnly);
    bool Read(uint64_t offset, uint32_t count, void* buffer);
    bool Test(uint64_t offset, uint32_t count);
    // Writes zero sectors straight to the device; refused on a read-only or
    // check-only access.
    bool ZeroSectors(uint64_t offset, uint32_t count);
    bool Write(uint64_t offset, uint32_t count, const void* data);
    // Commits the queue when write is set, drops the rest, flushes and frees
    // the cache. False when there was no cache, or when any change or dirty
    // sector failed to reach the device.
    bool Close(bool write);
    bool Changed() const { return m_changed; }

    // A check-only run never writes the device, whatever it asks.
    void SetCheckOnly(bool on) { m_checkOnly = on; }
    bool IsCheckOnly() const { return m_checkOnly; }
    // The most sectors the cache may hold.
    uint32_t GetCapacity() const { return m_capacity; }
    // Sector nodes made so far: they grow with use up to the capacity.
    size_t GetNodeCount() const { return m_nodes.size(); }
    uint32_t GetSectorSize() const { return m_sectorSize; }
    CDisk* GetDisk() const { return m_disk; }
    // Number of queued changes (for tests and the checker's report).
    size_t GetQueuedCount() const { return m_queue.size(); }

private:
    struct Node {
        uint8_t* buf = nullptr;
        uint64_t sector = 0;
        uint32_t use = 0;
        uint32_t age = 0;
        uint64_t seq = 0; // order of linking; later links are met first
        bool dirty = false;
        bool cached = false;
    };
    using Key = std::tuple<uint32_t, uint32_t, uint64_t, Node*>;
    struct Change {
        uint64_t offset;
        uint32_t count;
        uint64_t seq;
        std::vector<uint8_t> data;
    };

    bool Store(uint64_t offset, uint32_t count, const uint8_t* data);
    bool Commit();
    void DiscardChanges();
    bool Flush();
    bool FreeCache();
    bool AllocCache();
    Node* TakeFreeNode();
    Node* AcquireNode();
    Node* FindNode(uint64_t sector);
    bool IsCached(uint64_t sector) const { return m_index.count(sector) != 0; }
    void ReleaseNode(Node* node, bool valid, uint64_t sector, bool dirty);
    void Unlink(Node* node);
    Key KeyOf(Node* n) const { return Key(n->use, n->age, ~n->seq, n); }
    // The sector's node, read from the device when not cached; null on failure.
    Node* LoadNode(uint64_t sector, bool readDevice);
    bool ReadDevice(uint64_t sector, uint32_t count, void* buf);
    bool WriteDevice(uint64_t sector, uint32_t count, const void* buf);
    void KeepSector(uint64_t sector, const uint8_t* data, bool overwriteDirty);
    void Overlay(uint64_t offset, uint32_t count, uint8_t* buffer);

    uint32_t m_sectorSize = 512;
    bool m_changed = false;
    bool m_writeImmediately = false;
    bool m_readOnly = true;
    bool m_checkOnly = false;
    CDisk* m_disk = nullptr;

    // Nodes are made as the cache fills (a deque keeps their addresses);
    // m_free holds those whose sector was dropped.
    std::deque<Node> m_nodes;
    std::vector<Node*> m_free;
    // Tree nodes come from a pool: a lookup or an eviction allocates nothing.
    std::pmr::unsynchronized_pool_resource m_pool_resource;
    std::unordered_map<uint64_t, Node*> m_index;
    std::pmr::set<Key> m_clean {&m_pool_resource}, m_dirty {&m_pool_resource}; // eviction order: use count, age stamp, last linked first
    uint32_t m_clock = 0;
    uint64_t m_linkSeq = 0;
    uint32_t m_capacity = 0; // 0: no cache (not open)

    // The queue: by age for commit and overlay, by start for lookups.
    std::map<uint64_t, Change*> m_queue;            // seq -> change
    std::multimap<uint64_t, Change*> m_byStart;     // offset -> change
    uint64_t m_maxChange = 0;                       // longest change, bounds the lookups
    uint64_t m_changeSeq = 0;
};
