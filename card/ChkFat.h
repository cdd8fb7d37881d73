// The FAT checker: checks a FAT12, FAT16 or FAT32 file system through the
// cached sector access and repairs what it finds. Every repair goes into the
// access's queue of changes; the caller commits or drops it. Findings and
// questions go through the progress-and-question channel, in English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CLog;
class FsAccess;

class ChkFAT {
public:
    // Guesses a three-letter extension from the first 512 bytes of a lost
    // chain; null when it does not know the data.
    class FileRecognizer {
    public:
        virtual ~FileRecognizer() = default;
        virtual const char* GetExtension(const uint8_t* data, uint32_t length) = 0;
    };

    // The state of the directory-entry plausibility test.
    struct DirTestState {
        int32_t expectedSlot = -1;
        uint8_t checksum = 0;
        bool endSeen = false;
        bool rejectEmpty = false;
        uint32_t dotdotStart = 0;
        uint32_t dotStart = 0;
        bool dotSeen = false;
        bool dotdotSeen = false;
        void Reset(bool rejectEmptyBuffers)
        {
            *this = DirTestState();
            rejectEmpty = rejectEmptyBuffers;
        }
    };

    struct DirNode {
        uint64_t firstOffset;
        uint8_t entry[32];
        char* longName;
        uint64_t entryOffset;
        DirNode* parent;
        DirNode* next;
        DirNode* child;
        uint32_t recordedSize; // the size as read at the start of the pass
        uint32_t depth;
    };

    struct FatEntry {
        uint32_t value;
        int32_t prev;
        DirNode* owner;
    };

    // A chain of raw blocks released together.
    class MemQueue {
    public:
        MemQueue() = default;
        ~MemQueue() { FreeAll(); }
        MemQueue(const MemQueue&) = delete;
        MemQueue& operator=(const MemQueue&) = delete;
        void* Alloc(size_t n);
        void FreeAll();

    private:
        void* m_head = nullptr;
    };

    explicit ChkFAT(FileRecognizer* recognizer = nullptr);
    ~ChkFAT();
    ChkFAT(const ChkFAT&) = delete;
    ChkFAT& operator=(const ChkFAT&) = delete;

    bool Check(FsAccess* access, CLog* log, bool automatic, bool salvage, bool test, bool verify, bool list,
               bool verbose, bool atari);
    void Release();

    // Findings reported and left as they are (answers that leave a fault).
    uint32_t GetFindingsLeft() const { return m_left; }

    // Pure tests, usable without a volume.
    bool IsPlausibleBoot(const uint8_t* sector);
    bool LooksLikeDirectory(DirTestState& state, const uint8_t* buffer, uint32_t length);
    bool BadName(const uint8_t* name) const;
    bool BadExtension(const uint8_t* ext) const;
    static bool BadTime(uint16_t word);
    static bool BadDate(uint16_t word);
    static std::string PrintName(const uint8_t* name);
    bool ParseName(const char* text, uint8_t* out);
    static uint8_t ShortNameChecksum(const uint8_t* name);
    static void NumberName(uint8_t* out, const uint8_t* base, uint32_t number);
    // Extension of a 512-byte buffer: the recogniser, the binary and the text tables.
    const char* GuessExtensionOf(const uint8_t* data);
    static const char* MediaName(uint8_t media);
    static bool FindBytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength);
    static bool IsMpegAudio(const uint8_t* data);
    static bool IsQuickTime(const uint8_t* data);
    static bool IsDbase(const uint8_t* data);

    // Geometry after the boot sector (for tests).
    uint32_t GetFatBits() const { return m_fatBits; }
    uint32_t GetClusters() const { return m_clusters; }
    uint32_t GetClusterSize() const { return m_clusterSize; }

    // Limits of the tree walk.
    static constexpr uint32_t kMaxDepth = 130;
    static constexpr uint32_t kMaxRestarts = 64;
    static constexpr uint32_t kMaxDirEntries = 65536; // entries a FAT directory can hold

