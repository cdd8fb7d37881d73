// The FAT checker's directory entries, names and long names, the directory
// tree check and the recovery of lost chains and lost directories.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "card/ChkFat.h"
#include "card/FsAccess.h"
#include "card/Log.h"

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

const char kForbidden[] = "*?<>|\"\\/:";
const char kForbiddenAtari[] = "*?\\/:";

std::string Key11(const uint8_t* e) { return std::string(reinterpret_cast<const char*>(e), 11); }

} // namespace

// ---- names ----

bool ChkFAT::BadName(const uint8_t* name) const
{
    if (std::memcmp(name, "EA DATA  SF", 11) == 0 || std::memcmp(name, "WP ROOT  SF", 11) == 0) return false;
    const char* forbidden = m_atari ? kForbiddenAtari : kForbidden;
    int high = 0, blanks = 0;
    for (int i = 0; i < 11; ++i) {
        const uint8_t ch = name[i];
        // A first byte 0x05 stands for 0xE5, a legal first character.
        if (i == 0 && ch == 0x05) continue;
        if (ch < 0x20 || ch == 0x7F || std::strchr(forbidden, ch)) return true;
        if (m_atari && ch >= 0x80) return true;
        if (ch >= 0x80) ++high;
        if (ch == ' ') ++blanks;
    }
    for (int i = 1; i < 8; ++i)
        if (name[i] != ' ' && name[i - 1] == ' ') return true;
    for (int i = 9; i < 11; ++i)
        if (name[i] != ' ' && name[i - 1] == ' ') return true;
    if (blanks == 11) return true;
    if (m_interactive && high >= 7) return true;
    return false;
}

bool ChkFAT::BadExtension(const uint8_t* ext) const
{
    const char* forbidden = m_atari ? kForbiddenAtari : kForbidden;
    for (int i = 0; i < 3; ++i) {
        const uint8_t ch = ext[i];
        if (ch < 0x20 || ch == 0x7F || std::strchr(forbidden, ch)) return true;
        if (m_atari && ch >= 0x80) return true;
        if (i && ch != ' ' && ext[i - 1] == ' ') return true;
    }
    return false;
}

bool ChkFAT::BadTime(uint16_t w) { return w != 0 && ((w & 0x1F) >= 30 || ((w >> 5) & 0x3F) >= 60 || (w >> 11) >= 24); }

bool ChkFAT::BadDate(uint16_t w)
{
    return w != 0 && ((w & 0x1F) == 0 || ((w >> 5) & 0xF) == 0 || ((w >> 5) & 0xF) >= 13);
}

static void PutChar(std::string& out, uint8_t ch)
{
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
        char b[8];
        std::snprintf(b, sizeof b, "\\%03o", ch);
        out += b;
    } else {
        out += char(ch);
    }
}

std::string ChkFAT::PrintName(const uint8_t* name)
{
    std::string out;
    int end = 8;
    while (end > 0 && name[end - 1] == ' ') --end;
    for (int i = 0; i < end; ++i) PutChar(out, name[i]);
    int ext = 3;
    while (ext > 0 && name[8 + ext - 1] == ' ') --ext;
    if (ext) {
        out += '.';
        for (int i = 0; i < ext; ++i) PutChar(out, name[8 + i]);
    }
    return out;
}

bool ChkFAT::ParseName(const char* text, uint8_t* out)
{
    std::memset(out, ' ', 11);
    int pos = 0, limit = 8;
    bool dot = false, any = false;
    for (const char* p = text; *p; ++p) {
        uint8_t ch = uint8_t(*p);
        if (ch == '\\') {
            int v = 0;
            for (int k = 1; k <= 3; ++k) {
                if (!p[k]) {
                    m_log->AddMessage("Expected three octal digits.");
                    return false;
                }
                if (p[k] < '0' || p[k] > '7') {
                    m_log->AddMessage("Invalid octal character.");
                    return false;
                }
                v = v * 8 + (p[k] - '0');
            }
            p += 3;
            ch = uint8_t(v);
        } else if (ch < ' ' || ch > '~' || std::strchr("*?<>|\"/", ch)) {
            m_log->AddMessage("Invalid character in name. Use \\ooo for special characters.");
            return false;
        } else if (ch == '.') {
            if (dot) {
                m_log->AddMessage("Duplicate dots in name.");
                return false;
            }
            dot = true;
            pos = 8;
            limit = 11;
            continue;
        } else if (ch >= 'a' && ch <= 'z') {
            ch = uint8_t(ch - 'a' + 'A');
        }
        any = true;
        if (pos < limit) out[pos++] = ch;
    }
    return any;
}

