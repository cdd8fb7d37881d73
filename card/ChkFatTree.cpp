// The FAT checker's directory tree check and the recovery of lost chains.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "card/ChkFat.h"
#include "card/FsAccess.h"
#include "card/Log.h"

namespace {

// The bytes are put together one at a time, low byte first, as FAT stores its numbers, so neither
// the host's byte order nor the alignment of p matters. The bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
// Stores the low 16 bits of v, low byte first; higher bits are dropped without a check.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The explicit length of 11 keeps the blanks of the padded short name and any zero byte in it, so
// two keys are equal exactly when the 11 bytes are. CheckDirList uses it as the hash key for short
// names.
std::string Key11(const uint8_t* e) { return std::string(reinterpret_cast<const char*>(e), 11); }

} // namespace

// Turns one 32-byte slot into a node at the end of dir's child list. Deleted and empty slots add
// nothing and still return 0, so a caller goes on to the slots behind them. The caller keeps *last
// between calls, null before the first, which makes appending cheap and keeps the list in disk
// order.
int ChkFAT::AddChildEntry(DirNode* dir, const uint8_t* e, uint64_t offset, DirNode** last)
{
    if (e[0] == 0xE5 || e[0] == 0) return 0;
    // Slots with attribute 0x0F hold pieces of a long name. They come before the short entry they
    // belong to, so they are gathered here and picked up by LfnGet when that short entry arrives.
    if (e[11] == 0x0F) return LfnAddSlot(e, offset) ? 0 : -1;
    DirNode* n = NewNode();
    if (!n) return -1;
    ++m_dirEntries;
    char* ln = nullptr;
    uint64_t first = 0;
    if (!LfnGet(e, &ln, first)) return -1;
    // firstOffset and entryOffset bracket the whole name on disk: the first long name slot, or the
    // short entry itself if there is none, up to the short entry.
    n->firstOffset = first ? first : offset;
    n->entryOffset = offset;
    std::memcpy(n->entry, e, 32);
    n->longName = ln;
    n->parent = dir;
    n->next = nullptr;
    n->child = nullptr;
    // Holds the size as it was on disk at loading. CheckEntry may later change the size in entry,
    // and needs this value to judge which of two files has a claim to a shared cluster.
    n->recordedSize = Le32(e + 28);
    n->depth = dir->depth + 1;
    if (*last) (*last)->next = n;
    else dir->child = n;
    *last = n;
    return 0;
}

// Starts the tree walk from a made-up node for the root, which has no entry on disk. A nonzero
// m_rootCluster means a FAT32 root, a normal cluster chain; zero means the fixed root area of
// FAT12 and FAT16, whose slots are read here in one go.
int ChkFAT::ScanRoot()
{
    LfnReset();
    std::memset(&m_root, 0, sizeof m_root);
    std::memcpy(m_root.entry, "VVVVVVVVVVV", 11);
    m_root.entry[11] = 0x10;
    SetStartCluster(m_root.entry, m_rootCluster);
    if (m_rootCluster) {
        // The root goes in as a list of one without a parent, so CheckDirList passes it by and
        // CheckFiles checks and claims its chain. ScanSubdirs then reads its contents as it does
        // for any directory.
        int r = CheckDirectory(&m_root);
        if (r) return r;
        return ScanSubdirs(&m_root);
    }
    DirNode* last = nullptr;
    std::vector<uint8_t> buf(size_t(m_rootEntries) * 32);
    if (!buf.empty() && !ReadBytes(m_rootStart, uint32_t(buf.size()), buf.data())) return -1;
    for (uint32_t i = 0; i < m_rootEntries; ++i)
        if (AddChildEntry(&m_root, buf.data() + size_t(i) * 32, m_rootStart + uint64_t(i) * 32, &last) < 0) return -1;
    // The list is checked first and m_root.child is read again for the walk, since the check may
    // have unlinked the head of the list.
    int r = CheckDirectory(m_root.child);
    if (r) return r;
    return ScanSubdirs(m_root.child);
}

// Loads the whole directory into d->child before checking it, because duplicates and missing dot
// entries can be judged only on the full list. Returns what CheckDirectory returns, or -1 on a
// failed read or an abort.
int ChkFAT::ReadSubdir(DirNode* d)
{
    // Long name pieces left over at the end of another directory must not attach to the first
    // entry of this one.
    LfnReset();
    d->child = nullptr;
    DirNode* last = nullptr;
    std::vector<uint8_t> buf(m_clusterSize);
    int32_t c = int32_t(StartCluster(d->entry));
    // Data clusters are numbered from 2 to m_clusters + 1. The step count ends the loop even if
    // the chain runs in a circle, as no sound chain is longer than m_clusters.
    for (uint32_t steps = 0; c >= 2 && uint32_t(c) <= m_clusters + 1 && steps <= m_clusters; ++steps) {
        if (Aborted()) return -1;
        const uint64_t s = ClusterStart(uint32_t(c));
        if (!ReadBytes(s, m_clusterSize, buf.data())) return -1;
        for (uint32_t k = 0; k < m_clusterSize; k += 32)
            if (AddChildEntry(d, buf.data() + k, s + k, &last) < 0) return -1;
        c = NextCluster(uint32_t(c));
    }
    return CheckDirectory(d->child);
}

// Descends below the directories in list, whose own entries must have been through CheckDirectory
// already. A nonzero result from below, -1 for a failure or 1 from CheckEntry, ends the walk at
// once and is handed up unchanged.
int ChkFAT::ScanSubdirs(DirNode* list)
{
    // The tree is walked with a stack of its own, in the order of a
    // depth-first walk.
    std::vector<DirNode*> stack;
    auto pushChildren = [&](DirNode* first) {
        // Children A, B, C are pushed in that order and the new part of the stack is then reversed
        // to C, B, A, so A is popped first and its whole subtree is done before B. "." and ".."
        // are left out, as following them would lead back up the tree.
        const size_t mark = stack.size();
        for (DirNode* n = first; n; n = n->next)
            if (IsDir(n) && !IsDot(n) && !IsDotDot(n) && n->entry[0] != 0xE5) stack.push_back(n);
        std::reverse(stack.begin() + long(mark), stack.end());
    };
    pushChildren(list);
    while (!stack.empty()) {
        if (Aborted()) return -1;
        DirNode* d = stack.back();
        stack.pop_back();
        if (d->entry[0] == 0xE5 || !IsDir(d)) continue; // dropped meanwhile
        if (d->depth > kMaxDepth) {
            m_log->AddMessage("Directory '%s' lies deeper than any path can reach; not checking below it.",
                              PathName(d).c_str());
            Left();
            continue;
        }
        const int r = ReadSubdir(d);
        if (r) return r;
        pushChildren(d->child);
    }
    return 0;
}

