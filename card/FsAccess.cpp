/*
 * Gives byte-addressed reads and writes on a disk through a cache of sectors and a queue of
 * pending changes. A read collects sectors from the cache or the device and then lays the queued
 * changes over them. A write goes straight into the cache when immediate writing is on; otherwise
 * it waits in the queue until Commit stores it there. Dirty sectors reach the device through Flush
 * or when their node is needed for another sector. Open must succeed first, and queued changes
 * survive only if Close is told to write or Commit ran before it.
 */
#include "card/FsAccess.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "card/Disk.h"
#include "platform/win/Devices.h"

// Queued changes are dropped here, not committed, but FreeCache still flushes sectors that are
// already dirty in the cache.
FsAccess::~FsAccess()
{
    DiscardChanges();
    FreeCache();
}

bool FsAccess::Open(CDisk* disk, bool writeImmediately, bool readOnly)
{
    // Both calls must run before the members below change, because the flush inside FreeCache
    // still needs the previous disk, sector size and read-only flag.
    DiscardChanges();
    FreeCache();
    m_changed = false;
    m_writeImmediately = writeImmediately;
    m_readOnly = readOnly;
    m_disk = disk;
    if (!disk) return false;
    m_sectorSize = disk->GetSectorSize();
    // On this exit the capacity is still zero, which makes Read, Write, Test and ZeroSectors
    // refuse to work.
    if (m_sectorSize < 512 || m_sectorSize > 65536) return false;
    return AllocCache();
}

bool FsAccess::AllocCache()
{
    if (m_capacity) return true;
    // Only the limit is set here: nodes and their sectors are made as reads
    // and writes need them, so a check of a small volume takes little memory
    // whatever the free memory allows.
    MEMORYSTATUS ms {};
    GlobalMemoryStatus(&ms);
    uint64_t m = std::min<uint64_t>(ms.dwAvailVirtual, ms.dwAvailPhys);
    // Half of the smaller free amount, counted in sectors: 1 GiB free with 512-byte sectors gives
    // 1,048,576 nodes before the clamp.
    uint64_t cap = (m / 2) / m_sectorSize;
    cap = std::clamp<uint64_t>(cap, kMinNodes, kMaxNodes);
    m_capacity = uint32_t(cap);
    m_clock = 0;
    return true;
}

bool FsAccess::FreeCache()
{
    if (!m_capacity) return false;
    // The flush has to precede the deletes, as it reads the node buffers. A sector it could not
    // write is lost with the cache, and the false result is the only sign of it.
    bool ok = Flush();
    for (Node& n : m_nodes) {
        delete[] n.buf;
        n.buf = nullptr;
    }
    std::deque<Node>().swap(m_nodes);
    std::vector<Node*>().swap(m_free);
    decltype(m_index)().swap(m_index);
    m_clean.clear();
    m_dirty.clear();
    m_capacity = 0;
    return ok;
}

bool FsAccess::ReadDevice(uint64_t sector, uint32_t count, void* buf)
{
    // Counts are in sectors, and a short transfer is a failure.
    return m_disk && m_disk->Read(sector, count, buf) == count;
}

bool FsAccess::WriteDevice(uint64_t sector, uint32_t count, const void* buf)
{
    // In check-only mode Write still accepts data, so changes can live in the cache or queue while
    // the device stays untouched.
    if (m_readOnly || m_checkOnly) return false;
    return m_disk && m_disk->Write(sector, count, buf) == count;
}