uint8_t ChkFAT::ShortNameChecksum(const uint8_t* name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

void ChkFAT::NumberName(uint8_t* out, const uint8_t* base, uint32_t number)
{
    std::memcpy(out, base, 11);
    if (number == 0) return;
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", number);
    int i = n - 1;
    for (int pos = 7; pos >= 0 && i >= 0; --pos, --i) out[pos] = uint8_t(digits[i]);
    for (int pos = 10; pos >= 8 && i >= 0; --pos, --i) out[pos] = uint8_t(digits[i]);
}

// ---- entries ----

uint32_t ChkFAT::StartCluster(const uint8_t* e) const
{
    uint32_t c = Le16(e + 26);
    if (m_fatBits == 32) c |= uint32_t(Le16(e + 20)) << 16;
    return c;
}

void ChkFAT::SetStartCluster(uint8_t* e, uint32_t c) const
{
    Put16(e + 26, c & 0xFFFF);
    Put16(e + 20, m_fatBits == 32 ? (c >> 16) : 0);
}

bool ChkFAT::IsDot(DirNode* n) const { return std::memcmp(n->entry, ".          ", 11) == 0; }
bool ChkFAT::IsDotDot(DirNode* n) const { return std::memcmp(n->entry, "..         ", 11) == 0; }

ChkFAT::DirNode* ChkFAT::NewNode()
{
    auto* n = static_cast<DirNode*>(m_queue.Alloc(sizeof(DirNode)));
    if (!n) m_log->AddMessage("FATAL ERROR: Not enough memory");
    return n;
}

uint64_t ChkFAT::NextEntryOffset(uint64_t offset, bool* ok)
{
    *ok = false;
    if (offset < m_dataStart) {
        if (offset + 32 < m_rootStart + uint64_t(m_rootEntries) * 32) *ok = true;
        return offset + 32;
    }
    const uint64_t rel = offset - m_dataStart;
    const uint32_t c = uint32_t(rel / m_clusterSize + 2);
    if ((rel % m_clusterSize) + 32 < m_clusterSize) {
        *ok = true;
        return offset + 32;
    }
    if (c < 2 || c > m_clusters + 1) return 0;
    const int32_t n = NextCluster(c);
    if (n < 2 || uint32_t(n) > m_clusters + 1) return 0;
    *ok = true;
    return ClusterStart(uint32_t(n));
}

bool ChkFAT::MarkSlots(DirNode* node, bool includeShort)
{
    uint64_t off = node->firstOffset & ~uint64_t(31);
    const uint64_t entry = node->entryOffset & ~uint64_t(31);
    if (off == 0 || entry == 0) return false;
    // The slots may be separated from their short entry by deleted entries
    // (the collector reads past them): the walk ends at the node's own entry,
    // never at the first entry that is not a slot, and touches no entry in use.
    for (uint32_t steps = 0; steps <= kMaxDirEntries; ++steps) {
        if (off == entry) {
            if (includeShort && !WriteByte(off, 0xE5)) return false;
            node->firstOffset = node->entryOffset = off;
            return true;
        }
        uint8_t e[32];
        if (!ReadBytes(off, 32, e)) return false;
        const bool unused = e[0] == 0xE5 || e[0] == 0;
        if (e[11] != 0x0F && !unused) return false;
        if (!unused && !WriteByte(off, 0xE5)) return false;
        bool ok;
        off = NextEntryOffset(off, &ok);
        if (!ok) return false;
    }
    return false;
}

bool ChkFAT::WriteEntry(DirNode* node, const uint8_t* entry)
{
    if (node == &m_root) {
        const uint32_t start = StartCluster(entry);
        if (start == 0) {
            m_log->AddMessage("Oops, deleting FAT32 root dir!");
            return false;
        }
        std::memcpy(node->entry, entry, 32);
        if (m_fatBits == 32 && start != m_rootCluster) {
            m_rootCluster = start;
            uint8_t b[4];
            Put32(b, start);
            if (!WriteBytes(44, 4, b)) return false;
        }
        return true;
    }
    const uint64_t off = node->entryOffset & ~uint64_t(31);
    if (off == 0) return false;
    if (!WriteBytes(off, 32, entry)) return false;
    if (node->entry != entry) std::memcpy(node->entry, entry, 32);
    return true;
}

bool ChkFAT::DeleteEntry(DirNode* node)
{
    if (node == &m_root) return false;
    if (!MarkSlots(node, true)) return false;
    node->entry[0] = 0xE5;
    return true;
}

bool ChkFAT::DropLongName(DirNode* node)
{
    if (node == &m_root || node->firstOffset == node->entryOffset) {
        node->longName = nullptr;
        return true;
    }
    if (!MarkSlots(node, false)) return false;
    node->longName = nullptr;
    return true;
}

std::string ChkFAT::NodeName(DirNode* n)
{
    if (n->longName) return n->longName;
    return PrintName(n->entry);
}

std::string ChkFAT::PathName(DirNode* node)
{
    if (!node || node == &m_root) return "\\";
    std::vector<DirNode*> chain;
    for (DirNode* n = node; n && n != &m_root && chain.size() <= kMaxDepth + 8; n = n->parent) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.size() >= 261) {
            m_log->AddMessage("Path name too long.");
            return "invalid name";
        }
        path += "\\";
        path += NodeName(*it);
    }
    return path;
}