// Checks the names of a directory first, then the chain and fields of what is left. The list
// passed in may have lost its head by then, so CheckFiles starts from parent->child as it is after
// CheckDirList.
int ChkFAT::CheckDirectory(DirNode* list)
{
    if (!list) return 0;
    DirNode* parent = list->parent;
    const bool sub = parent && parent != &m_root;
    int r = CheckDirList(list, sub);
    if (r) return r;
    if (parent && !parent->child && list != &m_root) return 0; // dropped
    return CheckFiles(parent ? parent->child : list);
}

// WalkChain must run before CheckEntry: it breaks circles and takes out unreadable clusters, and
// CheckEntry then claims the cleaned chain, settles sharing and fits the size to the clusters that
// remain.
int ChkFAT::CheckFiles(DirNode* list)
{
    for (DirNode* n = list; n; n = n->next) {
        if (m_list) m_log->AddMessage("Checking file \"%s\" ", PathName(n).c_str());
        int r = WalkChain(n);
        if (r) return r;
        r = CheckEntry(n);
        if (r) return r;
    }
    return 0;
}

// Works on one directory's list in three steps: a rough count of bad entries that may drop the
// whole directory, a pass over the entries for labels, bad names and duplicates, and, below the
// root, the offer to create missing dot entries. sub is false for the root, which may hold a
// volume label but no dot entries.
int ChkFAT::CheckDirList(DirNode* list, bool sub)
{
    DirNode* dir = list->parent;
    if (!dir) return 0; // the FAT32 root as a list of one
    char q[600];
    uint32_t good = 0, bad = 0;
    for (DirNode* n = dir->child; n; n = n->next) {
        const uint8_t* e = n->entry;
        // Of the two bits in 0x18, 0x08 marks a label and 0x10 a directory, so a label has the
        // first without the second. Labels are excused from the name test but must have start
        // cluster 0.
        const bool label = (e[11] & 0x18) == 0x08;
        const bool ok = (label || !BadName(e)) && e[11] < 0x40 && !BadTime(Le16(e + 14)) && !BadTime(Le16(e + 22)) &&
                        !BadDate(Le16(e + 16)) && !BadDate(Le16(e + 18)) && !BadDate(Le16(e + 24)) &&
                        (label ? StartCluster(e) == 0 : StartCluster(e) < m_clusters + 2);
        (ok ? good : bad) += 1;
    }
    // Asks only for more than four entries of which the bad ones exceed half the good ones. With 4
    // good and 3 bad, 3 > 2 holds and the question comes; with 6 good and 3 bad, 3 > 3 fails and
    // the entries are treated one by one below.
    if (good + bad > 4 && bad > good / 2) {
        const std::string path = PathName(dir);
        std::snprintf(q, sizeof q, "'%s' has a large number of bad entries. (%u/%u)", path.c_str(), bad, good + bad);
        m_log->AddMessage("%s", q);
        if (sub) {
            if (Ask({"Drop directory", "Keep it"}, 1, q) == 1) {
                m_log->AddMessage("-Dropping it");
                if (!DeleteEntry(dir)) return -1;
                // The emptied child pointer tells CheckDirectory that nothing is left here to
                // check, and leaves ScanSubdirs no children to push.
                dir->child = nullptr;
                return 0;
            }
            m_log->AddMessage("-Keeping it");
            Left();
        } else {
            m_log->AddMessage("-Not dropping root directory.");
            Left();
        }
    }
    // Passes over the list start again after a drop or a rename; each one
    // removes or renames an entry, and their number is capped.
    uint32_t passes = 0;
restart:
    if (++passes > 4 * m_dirEntries + 64) {
        m_log->AddMessage("Directory '%s' keeps changing; giving up.", PathName(dir).c_str());
        return -1;
    }
    {
        bool dotSeen = false, dotdotSeen = false;
        DirNode* firstLabel = nullptr;
        // Duplicates by hashing: short names, and long names, to their nodes in order.
        std::unordered_map<std::string, std::vector<DirNode*>> byShort, byLong;
        std::unordered_map<DirNode*, size_t> index;
        size_t idx = 0;
        // index gives each node its place in the list, so that a pair of duplicates is taken up
        // once, from its earlier member. Labels get a place but no name key, and so don't count as
        // duplicates of a file with the same 11 bytes.
        for (DirNode* n = dir->child; n; n = n->next, ++idx) {
            index[n] = idx;
            if ((n->entry[11] & 0x18) == 0x08) continue;
            byShort[Key11(n->entry)].push_back(n);
            if (n->longName) byLong[n->longName].push_back(n);
        }
        for (DirNode* p = dir->child; p;) {
            if (Aborted()) return -1;
            // Taken before the checks, since p may be unlinked by them.
            DirNode* nextNode = p->next;
            if (IsDot(p) || IsDotDot(p)) {
                const int r = CheckDotEntry(p, sub);
                if (r) return r;
                if (IsDot(p)) dotSeen = true;
                else dotdotSeen = true;
                p = nextNode;
                continue;
            }
            if ((p->entry[11] & 0x18) == 0x08 && p->entry[11] != 0x0F) {
                if (sub) {
                    const std::string path = PathName(dir);
                    std::snprintf(q, sizeof q, "Found a volume label on this subdir '%s'", path.c_str());
                    m_log->AddMessage("%s", q);
                    if (Ask({"Drop it", "Keep it"}, 1, q) == 1) {
                        m_log->AddMessage("-Dropping it");
                        if (!DeleteEntry(p)) return -1;
                        Unlink(p);
                    } else {
                        Left();
                    }
                } else if (firstLabel) {
                    const std::string a = NodeName(p), b = NodeName(firstLabel), path = PathName(dir);
                    std::snprintf(q, sizeof q, "Found 2 volume labels ['%s' and '%s'] on dir '%s'", a.c_str(),
                                  b.c_str(), path.c_str());
                    m_log->AddMessage("%s", q);
                    const int ans = Ask({"Drop first", "Drop Second", "Drop Both", "Leave them as they are"}, 2, q);
                    if (ans == 1) {
                        m_log->AddMessage("-Dropping first");
                        if (!DeleteEntry(firstLabel)) return -1;
                        Unlink(firstLabel);
                        // The label that stays becomes the one a third label is compared with.
                        // After "Drop Both" firstLabel is null instead, so the next label found
                        // counts as the first.
                        firstLabel = p;
                    } else if (ans == 3) {
                        m_log->AddMessage("-Dropping Both");
                        if (!DeleteEntry(firstLabel) || !DeleteEntry(p)) return -1;
                        Unlink(firstLabel);
                        Unlink(p);
                        firstLabel = nullptr;
                    } else if (ans == 4) {
                        m_log->AddMessage("Leaving both as they are");
                        Left();
                    } else {
                        m_log->AddMessage("-Dropping Second");
                        if (!DeleteEntry(p)) return -1;
                        Unlink(p);
                    }
                } else {
                    firstLabel = p;
                }
                p = nextNode;
                continue;
            }
            if (BadName(p->entry)) {
                const std::string path = PathName(p);
                m_log->AddMessage("Bad file name in '%s'", path.c_str());
                std::snprintf(q, sizeof q, "Bad file name in '%s':", path.c_str());
                const int ans = Ask({"Drop file", "Rename file", "Auto-rename", "Keep it"}, 3, q);
                if (ans == 1) {
                    m_log->AddMessage("-Dropping it.");
                    // The chain is cut to zero clusters while the entry still names its start;
                    // only then does the entry go.
                    if (!TruncateChain(p, 0) || !DeleteEntry(p)) return -1;
                    Unlink(p);
                    p = nextNode;
                    continue;
                }
                if (ans == 2) {
                    if (!AskRename(p)) return -1;
                    m_log->AddMessage("-Renaming it to %s. ", PrintName(p->entry).c_str());
                    // The name typed in may match an entry that this pass has already gone by, and
                    // the maps still hold the old name, so the pass begins again with fresh maps.
                    goto restart;
                }
                if (ans == 3) {
                    if (!AutoRename(p)) return -1;
                    m_log->AddMessage("-Auto-renaming it to %s.", PrintName(p->entry).c_str());
                    byShort[Key11(p->entry)].push_back(p);
                } else {
                    m_log->AddMessage("-Keeping it.");
                    Left();
                }
            }
            // Later entries with the same short name or the same long name.
            std::vector<DirNode*> candidates;
            const size_t pi = index[p];
            // Gathers the nodes behind p in the list, without repeats: an entry that shares both
            // the short and the long name with p is found in both maps. Sorting by index then
            // restores disk order for the questions.
            auto collect = [&](const std::vector<DirNode*>& v) {
                for (DirNode* e : v)
                    if (e != p && index.count(e) && index[e] > pi &&
                        std::find(candidates.begin(), candidates.end(), e) == candidates.end())
                        candidates.push_back(e);
            };
            if (auto it = byShort.find(Key11(p->entry)); it != byShort.end()) collect(it->second);
            if (p->longName)
                if (auto it = byLong.find(p->longName); it != byLong.end()) collect(it->second);
            std::sort(candidates.begin(), candidates.end(), [&](DirNode* a, DirNode* b) { return index[a] < index[b]; });
            for (DirNode* e : candidates) {
                if (e->entry[0] == 0xE5) continue;
                // The maps were filled at the start of the pass, and an auto-rename since then may
                // have changed either entry. The names are compared afresh so that a stale match
                // raises no question.
                const bool same = std::memcmp(e->entry, p->entry, 11) == 0 ||
                                  (e->longName && p->longName && std::strcmp(e->longName, p->longName) == 0);
                if (!same) continue;
                const std::string path = PathName(p);
                m_log->AddMessage("Duplicate directory entry in '%s'.", path.c_str());
                m_log->AddMessage(" First  %s", DescribeEntry(p).c_str());
                m_log->AddMessage(" Second %s", DescribeEntry(e).c_str());
                std::snprintf(q, sizeof q, "Duplicate directory entry in '%s'", path.c_str());
                const int ans = Ask({"Drop first", "Drop second", "Rename first", "Rename second", "Auto-rename first",
                                     "Auto-rename second"},
                                    6, q);
                if (ans == 1 || ans == 2) {
                    DirNode* victim = ans == 1 ? p : e;
                    if (!TruncateChain(victim, 0) || !DeleteEntry(victim)) return -1;
                    Unlink(victim);
                    m_log->AddMessage(ans == 1 ? "-Dropping first" : "-Dropping second");
                    // The victim may be p itself, and it is still in the maps and the index, so
                    // the pass starts over rather than going on with them.
                    goto restart;
                }
                if (ans == 3 || ans == 4) {
                    DirNode* r = ans == 3 ? p : e;
                    if (!AskRename(r)) return -1;
                    m_log->AddMessage("-Renamed to '%s'", PathName(r).c_str());
                    goto restart;
                }
                DirNode* r = ans == 5 ? p : e;
                if (!AutoRename(r)) return -1;
                m_log->AddMessage("-Renamed to '%s'", PrintName(r->entry).c_str());
                // p has a new name now, while the remaining candidates were collected for its old
                // one. Duplicates among them come up when their own turn as p arrives.
                if (ans == 5) break;
            }
            p = nextNode;
        }
        if (sub) {
            const std::string path = PathName(dir);
            const uint32_t dirStart = StartCluster(dir->entry);
            // Offers to make the missing "." or ".." entry pointing at start.
            auto offerDotEntry = [&](const char* dots, uint32_t start) {
                std::snprintf(q, sizeof q, "\"%s\" dir entry is missing in '%s'.", dots, path.c_str());
                m_log->AddMessage("%s", q);
                char create[32];
                std::snprintf(create, sizeof create, "Create the '%s' entry", dots);
                if (Ask({create, "Leave it as it is"}, 1, q) != 1) {
                    m_log->AddMessage("-Leaving it as it is");
                    Left();
                    return true;
                }
                m_log->AddMessage("-Creating the '%s' entry", dots);
                uint8_t e[32];
                uint8_t name[11];
                std::memset(name, ' ', sizeof name);
                std::memcpy(name, dots, std::strlen(dots));
                const uint64_t off = AllocEntry(dirStart, e, name, false, false);
                if (!off) return false;
                e[11] = 0x10;
                SetStartCluster(e, start);
                return WriteBytes(off, 32, e);
            };
            if (!dotSeen && !offerDotEntry(".", dirStart)) return -1;
            if (!dotdotSeen) {
                // ".." in dir names dir's own parent. A parent that is the root is written as 0,
                // the FAT convention, even on FAT32 where the root has a real start cluster.
                uint32_t start = 0;
                if (dir->parent && dir->parent != &m_root) start = StartCluster(dir->parent->entry);
                if (start == m_rootCluster) start = 0;
                if (!offerDotEntry("..", start)) return -1;
            }
        }
    }
    return 0;
}