FsAccess::Node* FsAccess::TakeFreeNode()
{
    if (m_free.empty()) {
        if (m_nodes.size() >= m_capacity) return nullptr;
        try {
            // Reserving first means the push_back below cannot throw once the node exists. The
            // deque never moves its elements when it grows at the end, so node pointers in the
            // index and the sets stay valid.
            m_free.reserve(m_free.size() + 1);
            m_nodes.emplace_back();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        m_free.push_back(&m_nodes.back());
    }
    Node* n = m_free.back();
    n->buf = new (std::nothrow) uint8_t[m_sectorSize];
    // The node is still on the free list here, so a failed allocation does not lose it.
    if (!n->buf) return nullptr;
    m_free.pop_back();
    return n;
}

// The set key is computed from the node's current fields and the dirty flag picks the set, so a
// node must be unlinked before those fields change; otherwise the erase would miss its entry.
void FsAccess::Unlink(Node* n)
{
    if (!n->cached) return;
    (n->dirty ? m_dirty : m_clean).erase(KeyOf(n));
    m_index.erase(n->sector);
    n->cached = false;
}

// Takes a free node first, then the first clean one, which costs no write, and a dirty one last.
// The node comes back unlinked, and the caller must return it through ReleaseNode or it drops out
// of the cache for good.
FsAccess::Node* FsAccess::AcquireNode()
{
    if (++m_clock > 0x40000000u) {
        // Halve the clock and every age stamp; the order keys are rebuilt.
        m_clock /= 2;
        std::vector<Node*> all;
        for (auto& k : m_clean) all.push_back(std::get<3>(k));
        for (auto& k : m_dirty) all.push_back(std::get<3>(k));
        // Keys inside an ordered set must not change in place, so the sets are emptied before the
        // ages are halved. A clock of 0x40000001 becomes 0x20000000.
        m_clean.clear();
        m_dirty.clear();
        for (Node* n : all) {
            n->age /= 2;
            (n->dirty ? m_dirty : m_clean).insert(KeyOf(n));
        }
    }
    if (Node* n = TakeFreeNode()) return n;
    if (!m_clean.empty()) {
        Node* n = std::get<3>(*m_clean.begin());
        Unlink(n);
        n->use = 0;
        n->age = m_clock;
        return n;
    }
    if (!m_dirty.empty()) {
        Node* n = std::get<3>(*m_dirty.begin());
        // The write comes before the unlinking, so on failure the node stays cached and dirty and
        // its data is kept.
        if (!WriteDevice(n->sector, 1, n->buf)) return nullptr;
        Unlink(n);
        n->use = 0;
        n->age = m_clock;
        // ReleaseNode only ever adds to the dirty flag, so it is cleared here, after Unlink has
        // used it to find the right set.
        n->dirty = false;
        return n;
    }
    return nullptr;
}

// A hit is taken out of the cache, not just looked up. The caller must pass it to ReleaseNode,
// which links it again and counts the use.
FsAccess::Node* FsAccess::FindNode(uint64_t sector)
{
    auto it = m_index.find(sector);
    if (it == m_index.end()) return nullptr;
    Node* n = it->second;
    Unlink(n);
    return n;
}

void FsAccess::ReleaseNode(Node* n, bool valid, uint64_t sector, bool dirty)
{
    // A node without valid content gives up its buffer; TakeFreeNode allocates a new one on reuse.
    if (!valid) {
        n->dirty = false;
        delete[] n->buf;
        n->buf = nullptr;
        m_free.push_back(n);
        return;
    }
    ++n->use;
    n->sector = sector;
    // The flag is sticky: releasing after a read must not make a sector with unwritten data look
    // clean.
    n->dirty = n->dirty || dirty;
    n->seq = ++m_linkSeq;
    n->cached = true;
    m_index[sector] = n;
    (n->dirty ? m_dirty : m_clean).insert(KeyOf(n));
}

// With readDevice false, a sector that is not cached comes back with unspecified buffer content,
// which the caller has to fill.
FsAccess::Node* FsAccess::LoadNode(uint64_t sector, bool readDevice)
{
    if (Node* n = FindNode(sector)) return n;
    Node* n = AcquireNode();
    if (!n) return nullptr;
    if (readDevice && !ReadDevice(sector, 1, n->buf)) {
        ReleaseNode(n, false, 0, false);
        return nullptr;
    }
    return n;
}

void FsAccess::Overlay(uint64_t offset, uint32_t count, uint8_t* buffer)
{
    if (m_queue.empty() || count == 0) return;
    uint64_t end = offset + count;
    // No queued change is longer than m_maxChange, so one that starts earlier cannot reach the
    // range. For offset 1000 and a longest change of 300, the search starts at 700.
    uint64_t from = offset > m_maxChange ? offset - m_maxChange : 0;
    std::vector<Change*> hits;
    for (auto it = m_byStart.lower_bound(from); it != m_byStart.end() && it->first < end; ++it) {
        Change* c = it->second;
        if (c->offset + c->count > offset) hits.push_back(c);
    }
    // The hits come in order of start offset; they are applied in order of age so that the newest
    // bytes win.
    std::sort(hits.begin(), hits.end(), [](Change* a, Change* b) { return a->seq < b->seq; });
    for (Change* c : hits) {
        // Only the shared part is copied. For a read of 1000 to 1100 and a change of 100 bytes at
        // 950, s is 1000 and e is 1050, so 50 bytes from position 50 of the change go to the start
        // of the buffer.
        uint64_t s = std::max(offset, c->offset);
        uint64_t e = std::min(end, c->offset + c->count);
        std::memcpy(buffer + (s - offset), c->data.data() + (s - c->offset), size_t(e - s));
    }
}

bool FsAccess::Read(uint64_t offset, uint32_t count, void* buffer)
{
    if (!m_capacity || (!buffer && count)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t ss = m_sectorSize;
    uint64_t sector = offset / ss;
    uint32_t pos = uint32_t(offset % ss);
    uint32_t remaining = count;
    // With 512-byte sectors, offset 1000 and count 2000, this part takes 24 bytes from sector 1.
    // The loop then takes sectors 2 to 4 whole and the last 440 bytes from sector 5.
    if (pos != 0 && remaining) {
        Node* n = LoadNode(sector, true);
        if (!n) return false;
        uint32_t k = std::min(ss - pos, remaining);
        std::memcpy(out, n->buf + pos, k);
        ReleaseNode(n, true, sector, false);
        out += k;
        remaining -= k;
        ++sector;
    }
    std::vector<uint8_t> keep;
    while (remaining) {
        if (Node* n = FindNode(sector)) {
            uint32_t k = std::min(ss, remaining);
            std::memcpy(out, n->buf, k);
            ReleaseNode(n, true, sector, false);
            out += k;
            remaining -= k;
            ++sector;
            continue;
        }
        if (remaining < ss) {
            Node* n = LoadNode(sector, true);
            if (!n) return false;
            std::memcpy(out, n->buf, remaining);
            ReleaseNode(n, true, sector, false);
            remaining = 0;
            break;
        }
        // Whole uncached sectors go straight into the caller's buffer.
        uint32_t n = std::min<uint32_t>(remaining, kChunkBytes) / ss;
        // The run stops at the next cached sector, because that copy may be newer than the device.
        uint32_t j = 0;
        while (j < n && !IsCached(sector + j)) ++j;
        uint32_t got = m_disk ? m_disk->Read(sector, j, out) : 0;
        for (uint32_t i = 0; i < got; ++i) {
            if (IsCached(sector + i)) continue;
            Node* node = AcquireNode();
            // Running out of nodes is no error here, since the data is already in the caller's
            // buffer.
            if (!node) break;
            std::memcpy(node->buf, out + size_t(i) * ss, ss);
            ReleaseNode(node, true, sector + i, false);
        }
        // Sectors that did arrive are cached before a short read is reported.
        if (got < j) return false;
        out += size_t(j) * ss;
        remaining -= j * ss;
        sector += j;
    }
    // The cache knows nothing of queued changes, so they are laid over last, using the original
    // offset and buffer because out has moved on.
    Overlay(offset, count, static_cast<uint8_t*>(buffer));
    return true;
}

// Puts bytes into cached sectors, not onto the device. On failure, the sectors handled before it
// keep their new content.
bool FsAccess::Store(uint64_t offset, uint32_t count, const uint8_t* data)
{
    const uint32_t ss = m_sectorSize;
    uint64_t sector = offset / ss;
    uint32_t pos = uint32_t(offset % ss);
    uint32_t remaining = count;
    auto storePart = [&](uint32_t at, uint32_t k, bool needRead) {
        // A partly covered sector must be loaded so its other bytes survive; a fully covered one
        // needs no device read.
        Node* n = needRead ? LoadNode(sector, true) : FindNode(sector);
        bool different = false;
        if (!n) {
            if (needRead) return false;
            n = AcquireNode();
            if (!n) return false;
            // A newly acquired node holds unrelated bytes, so it counts as different without a
            // comparison. Otherwise, equal data leaves a clean sector clean and saves a device
            // write.
            different = true;
        }
        if (different || std::memcmp(n->buf + at, data, k) != 0) {
            std::memcpy(n->buf + at, data, k);
            different = true;
        }
        ReleaseNode(n, true, sector, different);
        data += k;
        remaining -= k;
        ++sector;
        return true;
    };
    if (pos != 0 && remaining) {
        if (!storePart(pos, std::min(ss - pos, remaining), true)) return false;
    }
    while (remaining >= ss)
        if (!storePart(0, ss, false)) return false;
    if (remaining)
        if (!storePart(0, remaining, true)) return false;
    return true;
}

bool FsAccess::Write(uint64_t offset, uint32_t count, const void* data)
{
    if (m_readOnly || !m_capacity || (!data && count)) return false;
    m_changed = true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (m_writeImmediately) return Store(offset, count, bytes);
    if (count == 0) return true;
    // The newest change that overlaps the range takes the bytes when it
    // covers the range; otherwise a new change is queued after it.
    uint64_t end = offset + count;
    uint64_t from = offset > m_maxChange ? offset - m_maxChange : 0;
    Change* newest = nullptr;
    for (auto it = m_byStart.lower_bound(from); it != m_byStart.end() && it->first < end; ++it) {
        Change* c = it->second;
        if (c->offset + c->count > offset && (!newest || c->seq > newest->seq)) newest = c;
    }
    // Only the newest overlapping change may take the bytes. With A over 0 to 100 and a later B
    // over 40 to 60, a write to 50 to 70 merged into A would lose bytes 50 to 60 to B, so it is
    // queued as a third change.
    if (newest && newest->offset <= offset && newest->offset + newest->count >= end) {
        std::memcpy(newest->data.data() + (offset - newest->offset), bytes, count);
        return true;
    }
    auto* c = new (std::nothrow) Change;
    if (!c) return false;
    try {
        c->data.assign(bytes, bytes + count);
        c->offset = offset;
        c->count = count;
        c->seq = ++m_changeSeq;
        m_queue.emplace(c->seq, c);
        m_byStart.emplace(offset, c);
    } catch (const std::bad_alloc&) {
        // If the second insert throws, the first index already points to the change, so that entry
        // must go before the delete.
        m_queue.erase(c->seq);
        delete c;
        return false;
    }
    m_maxChange = std::max<uint64_t>(m_maxChange, count);
    return true;
}

// Moves the queue into the cache, oldest first, so later writes win. The device is not flushed
// here. After a failed store the remaining changes are discarded, and the queue ends empty either
// way.
bool FsAccess::Commit()
{
    bool ok = true;
    while (!m_queue.empty()) {
        Change* c = m_queue.begin()->second;
        if (ok && !Store(c->offset, c->count, c->data.data())) ok = false;
        // Several changes can start at the same offset, so the entry is matched by pointer.
        auto range = m_byStart.equal_range(c->offset);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == c) {
                m_byStart.erase(it);
                break;
            }
        m_queue.erase(m_queue.begin());
        delete c;
    }
    m_maxChange = 0;
    return ok;
}

void FsAccess::DiscardChanges()
{
    // Both maps point to the same changes, so they are deleted through one of them only.
    for (auto& [seq, c] : m_queue) delete c;
    m_queue.clear();
    m_byStart.clear();
    m_maxChange = 0;
}

bool FsAccess::Flush()
{
    bool ok = true;
    // A separate list is needed because markClean edits m_dirty during the loop; sorting by sector
    // brings neighbours together.
    std::vector<Node*> dirty;
    for (auto& k : m_dirty) dirty.push_back(std::get<3>(k));
    std::sort(dirty.begin(), dirty.end(), [](Node* a, Node* b) { return a->sector < b->sector; });
    auto markClean = [this](Node* n) {
        uint64_t s = n->sector;
        Unlink(n);
        n->dirty = false;
        --n->use; // relinking is not a use
        ReleaseNode(n, true, s, false);
    };
    // Runs of consecutive sectors go to the device in one write each; a run
    // that fails is written sector by sector so only the bad ones stay dirty.
    std::vector<uint8_t> run;
    // Dirty sectors 10, 11, 12 and 20 give one write of three sectors and one single write. A run
    // holds at most 64 sectors.
    for (size_t i = 0; i < dirty.size();) {
        size_t j = i + 1;
        while (j < dirty.size() && j - i < 64 && dirty[j]->sector == dirty[j - 1]->sector + 1) ++j;
        bool written = false;
        if (j - i > 1) {
            run.resize((j - i) * m_sectorSize);
            for (size_t k = i; k < j; ++k) std::memcpy(run.data() + (k - i) * m_sectorSize, dirty[k]->buf, m_sectorSize);
            written = WriteDevice(dirty[i]->sector, uint32_t(j - i), run.data());
        }
        for (size_t k = i; k < j; ++k) {
            if (!written && !WriteDevice(dirty[k]->sector, 1, dirty[k]->buf)) {
                ok = false;
                // The node stays linked and dirty, so a later flush can try it again, and the
                // other sectors still get their turn.
                continue;
            }
            markClean(dirty[k]);
        }
        i = j;
    }
    return ok;
}

// Commit must come before FreeCache, whose flush carries the stored changes to the device. Without
// write, only the queue is dropped; sectors already dirty are still flushed. The result is also
// false when no cache was open.
bool FsAccess::Close(bool write)
{
    bool ok = true;
    if (write && !m_readOnly && !m_checkOnly) ok = Commit();
    DiscardChanges();
    if (!m_capacity) return false;
    bool freed = FreeCache();
    return ok && freed;
}

void FsAccess::KeepSector(uint64_t sector, const uint8_t* data, bool overwriteDirty)
{
    if (Node* n = FindNode(sector)) {
        // After a device read, the cached copy is kept because it may be newer. After a device
        // write, it is replaced and marked clean, as both sides now match.
        if (overwriteDirty) {
            std::memcpy(n->buf, data, m_sectorSize);
            n->dirty = false;
        }
        ReleaseNode(n, true, sector, false);
        return;
    }
    // Only a free or new node is used, so a long pass over the disk never pushes other sectors out
    // of the cache.
    if (Node* n = TakeFreeNode()) {
        std::memcpy(n->buf, data, m_sectorSize);
        ReleaseNode(n, true, sector, false);
    }
}

bool FsAccess::Test(uint64_t offset, uint32_t count)
{
    if (!m_capacity || !m_disk) return false;
    const uint32_t ss = m_sectorSize;
    uint32_t chunk = std::min<uint32_t>(std::max(count, ss), kChunkBytes);
    uint32_t k = std::max<uint32_t>(1, chunk / ss);
    std::vector<uint8_t> scratch;
    try {
        scratch.resize(size_t(k) * ss);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t sector = offset / ss;
    uint64_t endByte = offset + count;
    // Rounds up so that a partly covered last sector is included: offset 1000 and count 100 with
    // 512-byte sectors cover sectors 1 and 2.
    uint64_t endSector = (endByte + ss - 1) / ss;
    if (count == 0) return true;
    while (sector < endSector) {
        uint32_t n = uint32_t(std::min<uint64_t>(k, endSector - sector));
        // Reads the device even for cached sectors, since a cache hit would say nothing about the
        // medium.
        if (m_disk->Read(sector, n, scratch.data()) != n) return false;
        for (uint32_t i = 0; i < n; ++i) KeepSector(sector + i, scratch.data() + size_t(i) * ss, false);
        sector += n;
    }
    return true;
}

// Writes zeros to the device at once, in whole sectors: offset 1000 and count 100 clear bytes 512
// to 1535 when sectors are 512 bytes. Queued changes are not touched and still apply to later
// reads and to Commit.
bool FsAccess::ZeroSectors(uint64_t offset, uint32_t count)
{
    if (!m_capacity || !m_disk || m_readOnly || m_checkOnly) return false;
    const uint32_t ss = m_sectorSize;
    uint32_t chunk = std::min<uint32_t>(std::max(count, ss), kChunkBytes);
    uint32_t k = std::max<uint32_t>(1, chunk / ss);
    std::vector<uint8_t> zeros;
    try {
        zeros.assign(size_t(k) * ss, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (count == 0) return true;
    uint64_t sector = offset / ss;
    uint64_t endSector = (offset + count + ss - 1) / ss;
    while (sector < endSector) {
        uint32_t n = uint32_t(std::min<uint64_t>(k, endSector - sector));
        if (!WriteDevice(sector, n, zeros.data())) return false;
        // Dirty copies must be overwritten too, or a later flush would put their old content back
        // over the zeros.
        for (uint32_t i = 0; i < n; ++i) KeepSector(sector + i, zeros.data(), true);
        sector += n;
    }
    return true;
}