std::string ChkFAT::DescribeEntry(DirNode* n)
{
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const uint16_t t = Le16(n->entry + 22), d = Le16(n->entry + 24);
    const unsigned month = (d >> 5) & 0xF;
    char b[96];
    std::snprintf(b, sizeof b, " Size %u bytes, date %02d:%02d:%02d %s %d %d", Le32(n->entry + 28), t >> 11,
                  (t >> 5) & 0x3F, (t & 0x1F) * 2, month >= 1 && month <= 12 ? months[month - 1] : "???", d & 0x1F,
                  1980 + (d >> 9));
    return b;
}

bool ChkFAT::TruncateChain(DirNode* node, uint32_t n)
{
    int32_t c = int32_t(StartCluster(node->entry));
    uint32_t i = 0;
    for (uint32_t steps = 0; c >= 2 && uint32_t(c) <= m_clusters + 1 && steps <= m_clusters; ++steps) {
        const int32_t next = NextCluster(uint32_t(c));
        ++i;
        if (n == 0 || i > n) {
            if (GetOwner(uint32_t(c)) && GetOwner(uint32_t(c)) != node) break; // another file's cluster
            if (!SetFat(uint32_t(c), 0)) return false;
        } else if (i == n) {
            if (!SetFat(uint32_t(c), -1)) return false;
        }
        c = next;
    }
    return true;
}

bool ChkFAT::ClearEntry(DirNode* node)
{
    if (IsDir(node)) {
        if (!DeleteEntry(node)) return false;
        Unlink(node);
        return true;
    }
    uint8_t e[32];
    std::memcpy(e, node->entry, 32);
    SetStartCluster(e, 0);
    Put32(e + 28, 0);
    return WriteEntry(node, e);
}

void ChkFAT::Unlink(DirNode* node)
{
    DirNode* parent = node->parent;
    if (!parent) return;
    for (DirNode** p = &parent->child; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            if (m_dirEntries) --m_dirEntries;
            return;
        }
    }
}