// Deals with an entry named "." or ".." in two respects: it must be a directory, and it has no
// place in the root. Whether it points to the right cluster is left to CheckEntry, which sees the
// entry afterwards. Returns 0 when the matter is settled, -1 on failure.
int ChkFAT::CheckDotEntry(DirNode* p, bool sub)
{
    const std::string path = PathName(p);
    if (!IsDir(p)) {
        char q[400];
        std::snprintf(q, sizeof q, "'%s' Is a non-directory.", path.c_str());
        m_log->AddMessage("%s", q);
        const int a = Ask({"Drop it", "Auto-rename", "Rename", "Convert to directory"}, 2, q);
        if (a == 1) {
            m_log->AddMessage("-Dropping it.");
            if (!TruncateChain(p, 0) || !DeleteEntry(p)) return -1;
            Unlink(p);
            return 0;
        }
        if (a == 3) {
            if (!AskRename(p)) return -1;
            m_log->AddMessage("-Renamed to %s", PrintName(p->entry).c_str());
            return 0;
        }
        if (a == 4) {
            m_log->AddMessage("-Converting to directory.");
            uint8_t e[32];
            std::memcpy(e, p->entry, 32);
            // A directory entry has size 0, so the size goes together with setting the directory
            // bit. In the root the converted entry then runs on into the code below and is dropped
            // all the same.
            Put32(e + 28, 0);
            e[11] |= 0x10;
            if (!WriteEntry(p, e)) return -1;
        } else {
            if (!AutoRename(p)) return -1;
            m_log->AddMessage("-Renamed to %s", PrintName(p->entry).c_str());
            return 0;
        }
    }
    if (sub) return 0;
    // "." or ".." in the root: the entry goes, the chain it names is the
    // root's or another directory's and stays.
    m_log->AddMessage("Root contains directory \"%s\". Dropping it.", IsDot(p) ? "." : "..");
    if (!DeleteEntry(p)) return -1;
    Unlink(p);
    return 0;
}

