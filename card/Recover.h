// Recovery of monitor logs from a card's raw sectors: every sector is read
// as raw data, the sectors holding monitor log records are dated by their
// first plausible dated record, sorted by that time and written back out as
// new ".gbd" files, one per run of sectors without a gap of a day or more.
// The same recogniser tells the FAT checker that a lost chain is a log.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "card/ChkFat.h"
#include "foundation/Strings.h"
#include "platform/vcl/AnsiString.h"

class CLog;
class CDiskStruct;
class FsAccess;

// Longest full path of a recovered file, in characters.
constexpr int kMaxRecoverPath = 519;

class CGISRecover {
public:
    // One dated sector: its time and its byte offset on the device.
    struct Entry {
        uint64_t time;
        uint64_t offset;
    };
    static_assert(sizeof(Entry) == 16);
    static_assert(offsetof(Entry, offset) == 8);

    virtual ~CGISRecover() = default;
    // Time of the sector's first plausible dated record; 0 when none.
    virtual uint64_t GetSectorTime(const uint8_t* sector) = 0;
    // True when a new file starts at a sector of this time after one of the
    // previous time; path then receives the new file's full path.
    virtual bool GetNewFileName(uint64_t previous, uint64_t time, AnsiString& path) = 0;

    // The raw scan of the whole device behind the access and the rebuild of
    // the files. False on a failure, a cancel or a refused path.
    bool Recover(FsAccess& access, CLog* log);

    // Sectors the scan could not read and skipped.
    uint64_t GetUnreadableCount() const { return m_unreadable; }
    // Why the last run failed when the device was not the cause (a path
    // refused or a file that could not be created); empty otherwise.
    const AnsiString& GetFailText() const { return m_failText; }
    const std::vector<Entry>& GetTable() const { return m_table; }

protected:
    // The file list entry of the file just named is replaced by the name it
    // was created under (a suffix added to keep an existing file).
    virtual void RenameLastFile(const AnsiString& name) = 0;

    std::vector<Entry> m_table; // only the sectors found, never one per sector
    uint64_t m_unreadable = 0;
    AnsiString m_failText;

private:
    bool ScanSectors(FsAccess& access, CLog* log, uint64_t total, int shift);
    bool Rebuild(FsAccess& access, CLog* log, int shift);
    int CreateExclusive(CLog* log, const AnsiString& path);
};

// The FAT checker asks its recogniser for the extension of a rescued chain.
class CGBDRecover : public CGISRecover, public ChkFAT::FileRecognizer {
public:
    CGBDRecover();
    // A recoverer writing into the given folder, which is left as it is
    // (no folder is created).
    explicit CGBDRecover(const AnsiString& folder) : m_folder(folder) {}

    uint64_t GetSectorTime(const uint8_t* sector) override;
    bool GetNewFileName(uint64_t previous, uint64_t time, AnsiString& path) override;
    // Looks for the next dated record at or after offset (rounded up to 8);
    // on true, offset is 8 past the candidate and the current time is its
    // record time, or 0 when the record is not plausible.
    bool FindRecord(const uint8_t* sector, uint32_t& offset);
    // "GBD" when the bytes start with a dated monitor log block; else null.
    const char* GetExtension(const uint8_t* data, uint32_t size) override;

    // Empties the file list; a non-empty folder becomes the target folder;
    // then the scan and rebuild.
    bool Run(FsAccess& access, CLog* log, const AnsiString& folder);

    const AnsiString& GetTargetFolder() const { return m_folder; }
    const CStringList& GetFiles() const { return m_files; }
    uint64_t GetCurrentTime() const { return m_current; }

    // Record time of a date and time as the recovery orders them.
    static uint64_t MakeTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                             uint32_t second);

protected:
    void RenameLastFile(const AnsiString& name) override;

private:
    AnsiString m_folder;
    CStringList m_files;
    uint64_t m_current = 0;
    uint64_t m_previous = 0;
};

// The wizard's driver: recovers the logs of the disk into the folder (created
// when missing); the names of the files written go into files.
// A null folder leaves the recoverer's default folder; an empty one is
// refused like any folder that cannot be created.
bool RecoverLogs(CLog* log, CDiskStruct* disk, uint32_t* errorCode, CStringList* files, const char* folder);