bool ChkFAT::DirOffsets(uint32_t first, std::vector<uint64_t>& offsets)
{
    offsets.clear();
    int32_t c = int32_t(first);
    for (uint32_t steps = 0; c >= 2 && uint32_t(c) <= m_clusters + 1 && steps <= m_clusters; ++steps) {
        const uint64_t s = ClusterStart(uint32_t(c));
        for (uint32_t k = 0; k < m_clusterSize; k += 32) offsets.push_back(s + k);
        c = NextCluster(uint32_t(c));
    }
    return true;
}

uint64_t ChkFAT::UniqueName(const std::vector<uint64_t>& offsets, uint64_t slot, uint8_t* out, const uint8_t* name,
                            bool retry)
{
    // The names in use, gathered once: the number search does not read the directory again.
    std::unordered_set<std::string> used;
    std::vector<uint8_t> buf(m_clusterSize ? m_clusterSize : 512);
    for (size_t i = 0; i < offsets.size();) {
        // Read runs of consecutive offsets at once.
        size_t j = i + 1;
        while (j < offsets.size() && offsets[j] == offsets[j - 1] + 32 && (j - i) * 32 < buf.size()) ++j;
        const uint32_t len = uint32_t((j - i) * 32);
        if (!ReadBytes(offsets[i], len, buf.data())) return 0;
        for (size_t k = i; k < j; ++k) {
            const uint8_t* e = buf.data() + (k - i) * 32;
            if (offsets[k] == slot || e[0] == 0 || e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x18) == 0x08) continue;
            used.insert(Key11(e));
        }
        i = j;
    }
    for (uint32_t number = 0;; ++number) {
        NumberName(out, name, number);
        if (!used.count(Key11(out))) return slot;
        if (!retry) return 0;
        if (number == 0xFFFFFFFFu) {
            m_log->AddMessage("Unable to create unique name");
            return 0;
        }
    }
}

uint64_t ChkFAT::AllocEntry(uint32_t first, uint8_t* out, const uint8_t* name, bool retry, bool exact)
{
    std::vector<uint64_t> offsets;
    DirOffsets(first, offsets);
    uint64_t slot = 0;
    std::vector<uint8_t> buf(m_clusterSize);
    for (size_t i = 0; i < offsets.size() && !slot; i += m_clusterSize / 32) {
        if (!ReadBytes(offsets[i], m_clusterSize, buf.data())) return 0;
        for (uint32_t k = 0; k < m_clusterSize; k += 32) {
            const uint8_t* e = buf.data() + k;
            if ((e[0] == 0xE5 || e[0] == 0) && e[11] != 0x0F) {
                slot = offsets[i] + k;
                break;
            }
        }
    }
    if (!slot) {
        if (offsets.empty()) {
            m_log->AddMessage("No cluster allocated!");
            return 0;
        }
        const uint32_t L = uint32_t((offsets.back() - m_dataStart) / m_clusterSize + 2);
        uint32_t fresh = 0;
        for (uint32_t i = 1; i <= m_clusters; ++i) {
            const uint32_t c = 2 + (L - 2 + i) % m_clusters;
            if (c != L && IsFree(c) && !GetOwner(c)) {
                fresh = c;
                break;
            }
        }
        if (!fresh) {
            m_log->AddMessage("Directory full and no free cluster");
            return 0;
        }
        if (!SetFat(L, int32_t(fresh)) || !SetFat(fresh, -1) || !ZeroCluster(fresh)) return 0;
        SetOwner(fresh, GetOwner(L));
        slot = ClusterStart(fresh);
        for (uint32_t k = 0; k < m_clusterSize; k += 32) offsets.push_back(slot + k);
    }
    std::memset(out, 0, 32);
    if (exact) {
        std::memcpy(out, name, 11);
        return slot;
    }
    return UniqueName(offsets, slot, out, name, retry);
}