// Follows p's chain before anyone claims it, cutting circles and, when m_test is set, taking out
// clusters that can't be read. It sets no owners and leaves the size of a shortened file alone,
// except when no cluster is left; CheckEntry does both next.
int ChkFAT::WalkChain(DirNode* p)
{
    const uint32_t size = Le32(p->entry + 28);
    const bool stage = m_test && size > 1024 * 1024;
    if (stage) m_log->BeginStage("Checking file ...", int32_t(size / 1024));
    // Closes the progress stage in its destructor, so that the many returns below can't leave one
    // open.
    struct StageEnd {
        CLog* log;
        bool on;
        ~StageEnd()
        {
            if (on) log->EndStage();
        }
    } stageEnd {m_log, stage};
    if ((p->entry[11] & 0x18) == 0x08 && !IsDir(p)) return 0;
    if (IsDot(p) || IsDotDot(p)) return 0;
    // Each walk stamps its clusters in m_visit with its own number, which saves clearing the array
    // for every file. When the counter wraps to 0, old stamps could match new walks, so the array
    // is wiped and counting starts again at 1.
    ++m_walkId;
    if (m_walkId == 0) {
        std::memset(m_visit, 0, sizeof(uint32_t) * (size_t(m_clusters) + 2));
        m_walkId = 1;
    }
    uint64_t progress = 0;
    uint32_t prev = 0, count = 0;
    int32_t c = int32_t(StartCluster(p->entry));
    while (c > 1 && uint32_t(c) < m_clusters + 2) {
        if (Aborted()) return -1;
        // Read before the cluster is tested, because marking it bad overwrites the link to the
        // rest of the chain.
        const int32_t next = NextCluster(uint32_t(c));
        if (stage) {
            progress += m_clusterSize;
            m_log->SetProgress(int32_t(progress / 1024));
        }
        // In a chain 5, 6, 7 that leads back to 6, the second visit to 6 finds prev at 7 and count
        // at 3. Cluster 7 becomes the end of the chain and 5, 6, 7 are kept. prev is 0 only if no
        // readable cluster came before, and then the entry has nothing to keep.
        if (m_visit[c] == m_walkId) {
            m_log->AddMessage("Circular cluster chain in '%s' . Truncating to %u cluster%s.", PathName(p).c_str(),
                              count, count == 1 ? "" : "s");
            if (prev == 0) {
                const uint32_t start = StartCluster(p->entry);
                if (start == 0 || (m_rootCluster && start == m_rootCluster && p == &m_root)) {
                    m_log->AddMessage("Bad FAT32 root directory! (bad start cluster)");
                    return -1;
                }
                if (!ClearEntry(p)) return -1;
            } else if (!SetFat(prev, -1)) {
                return -1;
            }
            break;
        }
        m_visit[c] = m_walkId;
        // A cluster that belongs to another node or is marked bad ends the walk without a change.
        // CheckEntry meets the same cluster and decides what happens to it.
        if ((GetOwner(uint32_t(c)) && GetOwner(uint32_t(c)) != p) || IsBadCluster(uint32_t(c))) break;
        if (!m_test || TestBytes(ClusterStart(uint32_t(c)), m_clusterSize)) {
            prev = uint32_t(c);
            ++count;
            c = next;
            continue;
        }
        const int32_t after = next;
        // As a FAT value, -2 marks a bad cluster and -1 the end of a chain. With 5, 6, 7 and 6
        // unreadable, 6 is marked bad, 5 is linked to 7 and the walk goes on at 7 with prev still
        // at 5.
        if (!SetFat(uint32_t(c), -2)) return -1;
        m_log->AddMessage("In '%s' Cluster %u (%u) is unreadable. Skipping it.", PathName(p).c_str(), count, c);
        if (prev) {
            if (!SetFat(prev, after < 2 ? -1 : after)) return -1;
            c = after;
        } else {
            uint8_t e[32];
            std::memcpy(e, p->entry, 32);
            // No good cluster has been seen yet, so there is no link to mend and the start cluster
            // in the entry moves on instead. If nothing follows, a file ends up with start 0 and
            // size 0, while a directory without clusters is deleted.
            SetStartCluster(e, after < 2 ? 0 : uint32_t(after));
            if (!WriteEntry(p, e)) return -1;
            if (after >= 2) {
                c = after;
                continue;
            }
            Put32(e + 28, 0);
            if (!WriteEntry(p, e)) return -1;
            if (IsDir(p)) {
                if (!DeleteEntry(p)) return -1;
                Unlink(p);
            }
            break;
        }
    }
    return 0;
}

// Tells how many clusters from start on look like a directory, without changing anything. Returns
// -1 if memory or a read fails, 0 if the "." entry names another start. A chain that stops looking
// like a directory midway gives the count so far and leaves *dotdot untouched, so callers must set
// it beforehand.
int ChkFAT::CountDirClusters(uint32_t start, bool requireDots, uint32_t* dotdot)
{
    std::vector<uint8_t> buf;
    try {
        buf.resize(m_clusterSize);
    } catch (...) {
        return -1;
    }
    DirTestState st;
    st.Reset(false);
    int count = 0;
    int32_t c = int32_t(start);
    for (uint32_t steps = 0; c > 1 && uint32_t(c) < m_clusters + 2 && steps <= m_clusters; ++steps) {
        if (!ReadBytes(ClusterStart(uint32_t(c)), m_clusterSize, buf.data())) return -1;
        if (!LooksLikeDirectory(st, buf.data(), m_clusterSize)) return count;
        if (st.dotSeen && st.dotStart != start) return 0;
        ++count;
        c = FatValue(uint32_t(c));
    }
    // The strict form for chains without an owner: both dot entries must be there, "." must name
    // this very chain and ".." a different one. Plain data that merely resembles entries fails
    // here.
    if (requireDots && (!st.dotSeen || !st.dotdotSeen || st.dotStart != start || st.dotdotStart == st.dotStart)) return 0;
    if (dotdot) *dotdot = st.dotdotStart;
    return count;
}