private:
    friend struct ChkFatTestAccess;

    // Low level
    void* Alloc(size_t size);
    bool ReadBytes(uint64_t offset, uint32_t length, void* buffer);
    bool TestBytes(uint64_t offset, uint32_t length);
    bool WriteBytes(uint64_t offset, uint32_t length, const void* data);
    bool RecoverRange(uint64_t offset, uint32_t length);
    uint64_t ClusterStart(uint32_t cluster) const;
    bool ZeroCluster(uint32_t cluster);
    bool Aborted();
    void Left(); // a finding left as it is
    int Ask(std::initializer_list<const char*> options, int automatic, const char* question);

    // Boot sector
    bool ReadBoot();
    bool CheckBackupBoot(uint8_t* boot, uint32_t bps);
    bool CheckFsInfo(uint8_t* boot, uint32_t bps);
    void InitFsInfo(uint8_t* sector);
    void DumpBoot(const uint8_t* boot, uint32_t bps);
    bool CheckBootFields();
    int64_t UpdateFree();
    bool RebuildBoot(uint8_t* sector);
    bool RebuildLayout(uint8_t* sector);
    int CountDirClusters(uint32_t start, bool requireDots, uint32_t* dotdot);
    uint32_t NewVolumeId();

    // FAT
    bool ReadFat();
    int32_t FatValue(uint32_t cluster) const;
    int32_t Classify(uint32_t raw) const;
    uint32_t RawImageEntry(uint32_t cluster, const uint8_t* image) const;
    void SetImageEntry(uint32_t cluster, int32_t value, uint8_t* image) const;
    int32_t NextCluster(uint32_t cluster);
    bool IsBadCluster(uint32_t cluster) const;
    bool IsFree(uint32_t cluster) const;
    bool SetFat(uint32_t cluster, int32_t value);
    DirNode* GetOwner(uint32_t cluster) const;
    void SetOwner(uint32_t cluster, DirNode* node);
    bool FixBad();
    bool ReclaimFree();
    uint32_t EndMark() const;
    uint32_t BadMark() const;
    uint32_t ExpectedFirst() const;

    // Entries
    DirNode* NewNode();
    bool WriteEntry(DirNode* node, const uint8_t* entry);
    bool DeleteEntry(DirNode* node);
    bool DropLongName(DirNode* node);
    bool MarkSlots(DirNode* node, bool includeShort);
    uint64_t NextEntryOffset(uint64_t offset, bool* ok);
    uint32_t StartCluster(const uint8_t* entry) const;
    void SetStartCluster(uint8_t* entry, uint32_t cluster) const;
    std::string PathName(DirNode* node);
    std::string NodeName(DirNode* node);
    std::string DescribeEntry(DirNode* node);
    bool TruncateChain(DirNode* node, uint32_t n);
    bool ClearEntry(DirNode* node);
    void Unlink(DirNode* node);
    uint64_t AllocEntry(uint32_t firstCluster, uint8_t* out, const uint8_t* name, bool retry, bool exact);
    uint64_t AllocRootEntry(uint8_t* out, const uint8_t* name, bool exact);
    uint64_t UniqueName(const std::vector<uint64_t>& offsets, uint64_t slot, uint8_t* out, const uint8_t* name,
                        bool retry);
    bool DirOffsets(uint32_t firstCluster, std::vector<uint64_t>& offsets);
    bool AutoRename(DirNode* node);
    bool AskRename(DirNode* node);
    bool IsDir(DirNode* node) const { return (node->entry[11] & 0x10) != 0; }
    bool IsLabel(DirNode* node) const { return (node->entry[11] & 0x18) == 0x08 && node->entry[11] != 0x0F; }
    bool IsDot(DirNode* node) const;
    bool IsDotDot(DirNode* node) const;

    // Long names
    void LfnReset();
    bool LfnAddSlot(const uint8_t* slot, uint64_t offset);
    // The long name collected for a short entry: false when a repair the user
    // chose could not be written; first is the offset of its first slot (0
    // without a long name).
    bool LfnGet(const uint8_t* entry, char** longName, uint64_t& first);
    // The answer to a question about a collected long name: 1 deletes its
    // slots, anything but 3 (the question's own fix) leaves it; both end the
    // long name. False for answer 3; written is false when the deletion could
    // not be written.
    bool LfnDeleteOrLeave(int answer, bool& written);
    bool LfnClearSlots(int32_t from, int32_t to);
    std::string LfnSlotText(const uint8_t* slot);
    std::string LfnCollectedText();
    void LfnStart(const uint8_t* slot);
    void LfnStore(const uint8_t* slot, uint64_t offset);
    bool WriteByte(uint64_t offset, uint8_t value);

    // Tree
    int ScanRoot();
    int AddChildEntry(DirNode* dir, const uint8_t* entry, uint64_t offset, DirNode** last);
    int ReadSubdir(DirNode* dir);
    int ScanSubdirs(DirNode* list);
    int CheckDirectory(DirNode* list);
    int CheckDirList(DirNode* list, bool subdirectory);
    int CheckDotEntry(DirNode* node, bool subdirectory);
    int CheckFiles(DirNode* list);
    int WalkChain(DirNode* node);
    int CheckEntry(DirNode* node);

    // Lost chains
    int ReclaimFiles();
    bool MarkFreeChains();
    void ClearMarks();
    const char* GuessExtension(uint32_t cluster, char* out4);

    FsAccess* m_access = nullptr;
    CLog* m_log = nullptr;
    uint8_t m_media = 0;
    uint32_t m_fats = 0;
    uint64_t m_fatStart = 0;
    uint64_t m_fatSize = 0;
    uint32_t m_fatBits = 0;
    uint32_t m_effBits = 0;
    uint32_t m_rootCluster = 0;
    uint64_t m_rootStart = 0;
    uint32_t m_rootEntries = 0;
    uint64_t m_dataStart = 0;
    uint32_t m_clusterSize = 0;
    uint32_t m_clusters = 0;
    uint64_t m_fsinfoStart = 0;
    int64_t m_freeClusters = -1;
    uint64_t m_backupStart = 0;
    uint32_t m_bps = 512;
    uint32_t m_reserved = 0;
    bool m_mirrorBoot = false; // a FAT32 backup equal to sector 0: writes of sector 0 go to both
    FatEntry* m_fat = nullptr;
    uint32_t* m_visit = nullptr;
    uint32_t m_walkId = 0;
    DirNode m_root {};

    // Long-name collector
    uint16_t m_lfnChars[31 * 13 + 1] {};
    uint8_t m_lfnChecksum = 0;
    int32_t m_lfnExpected = -1;
    uint64_t m_lfnOffsets[64] {};
    int32_t m_lfnCount = 0;
    bool m_lfnFront = false;

    bool m_interactive = false;
    bool m_list = false;
    bool m_test = false;
    bool m_verbose = false;
    bool m_atari = false;
    uint32_t m_dirEntries = 0;
    uint32_t m_left = 0;
    FileRecognizer* m_recognizer = nullptr;
    DirNode* m_lostMarker = nullptr;
    DirNode* m_ancestryMarker = nullptr;
    MemQueue m_queue;
};