uint64_t ChkFAT::AllocRootEntry(uint8_t* out, const uint8_t* name, bool exact)
{
    if (m_rootCluster) return AllocEntry(m_rootCluster, out, name, true, exact);
    std::vector<uint8_t> buf(size_t(m_rootEntries) * 32);
    if (!buf.empty() && !ReadBytes(m_rootStart, uint32_t(buf.size()), buf.data())) return 0;
    uint64_t slot = 0;
    for (uint32_t i = 0; i < m_rootEntries; ++i) {
        const uint8_t* e = buf.data() + size_t(i) * 32;
        if ((e[0] == 0xE5 || e[0] == 0) && e[11] != 0x0F) {
            slot = m_rootStart + uint64_t(i) * 32;
            break;
        }
    }
    if (!slot) {
        m_log->AddMessage("Root directory is full.");
        return 0;
    }
    std::memset(out, 0, 32);
    if (exact) {
        std::memcpy(out, name, 11);
        return slot;
    }
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < m_rootEntries; ++i) offsets.push_back(m_rootStart + uint64_t(i) * 32);
    return UniqueName(offsets, slot, out, name, true);
}

bool ChkFAT::AutoRename(DirNode* node)
{
    uint8_t base[11];
    std::memcpy(base, "RENAMED0", 8);
    if (!BadExtension(node->entry + 8)) {
        std::memcpy(base + 8, node->entry + 8, 3);
    } else {
        char ext[4];
        GuessExtension(StartCluster(node->entry), ext);
        std::memcpy(base + 8, ext, 3);
    }
    std::unordered_set<std::string> names;
    if (node->parent)
        for (DirNode* n = node->parent->child; n; n = n->next)
            if (n != node) names.insert(Key11(n->entry));
    for (uint32_t number = 0;; ++number) {
        uint8_t name[11];
        NumberName(name, base, number);
        if (!names.count(Key11(name))) {
            if (!DropLongName(node)) return false;
            uint8_t e[32];
            std::memcpy(e, node->entry, 32);
            std::memcpy(e, name, 11);
            return WriteEntry(node, e);
        }
        if (number == 0xFFFFFFFFu) return false;
    }
}

bool ChkFAT::AskRename(DirNode* node)
{
    uint8_t name[11];
    for (uint32_t tries = 0;; ++tries) {
        if (Aborted() || tries > 1000) return false;
        char buf[46] = {};
        if (!m_log->AskString("New name:", buf, 45)) continue;
        buf[45] = 0;
        std::string t(buf);
        const size_t nl = t.find_first_of("\r\n");
        if (nl != std::string::npos) t.resize(nl);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        size_t lead = 0;
        while (lead < t.size() && (t[lead] == ' ' || t[lead] == '\t')) ++lead;
        // Only a name that is itself good is taken (never a free or deleted mark).
        if (ParseName(t.c_str() + lead, name) && name[0] != 0 && name[0] != 0xE5 && !BadName(name)) break;
    }
    if (!DropLongName(node)) return false;
    uint8_t e[32];
    std::memcpy(e, node->entry, 32);
    std::memcpy(e, name, 11);
    return WriteEntry(node, e);
}

// ---- long names ----

void ChkFAT::LfnReset()
{
    m_lfnExpected = -1;
    m_lfnCount = 0;
    m_lfnFront = false;
}

static std::string UnicodeToPrintable(const uint16_t* chars, size_t count)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";
    std::string out;
    for (size_t i = 0; i < count && chars[i]; ++i) {
        const uint16_t ch = chars[i];
        if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
            out += char(ch);
        } else {
            out += ':';
            out += alphabet[(ch >> 12) & 0xF];
            out += alphabet[(ch >> 6) & 0x3F];
            out += alphabet[ch & 0x3F];
        }
    }
    return out;
}

static void SlotChars(const uint8_t* slot, uint16_t* out)
{
    static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) out[i] = Le16(slot + pos[i]);
}

std::string ChkFAT::LfnSlotText(const uint8_t* slot)
{
    uint16_t c[13];
    SlotChars(slot, c);
    return UnicodeToPrintable(c, 13);
}

std::string ChkFAT::LfnCollectedText()
{
    const int32_t from = m_lfnFront ? 0 : std::max(m_lfnExpected, 0) * 13;
    return UnicodeToPrintable(m_lfnChars + from, size_t(31 * 13 + 1 - from));
}