// Puts one entry in order: dates and times, then the rules for labels, dot entries and start
// clusters, then ownership of its clusters, and last its size. Returns 0 to go on, -1 on failure,
// and 1 when another directory lost clusters and the tree in memory no longer fits the disk.
int ChkFAT::CheckEntry(DirNode* p)
{
    uint8_t e[32];
    std::memcpy(e, p->entry, 32);
    const std::string path = PathName(p);
    // One date or time word of the entry: its byte offset, which test applies, and the message,
    // whose %s takes the path.
    struct Field {
        int off;
        bool date;
        const char* text;
    };
    static const Field fields[] = {{14, false, "-Bad creation time in '%s' - Fixing it"},
                                   {22, false, "-Bad time in '%s' - Fixing it"},
                                   {18, true, "-Bad last access date in '%s' - Fixing it"},
                                   {16, true, "-Bad creation date in '%s' - Fixing it"},
                                   {24, true, "-Bad date in '%s' - Fixing it"}};
    // The root's entry is made up by ScanRoot, so it has no stamps worth checking.
    if (p != &m_root) {
        for (const Field& f : fields) {
            const uint16_t w = Le16(e + f.off);
            if (f.date ? BadDate(w) : BadTime(w)) {
                m_log->AddMessage(f.text, path.c_str());
                Put16(e + f.off, 0);
                if (!WriteEntry(p, e)) return -1;
            }
        }
    }
    const uint32_t cs = m_clusterSize;
    if ((e[11] & 0x18) == 0x08 && !IsDir(p)) {
        if (Le32(e + 28)) {
            m_log->AddMessage("%s", path.c_str());
            m_log->AddMessage(" Volume label has non-zero size. Fixing it.");
            Put32(e + 28, 0);
            if (!WriteEntry(p, e)) return -1;
        }
        if (StartCluster(e)) {
            m_log->AddMessage("%s", path.c_str());
            m_log->AddMessage(" Volume label has non-zero starting size. Fixing it.");
            SetStartCluster(e, 0);
            if (!WriteEntry(p, e)) return -1;
        }
        return 0;
    }
    const uint32_t start = StartCluster(e);
    if (IsDir(p)) {
        if (Le32(e + 28) && p != &m_root) {
            m_log->AddMessage("%s", path.c_str());
            m_log->AddMessage(" Directory has non-zero size. Fixing it.");
            Put32(e + 28, 0);
            if (!WriteEntry(p, e)) return -1;
        }
        if (p->parent) {
            DirNode* dir = p->parent;
            // P is the start of the directory that holds p, G that of the directory above it, with
            // 0 for the root. For a directory at cluster 30 inside one at 20, P is 30 and G is 20:
            // "." must name 30 and ".." must name 20.
            const uint32_t P = dir == &m_root ? 0 : StartCluster(dir->entry);
            uint32_t G = 0;
            if (dir != &m_root && dir->parent && dir->parent != &m_root) G = StartCluster(dir->parent->entry);
            if (G == m_rootCluster) G = 0;
            if (IsDot(p)) {
                if (start != P) {
                    m_log->AddMessage("%s", path.c_str());
                    m_log->AddMessage(" Start (%u) does not point to parent (%u) - Fixing it", start, P);
                    SetStartCluster(e, P);
                    if (!WriteEntry(p, e)) return -1;
                }
                return 0;
            }
            if (IsDotDot(p)) {
                if (start != G) {
                    m_log->AddMessage("%s", path.c_str());
                    m_log->AddMessage(" Start (%u) does not point to .. (%u) - Fixing it", start, G);
                    SetStartCluster(e, G);
                    if (!WriteEntry(p, e)) return -1;
                }
                return 0;
            }
            // A subdirectory that starts at its own parent, the one above or the root would make
            // the tree contain itself, and the walk would go round in it until the depth limit.
            if (start == G || start == P || start < 2 || start > m_clusters + 1 ||
                (m_rootCluster && start == m_rootCluster)) {
                m_log->AddMessage("%s", path.c_str());
                m_log->AddMessage(" Start cluster (%u) invalid. Dropping directory.", start);
                if (!ClearEntry(p)) return -1;
                return 0;
            }
        }
    } else if (Le32(e + 28) && (start < 2 || start > m_clusters + 1)) {
        // An empty file with start 0 is in order and doesn't get here; only a file with a size
        // needs a start inside the data area.
        m_log->AddMessage("%s", path.c_str());
        m_log->AddMessage(" Start cluster (%u) out of limits. Truncating file.", start);
        if (!ClearEntry(p)) return -1;
        return 0;
    }
    auto isRoot = [&](DirNode* n) { return n == &m_root; };
    uint32_t count = 0, prev = 0;
    int32_t c = int32_t(start);
    const uint32_t cap = m_clusters + 2;
    // Claims the chain cluster by cluster. count is the number of clusters p holds so far and prev
    // the last of them, so setting prev to -1 cuts the chain just before the cluster in question.
    // With prev at 0 there is none, and the entry itself is cleared.
    for (uint32_t steps = 0; c > 1 && uint32_t(c) < m_clusters + 2 && steps <= cap; ++steps) {
        if (IsFree(uint32_t(c)) || IsBadCluster(uint32_t(c))) {
            m_log->AddMessage("%s", path.c_str());
            m_log->AddMessage(" Contains a %s cluster (%u). Assuming EOF.", FatValue(uint32_t(c)) ? "bad" : "free",
                              uint32_t(c));
            if (prev == 0) {
                if (isRoot(p)) {
                    m_log->AddMessage("Bad FAT32 root directory! (bad start cluster)");
                    return -1;
                }
                if (!ClearEntry(p)) return -1;
            } else if (!SetFat(prev, -1)) {
                return -1;
            }
            break;
        }
        DirNode* o = GetOwner(uint32_t(c));
        if (!o) {
            SetOwner(uint32_t(c), p);
            ++count;
            prev = uint32_t(c);
            c = NextCluster(uint32_t(c));
            continue;
        }
        if (o == p) {
            // The chain came back to itself after the walk: end it here.
            if (prev == 0 || !SetFat(prev, -1)) return prev == 0 ? 0 : -1;
            break;
        }
        // In the messages and the code from here on, o, which claimed the cluster earlier, is the
        // first and p is the second.
        m_log->AddMessage("%s and", PathName(o).c_str());
        m_log->AddMessage("%s share clusters.", path.c_str());
        // k becomes the number of clusters o has in front of the shared one, the counterpart of
        // count for p. These two say how much either side would keep if it were cut here.
        uint32_t k = 0;
        {
            int32_t x = int32_t(StartCluster(o->entry));
            if (isRoot(o)) x = int32_t(m_rootCluster);
            for (uint32_t s = 0; x > 1 && uint32_t(x) < m_clusters + 2 && x != c && s <= cap; ++s) {
                ++k;
                x = FatValue(uint32_t(x));
            }
        }
        bool cutFirst = false;
        const bool oRoot = isRoot(o) || (m_rootCluster && StartCluster(o->entry) == m_rootCluster && IsDir(o) &&
                                         !o->parent);
        const bool pDir = IsDir(p), oDir = IsDir(o);
        // The clusters each file needs for its size at loading, rounded up. The size in o's entry
        // won't do: o has been checked already and may have been enlarged to cover a chain that
        // wrongly runs into p's.
        const uint64_t pm = (uint64_t(p->recordedSize) + cs - 1) / cs, om = (uint64_t(o->recordedSize) + cs - 1) / cs;
        // The cases go from strongest claim to weakest: the root keeps its chain, then a directory
        // whose contents prove it wins over a file, then a file still short of clusters wins over
        // one that has enough. What remains undecided is asked, or else p is cut.
        if (oRoot) {
            m_log->AddMessage("-Truncating second to %llu bytes because first is FAT32 root dir.",
                              (unsigned long long)k * cs);
        } else if (isRoot(p)) {
            m_log->AddMessage("-Truncating first to %llu bytes because second is FAT32 root dir.",
                              (unsigned long long)count * cs);
            cutFirst = true;
        } else if (pDir && !oDir && [&] {
                       const int n = CountDirClusters(start, false, nullptr);
                       // A failed probe returns -1 and is stopped by n >= 1 before the cast to
                       // unsigned could turn it into a huge count.
                       return n >= 1 && uint32_t(n) >= count;
                   }()) {
            m_log->AddMessage("-Truncating first as second is a directory");
            cutFirst = true;
        } else if (oDir && !pDir && [&] {
                       const int n = CountDirClusters(StartCluster(o->entry), false, nullptr);
                       return n >= 1 && uint32_t(n) >= k;
                   }()) {
            m_log->AddMessage("-Truncating second as first is a directory");
        } else if (!pDir && !oDir && k >= om && count < pm) {
            // The first file's chain ran past its size into the second's.
            m_log->AddMessage("-Truncating first to %u bytes as its chain runs past its size.", o->recordedSize);
            cutFirst = true;
        } else if (!pDir && !oDir && count >= pm && k < om) {
            m_log->AddMessage("-Truncating second to %u bytes as its chain runs past its size.", p->recordedSize);
        } else if (m_interactive) {
            char q[700], a1[64], a2[64];
            std::snprintf(q, sizeof q, "'%s' and '%s' share clusters.", PathName(o).c_str(), path.c_str());
            std::snprintf(a1, sizeof a1, "Truncate first to %llu bytes", (unsigned long long)count * cs);
            std::snprintf(a2, sizeof a2, "Truncate second to %llu bytes", (unsigned long long)k * cs);
            cutFirst = Ask({a1, a2}, 2, q) == 1;
        } else {
            m_log->AddMessage("-Truncating second to %llu bytes.", (unsigned long long)k * cs);
        }
        if (cutFirst) {
            m_log->AddMessage("-Truncating first");
            int32_t x = int32_t(isRoot(o) ? m_rootCluster : StartCluster(o->entry));
            uint32_t before = 0, n = 0;
            bool found = false;
            // Walks o's chain again to find the cluster in front of c, where the cut is made, and
            // counts in n what o keeps. Not meeting c means that the owner table and the FAT
            // disagree, and the check stops.
            for (uint32_t s = 0; x > 1 && uint32_t(x) < m_clusters + 2 && s <= cap; ++s) {
                if (x == c) {
                    found = true;
                    break;
                }
                before = uint32_t(x);
                ++n;
                x = FatValue(uint32_t(x));
            }
            if (!found) {
                m_log->AddMessage("Internal error: didn't find cluster %d in chain starting at %d", c,
                                  int(StartCluster(o->entry)));
                return -1;
            }
            // The rest of o's former chain loses its owner.
            {
                int32_t y = c;
                // Only clusters still owned by o are released. The loop around this then claims
                // them for p one by one as it follows the chain.
                for (uint32_t s = 0; y > 1 && uint32_t(y) < m_clusters + 2 && s <= cap && GetOwner(uint32_t(y)) == o;
                     ++s) {
                    SetOwner(uint32_t(y), nullptr);
                    y = FatValue(uint32_t(y));
                }
            }
            if (before) {
                if (!SetFat(before, -1)) return -1;
                if (!oDir) {
                    uint8_t oe[32];
                    std::memcpy(oe, o->entry, 32);
                    // o keeps n clusters, but its size goes back to the recorded one if that fits.
                    // With 4096-byte clusters and a recorded size of 5000, n = 2 gives 5000 and n
                    // = 1 gives 4096. This also undoes an earlier enlargement.
                    uint64_t newSize = uint64_t(n) * cs;
                    if (o->recordedSize && o->recordedSize <= newSize) newSize = o->recordedSize;
                    Put32(oe + 28, uint32_t(newSize));
                    if (!WriteEntry(o, oe)) return -1;
                }
            } else if (!ClearEntry(o)) {
                return -1;
            }
            SetOwner(uint32_t(c), p);
            ++count;
            prev = uint32_t(c);
            c = NextCluster(uint32_t(c));
            // What was loaded below o came from clusters that may now be p's, so the walk can't go
            // on with it. In the tree walk, siblings need no such stop: a directory's whole list
            // is checked before ScanSubdirs reads below its members.
            if (oDir && o->parent != p->parent) return 1;
            continue;
        }
        m_log->AddMessage("-Truncating second");
        if (prev == 0) {
            if (!ClearEntry(p)) return -1;
        } else if (!SetFat(prev, -1)) {
            return -1;
        }
        break;
    }
    if (IsDir(p) || p->entry[0] == 0xE5) return 0;
    // The steps above may have rewritten or cleared the entry, so the local copy is refreshed
    // before its size is compared.
    std::memcpy(e, p->entry, 32);
    const uint32_t size = Le32(e + 28);
    const uint64_t m = (uint64_t(size) + cs - 1) / cs;
    const uint64_t chainBytes = uint64_t(count) * cs;
    // With 4096-byte clusters, 5000 bytes need m = 2 clusters. A chain of 3 is longer than that,
    // and without a user to ask the file is enlarged to 12288 bytes, which keeps the extra data
    // within reach. A size that ends inside the last cluster is normal and passes.
    if (m < count) {
        m_log->AddMessage("%s", path.c_str());
        m_log->AddMessage(" File size is %u bytes, cluster chain length is %llu bytes.", size,
                          (unsigned long long)chainBytes);
        int a = 2;
        if (m_interactive) {
            char q[600], a1[64], a2[64];
            std::snprintf(q, sizeof q, "'%s': File size is %u bytes, cluster chain length is %llu bytes.", path.c_str(),
                          size, (unsigned long long)chainBytes);
            std::snprintf(a1, sizeof a1, "Truncate to %u bytes.", size);
            std::snprintf(a2, sizeof a2, "Enlarge to %llu bytes.", (unsigned long long)chainBytes);
            a = Ask({a1, a2}, 2, q);
        }
        // No file grows past 4 GiB - 1.
        if (a == 2 && chainBytes <= 0xFFFFFFFFu) {
            m_log->AddMessage("-Enlarging file to %llu bytes.", (unsigned long long)chainBytes);
            Put32(e + 28, uint32_t(chainBytes));
            if (!WriteEntry(p, e)) return -1;
        } else {
            m_log->AddMessage("-Truncating file to %u bytes.", size);
            if (!TruncateChain(p, uint32_t(m))) return -1;
            if (m == 0 && !ClearEntry(p)) return -1;
        }
    } else if (count < m) {
        m_log->AddMessage("%s", path.c_str());
        m_log->AddMessage(" File size is %u bytes, cluster chain length is %llu bytes.", size,
                          (unsigned long long)chainBytes);
        m_log->AddMessage("-Truncating file to %llu bytes.", (unsigned long long)chainBytes);
        if (count == 0) {
            if (!ClearEntry(p)) return -1;
        } else {
            Put32(e + 28, uint32_t(chainBytes));
            if (!WriteEntry(p, e)) return -1;
        }
    }
    return 0;
}

// ---- lost chains ----

bool ChkFAT::MarkFreeChains()
{
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (IsFree(c) || IsBadCluster(c) || GetOwner(c) || m_fat[c].prev) continue;
        uint32_t prev = 0;
        int32_t x = int32_t(c);
        for (uint32_t s = 0; x > 1 && uint32_t(x) < m_clusters + 2 && s <= m_clusters + 2; ++s) {
            DirNode* o = GetOwner(uint32_t(x));
            if (o == m_lostMarker) {
                // Two lost chains may run into the same cluster. The one that came first keeps the
                // common tail, and the later one ends before it, so no cluster is saved twice.
                if (prev && !SetFat(prev, -1)) return false;
                break;
            }
            if (o) {
                m_log->AddMessage("Internal error: free chain collides with file");
                return false;
            }
            if (IsFree(uint32_t(x)) || IsBadCluster(uint32_t(x))) {
                if (prev && !SetFat(prev, -1)) return false;
                break;
            }
            SetOwner(uint32_t(x), m_lostMarker);
            prev = uint32_t(x);
            x = FatValue(uint32_t(x));
        }
    }
    return true;
}

// Takes both markers off the clusters and leaves those owned by real nodes alone, so the marking
// can be done anew or the clusters claimed by an entry.
void ChkFAT::ClearMarks()
{
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (IsFree(c) || IsBadCluster(c)) continue;
        DirNode* o = GetOwner(c);
        if (o && (o == m_lostMarker || o == m_ancestryMarker)) SetOwner(c, nullptr);
    }
}