bool ChkFAT::LfnClearSlots(int32_t from, int32_t to)
{
    uint8_t e[32] = {};
    e[0] = 0xE5;
    for (int32_t i = from; i <= to && i < 64; ++i)
        if (!WriteBytes(m_lfnOffsets[i], 32, e)) return false;
    return true;
}

void ChkFAT::LfnStart(const uint8_t* slot)
{
    m_lfnExpected = slot[0] & 0x1F;
    m_lfnChecksum = slot[13];
    m_lfnCount = 0;
    m_lfnFront = false;
}

void ChkFAT::LfnStore(const uint8_t* slot, uint64_t offset)
{
    const int32_t number = slot[0] & 0x1F;
    // Slot numbers 1 to 31 only: anything else never reaches here.
    if (number < 1 || number > 31) return;
    m_lfnExpected = number - 1;
    SlotChars(slot, m_lfnChars + (number - 1) * 13);
    if (slot[0] & 0x40) m_lfnChars[number * 13] = 0;
    if (m_lfnCount < 64) m_lfnOffsets[m_lfnCount++] = offset;
}

bool ChkFAT::LfnAddSlot(const uint8_t* slotIn, uint64_t offset)
{
    uint8_t slot[32];
    std::memcpy(slot, slotIn, 32);
    const int32_t number = slot[0] & 0x1F;
    char q[512];
    if ((slot[0] & 0x40) && number != 0) {
        if (m_lfnExpected != -1) {
            m_log->AddMessage("A new long file name starts within an old one.");
            const bool match = number == m_lfnExpected && slot[13] == m_lfnChecksum;
            const std::string st = LfnSlotText(slot), ct = LfnCollectedText();
            if (match) {
                m_log->AddMessage(" It could be that the LFN start bit is wrong here");
                m_log->AddMessage("if \"%s\" seems to match \"%s\".", st.c_str(), ct.c_str());
            }
            if (m_interactive) {
                std::snprintf(q, sizeof q, "LFN start bit could be wrong here if \"%s\" seems to match \"%s\".",
                              st.c_str(), ct.c_str());
                int a = match ? Ask({"Delete previous LFN", "Leave it as it is", "Clear start bit and concatenate LFNs"}, 2, q)
                              : Ask({"Delete previous LFN", "Leave it as it is"}, 2, q);
                if (a == 1) {
                    m_log->AddMessage("-Deleting previous LFN");
                    if (!LfnClearSlots(0, m_lfnCount - 1)) return false;
                    LfnReset();
                } else if (a == 3 && match) {
                    m_log->AddMessage("-Clearing start bits and concatenating LFNs");
                    slot[0] &= uint8_t(~0x40);
                    if (!WriteByte(offset, slot[0])) return false;
                    LfnStore(slot, offset);
                    goto fields;
                } else {
                    m_log->AddMessage("-Leaving it as is");
                    Left();
                }
            } else {
                m_log->AddMessage("-Not auto-correcting this.");
                Left();
            }
        }
        LfnStart(slot);
    } else if (m_lfnExpected == -1 || number == 0 || m_lfnExpected == 0) {
        // A slot outside a sequence, numbered 0, or one after a complete name:
        // it has no place in the character buffer.
        const std::string st = LfnSlotText(slot);
        m_log->AddMessage("Long filename fragment \"%s\" found outside a LFN sequence", st.c_str());
        m_log->AddMessage("(Maybe the start bit is missing on the last fragment)");
        if (!m_interactive) {
            m_log->AddMessage("-Not auto-correcting this.");
            Left();
            LfnReset();
            return true;
        }
        std::snprintf(q, sizeof q, " LFN fragment '%s' found outside a LFN sequence", st.c_str());
        const int a = number == 0 ? Ask({"Delete fragment", "Leave it as it is"}, 2, q)
                                  : Ask({"Delete fragment", "Leave it as it is", "Set start bit"}, 2, q);
        if (a == 1) {
            m_lfnOffsets[0] = offset;
            m_lfnCount = 1;
            if (!LfnClearSlots(0, 0)) return false;
            LfnReset();
            m_log->AddMessage("-Deleting fragment");
            return true;
        }
        if (a == 3 && number != 0) {
            slot[0] |= 0x40;
            if (!WriteByte(offset, slot[0])) return false;
            LfnStart(slot);
            m_log->AddMessage("-Setting the start bit");
        } else {
            LfnReset();
            m_log->AddMessage("-Leaving it as it is");
            Left();
            return true;
        }
    } else if (number != m_lfnExpected) {
        const bool match = slot[13] == m_lfnChecksum;
        const std::string st = LfnSlotText(slot), ct = LfnCollectedText();
        m_log->AddMessage("Unexpected long filename sequence number (%d vs. expected %d).", number, m_lfnExpected);
        if (match) {
            m_log->AddMessage(" It could be that just the number is wrong");
            m_log->AddMessage("if \"%s\" seems to match \"%s\".", st.c_str(), ct.c_str());
        }
        if (!m_interactive) {
            m_log->AddMessage("-Not auto-correcting this.");
            Left();
            LfnReset();
            return true;
        }
        if (match)
            std::snprintf(q, sizeof q,
                          "Unexpected long filename sequence number (%d vs. expected %d).  It could be that just the "
                          "number is wrong if \"%s\" seems to match \"%s\".",
                          number, m_lfnExpected, st.c_str(), ct.c_str());
        else
            std::snprintf(q, sizeof q, "Unexpected long filename sequence number (%d vs. expected %d).", number,
                          m_lfnExpected);
        const int a = match ? Ask({"Delete LFN", "Leave it as it is (and ignore LFN so far)", "Correct sequence number"}, 2, q)
                            : Ask({"Delete LFN", "Leave it as it is (and ignore LFN so far)"}, 2, q);
        if (a == 1) {
            m_log->AddMessage("-Deleting LFN");
            if (m_lfnCount < 64) m_lfnOffsets[m_lfnCount++] = offset;
            if (!LfnClearSlots(0, m_lfnCount - 1)) return false;
            LfnReset();
            return true;
        }
        if (a == 3 && match) {
            m_log->AddMessage("-Correcting sequence number");
            slot[0] = uint8_t((slot[0] & 0xE0) | m_lfnExpected);
            if (!WriteByte(offset, slot[0])) return false;
        } else {
            m_log->AddMessage("-Ignoring this error");
            Left();
            LfnReset();
            return true;
        }
    } else if (slot[13] != m_lfnChecksum) {
        std::snprintf(q, sizeof q, "Checksum in long filename part wrong (%02x vs. expected %02x).", slot[13],
                      m_lfnChecksum);
        m_log->AddMessage("%s", q);
        if (m_interactive) {
            const int a = Ask({"Delete LFN", "Leave it as it is", "Correct checksum"}, 2, q);
            if (a == 1) {
                m_log->AddMessage("-Deleting LFN");
                if (m_lfnCount < 64) m_lfnOffsets[m_lfnCount++] = offset;
                if (!LfnClearSlots(0, m_lfnCount - 1)) return false;
                LfnReset();
                return true;
            }
            if (a == 3) {
                m_log->AddMessage("-Correcting Checksum");
                slot[13] = m_lfnChecksum;
                if (!WriteByte(offset + 13, slot[13])) return false;
            } else {
                m_log->AddMessage("-Ignoring error");
                Left();
            }
        } else {
            m_log->AddMessage("-Not auto-correcting this.");
            Left();
        }
    }
    LfnStore(slot, offset);
fields:
    if (slot[12] != 0) {
        std::snprintf(q, sizeof q, "Reserved field in VFAT long filename slot is not 0 (but 0x%02x).", slot[12]);
        m_log->AddMessage("%s", q);
        int a = 1;
        if (m_interactive) a = Ask({"Fix.", "Leave it."}, 1, q);
        else m_log->AddMessage("-Auto-setting to 0.");
        if (a == 1) {
            m_log->AddMessage("-Fixing it");
            if (!WriteByte(offset + 12, 0)) return false;
        } else {
            Left();
        }
    }
    if (Le16(slot + 26) != 0) {
        std::snprintf(q, sizeof q, "Start cluster field in VFAT long filename slot is not 0 (but 0x%04x).",
                      Le16(slot + 26));
        m_log->AddMessage("%s", q);
        int a = 1;
        if (m_interactive) a = Ask({"Fix.", "Leave it."}, 1, q);
        else m_log->AddMessage("-Auto-setting to 0.");
        if (a == 1) {
            m_log->AddMessage("-Fixing it.");
            const uint8_t z[2] = {0, 0};
            if (!WriteBytes(offset + 26, 2, z)) return false;
        } else {
            Left();
        }
    }
    return true;
}