// Saves clusters that are in use but that no entry reached; it relies on the owners set by the
// tree walk. Lost directories are hooked into the tree first, because the files they name come
// back with their names. Chains left over after that are saved as nameless files.
int ChkFAT::ReclaimFiles()
{
    // The two markers are nodes outside the tree. They serve as owner values that can be told from
    // the owner of a real entry, and are made once for later calls as well.
    if (!m_lostMarker) {
        m_lostMarker = NewNode();
        m_ancestryMarker = NewNode();
        if (!m_lostMarker || !m_ancestryMarker) return -1;
        std::memset(m_lostMarker, 0, sizeof(DirNode));
        std::memset(m_ancestryMarker, 0, sizeof(DirNode));
    }
    uint32_t rounds = 0;
again:
    // Each round attaches one directory, which changes owners and links, so counts and marks are
    // worked out from the start. The limit keeps a badly damaged card from going on without end.
    if (++rounds > kMaxRestarts) {
        m_log->AddMessage("Too many unconnected directories; giving up.");
        return -1;
    }
    m_log->AddMessage("Checking unconnected cluster chains");
    // From here on prev holds the number of lost clusters that link to this one; 0 means the head
    // of a chain. It must be zeroed in each round, as the loop below adds to it.
    for (uint32_t c = 0; c < m_clusters + 2; ++c) m_fat[c].prev = 0;
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (GetOwner(c)) continue;
        const int32_t v = FatValue(c);
        if (v >= 2 && uint32_t(v) <= m_clusters + 1) {
            if (!GetOwner(uint32_t(v)) && !IsFree(uint32_t(v)) && !IsBadCluster(uint32_t(v))) ++m_fat[v].prev;
            else if (!SetFat(c, -1)) return -1;
        }
    }
    for (uint32_t guard = 0;; ++guard) {
        if (guard > m_clusters + 2) return -1;
        if (!MarkFreeChains()) return -1;
        uint32_t found = 0;
        for (uint32_t c = 2; c < m_clusters + 2; ++c) {
            if (!GetOwner(c) && !IsFree(c) && !IsBadCluster(c)) {
                found = c;
                break;
            }
        }
        if (!found) break;
        const int32_t v = FatValue(found);
        // In a circle of 10, 11, 12 each cluster has a count of 1, so none is a head. found is 10,
        // its link to 11 is cut and the count of 11 drops to 0. The next MarkFreeChains then
        // starts at 11 and marks 11, 12, 10.
        if (v >= 2 && uint32_t(v) <= m_clusters + 1 && m_fat[v].prev > 0) {
            --m_fat[v].prev;
            if (!SetFat(found, -1)) return -1;
            m_log->AddMessage("Broke cycle at cluster %u in free chain.", found);
        } else {
            m_log->AddMessage("Internal error: prev going below zero");
            return -1;
        }
    }
    m_log->AddMessage("Searching for unconnected subdirectories");
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (Aborted()) return -1;
        if (GetOwner(c) != m_lostMarker || m_fat[c].prev) continue;
        uint32_t cur = c, top = 0, parent = 0;
        // Climbs by way of ".." to the topmost lost directory, so that one entry brings back the
        // whole subtree. If the directory at 40 has ".." at 30 and the one at 30 has ".." at 20,
        // owned by a known directory, top is 30 and parent 20, and the entry goes into that
        // directory.
        for (uint32_t depth = 0; depth <= m_clusters; ++depth) {
            uint32_t dd = 0;
            const int n = CountDirClusters(cur, true, &dd);
            if (n < 0) return -1;
            if (n == 0) break;
            int32_t x = int32_t(cur);
            for (int i = 0; i < n && x > 1 && uint32_t(x) < m_clusters + 2; ++i) {
                // The marker shows which directories this climb has been through. Coming upon one
                // again means that the ".." entries form a circle; parent is then set to 0, which
                // sends the find to the root.
                SetOwner(uint32_t(x), m_ancestryMarker);
                x = FatValue(uint32_t(x));
            }
            top = cur;
            parent = dd;
            if ((m_rootCluster && parent == m_rootCluster) || parent < 2 || parent > m_clusters + 1) break;
            DirNode* po = GetOwner(parent);
            if (po == m_ancestryMarker || (po && po != m_lostMarker)) {
                if (po == m_ancestryMarker) parent = 0;
                break;
            }
            cur = parent;
        }
        if (!top) continue;
        const uint8_t dirName[11] = {'R', 'E', 'C', 'O', 'V', 'E', 'R', '0', 'D', 'I', 'R'};
        DirNode* d = nullptr;
        if (parent >= 2 && parent <= m_clusters + 1) {
            DirNode* po = GetOwner(parent);
            // The old parent takes the directory back only if the owner of that cluster is itself
            // a directory in the tree. Otherwise, or if no slot can be had there, the entry goes
            // to the root.
            if (po && po != m_lostMarker && po != m_ancestryMarker && IsDir(po)) d = po;
        }
        uint8_t e[32];
        uint64_t off = 0;
        if (d) off = AllocEntry(StartCluster(d == &m_root ? m_root.entry : d->entry), e, dirName, true, false);
        if (!off) {
            d = &m_root;
            off = AllocRootEntry(e, dirName, false);
            if (!off) {
                m_log->AddMessage("FATAL: Could not allocate an entry in the root dir to recover files");
                return -1;
            }
        }
        e[11] = 0x10;
        SetStartCluster(e, top);
        if (!WriteBytes(off, 32, e)) return -1;
        DirNode* n = NewNode();
        if (!n) return -1;
        ++m_dirEntries;
        std::memset(n, 0, sizeof *n);
        n->firstOffset = n->entryOffset = off;
        std::memcpy(n->entry, e, 32);
        n->parent = d;
        n->depth = d->depth + 1;
        // Linked at the tail of the children so that the tree in memory matches the disk and
        // PathName can build the path through parent.
        DirNode** tail = &d->child;
        while (*tail) tail = &(*tail)->next;
        *tail = n;
        // Must come before WalkChain and CheckEntry: with the marks still on, the new directory's
        // clusters would seem to belong to another node, and CheckEntry would report them as
        // shared.
        ClearMarks();
        m_log->AddMessage("-Attached unconnected directory to '%s'", PathName(d).c_str());
        int r = WalkChain(n);
        if (!r) r = CheckEntry(n);
        if (!r) r = ReadSubdir(n);
        if (!r) r = ScanSubdirs(n->child);
        if (r) return r;
        // The new subtree has claimed its clusters by now, and they drop out of the next round.
        goto again;
    }
    m_log->AddMessage("Reclaiming unconnected clusters");
    m_log->BeginStage("Reclaiming unconnected clusters", int32_t(std::min<uint64_t>(m_clusters, INT32_MAX)));
    // Declared after the last jump back, so it ends the stage on whichever return follows.
    struct StageEnd {
        CLog* log;
        ~StageEnd() { log->EndStage(); }
    } stageEnd {m_log};
    uint32_t folder = 0;
    bool folderTried = false;
    uint64_t saved = 0;
    uint32_t chains = 0;
    for (uint32_t c = 2; c < m_clusters + 2; ++c) {
        if (Aborted()) return -1;
        if ((c & 0xFFF) == 0) m_log->SetProgress(int32_t(c - 2));
        if (GetOwner(c) != m_lostMarker || m_fat[c].prev) continue;
        // The folder is made when the first lost chain turns up, so a card without lost chains
        // gets none. It is tried once; if it can't be made, folder stays 0 and the files go to the
        // root.
        if (!folderTried) {
            folderTried = true;
            const uint8_t chk[11] = {'R', 'E', 'C', 'O', 'V', 'E', 'R', '0', 'C', 'H', 'K'};
            uint8_t fe[32];
            const uint64_t off = AllocRootEntry(fe, chk, false);
            if (!off) return -1;
            uint32_t freeCluster = 0;
            for (uint32_t x = 2; x < m_clusters + 2; ++x)
                if (IsFree(x) && !GetOwner(x)) {
                    freeCluster = x;
                    break;
                }
            // Without a free cluster the chains are saved in the root.
            if (freeCluster) {
                // The cluster is wiped before the FAT and the root entry refer to it, since old
                // contents would otherwise read as directory entries.
                if (!ZeroCluster(freeCluster)) return -1;
                fe[11] = 0x10;
                SetStartCluster(fe, freeCluster);
                if (SetFat(freeCluster, -1) && WriteBytes(off, 32, fe)) {
                    folder = freeCluster;
                    // The folder's own cluster is in use and is no lost chain.
                    SetOwner(freeCluster, &m_root);
                    const uint8_t dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
                    const uint8_t dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
                    uint8_t de[32];
                    uint64_t o2 = AllocEntry(folder, de, dot, false, false);
                    if (o2) {
                        de[11] = 0x10;
                        SetStartCluster(de, folder);
                        if (!WriteBytes(o2, 32, de)) return -1;
                    }
                    o2 = AllocEntry(folder, de, dotdot, false, false);
                    if (o2) {
                        de[11] = 0x10;
                        // The folder lies in the root, and ".." to the root is written as start
                        // cluster 0.
                        SetStartCluster(de, 0);
                        if (!WriteBytes(o2, 32, de)) return -1;
                    }
                }
            }
        }
        ++chains;
        uint8_t name[11];
        char ext[4];
        GuessExtension(c, ext);
        std::memcpy(name, "FILE0000", 8);
        std::memcpy(name + 8, ext, 3);
        uint8_t fe[32];
        uint64_t off = folder ? AllocEntry(folder, fe, name, true, false) : 0;
        // Falls back to the root if there is no folder or no slot could be had in it. If the root
        // has none either, the chain is left as it is and the next one is tried.
        if (!off) off = AllocRootEntry(fe, name, false);
        if (!off) {
            Left();
            continue;
        }
        uint64_t len = 0;
        int32_t x = int32_t(c);
        // The true length of the file is unknown, so it is taken from the chain: 3 clusters of
        // 4096 bytes give 12288, including whatever lay unused in the last one.
        for (uint32_t s = 0; x > 1 && uint32_t(x) < m_clusters + 2 && s <= m_clusters; ++s) {
            ++len;
            x = FatValue(uint32_t(x));
        }
        SetStartCluster(fe, c);
        // The size field has 32 bits, so a longer chain is recorded with 4 GiB - 1 instead of a
        // wrapped value.
        Put32(fe + 28, uint32_t(std::min<uint64_t>(len * m_clusterSize, 0xFFFFFFFFu)));
        saved += len;
        if (!WriteBytes(off, 32, fe)) return -1;
    }
    if (saved > 0)
        m_log->AddMessage("Reclaimed %llu unused cluster%s (%llu bytes) in %u chain%s.", (unsigned long long)saved,
                          saved == 1 ? "" : "s", (unsigned long long)(saved * m_clusterSize), chains,
                          chains == 1 ? "" : "s");
    return 0;
}