bool ChkFAT::LfnDeleteOrLeave(int answer, bool& written)
{
    written = true;
    if (answer == 1) {
        m_log->AddMessage("-Deleting LFN");
        written = LfnClearSlots(0, m_lfnCount - 1);
    } else if (answer != 3) {
        m_log->AddMessage("-Ignoring error");
        Left();
    } else {
        return false;
    }
    LfnReset();
    return true;
}

bool ChkFAT::LfnGet(const uint8_t* entry, char** longName, uint64_t& first)
{
    first = 0;
    if (m_lfnExpected == -1) return true;
    const std::string shortName = PrintName(entry);
    char q[512];
    if (m_lfnExpected != 0) {
        const std::string ct = LfnCollectedText();
        std::snprintf(q, sizeof q, "Unfinished long file name \"%s\". (Start may have been overwritten by %s)",
                      ct.c_str(), shortName.c_str());
        m_log->AddMessage("%s", q);
        if (!m_interactive) {
            m_log->AddMessage("-Not auto-correcting this.");
            Left();
        } else {
            char fix[160];
            std::snprintf(fix, sizeof fix, "Fix numbering (truncates long name and attaches it to short name %s)",
                          shortName.c_str());
            const int a = Ask({"Delete LFN", "Leave it as it is", fix}, 2, q);
            bool written = true;
            if (LfnDeleteOrLeave(a, written)) return written;
            m_log->AddMessage("-Fixing numbering");
            for (int32_t i = 0; i < m_lfnCount; ++i) {
                uint8_t seq = uint8_t(m_lfnCount - i);
                if (i == 0) seq |= 0x40;
                if (!WriteByte(m_lfnOffsets[i], seq)) return false;
            }
            const int32_t from = m_lfnExpected * 13;
            std::memmove(m_lfnChars, m_lfnChars + from, sizeof(uint16_t) * size_t(31 * 13 + 1 - from));
            m_lfnFront = true;
        }
    }
    const uint8_t sum = ShortNameChecksum(entry);
    if (sum != m_lfnChecksum) {
        const std::string ct = LfnCollectedText();
        m_log->AddMessage("Wrong checksum for long file name \"%s\".", ct.c_str());
        m_log->AddMessage(" (Short name %s may have changed without updating the long name)", shortName.c_str());
        if (!m_interactive) {
            m_log->AddMessage("-Not auto-correcting this.");
            Left();
        } else {
            std::snprintf(q, sizeof q,
                          "Wrong cksum for LFN \"%s\" (Short name %s may have changed without updating the long name)",
                          ct.c_str(), shortName.c_str());
            char fix[160];
            std::snprintf(fix, sizeof fix, "Fix checksum (attaches to short name %s)", shortName.c_str());
            const int a = Ask({"Delete LFN", "Leave it as it is.", fix}, 2, q);
            bool written = true;
            if (LfnDeleteOrLeave(a, written)) return written;
            m_log->AddMessage("-Fixing checksum");
            for (int32_t i = 0; i < m_lfnCount; ++i)
                if (!WriteByte(m_lfnOffsets[i] + 13, sum)) return false;
        }
    }
    first = m_lfnCount ? m_lfnOffsets[0] : 0;
    if (longName) {
        const std::string text = LfnCollectedText();
        auto* p = static_cast<char*>(m_queue.Alloc(text.size() + 1));
        if (p) std::memcpy(p, text.c_str(), text.size() + 1);
        *longName = p;
    }
    LfnReset();
    return true;
}
