// Shared pieces of the card tests: images as disks, a recording channel, a
// fake device that fails chosen sectors, and running the outside checkers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "card/Disk.h"
#include "card/Log.h"

namespace card_test {

// Runs a program with its arguments (no shell); its output (stdout and
// stderr) into *out. Answers the exit status, -1 when it could not run.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);
bool HaveTool(const char* name);
// Runs python3 on the given arguments (a script of the tests, which uses the
// standard library only) without the site packages: their set-up costs more
// than most of these scripts' work.
int RunPython(std::vector<std::string> args, std::string* out = nullptr);

// A FAT12 floppy, a FAT16 volume with the card's choices, or a FAT32 volume
// made by mkfs.fat in dir, holding (copied by mcopy) "a.bin" of several
// clusters, "long_name_file.txt" with the given text, a three-slot long name,
// a JPEG header "pic.jpg" and "sub/deep/x.txt".
std::filesystem::path MakeFatVolume(const std::filesystem::path& dir, int type, const std::string& severalClusters,
                                    const std::string& longNameText);

// A sparse image file of `sectors` 512-byte sectors.
void MakeImage(const std::filesystem::path& path, uint64_t sectors);
// Copies bytes [offset, offset + length) of a file into a new sparse file
// (a whole image: CopyRange(from, 0, file_size(from), to)).
void CopyRange(const std::filesystem::path& from, uint64_t offset, uint64_t length, const std::filesystem::path& to);
std::string ReadAt(const std::filesystem::path& path, uint64_t offset, size_t n);
void WriteAt(const std::filesystem::path& path, uint64_t offset, const std::string& bytes);
// SHA-like fingerprint of a whole (sparse) file, for byte-identity checks.
std::string Fingerprint(const std::filesystem::path& path);

// Makes the given images disks 0, 1... and hides every block device (an
// empty sysfs tree of the test's own).
class ImageDisks {
public:
    ImageDisks(const std::vector<std::filesystem::path>& images, const std::filesystem::path& scratch);
    ~ImageDisks();
};

// A channel that records what the tools report and answers from queues.
class RecordingLog : public CLog {
public:
    HWND GetOwner() override { return nullptr; }
    void SetAbort(uint8_t v) override { aborted = v != 0; }
    void BeginStage(const char* caption, int32_t maximum) override;
    void SetProgress(int32_t position) override { progress.push_back(position); }
    void SetStatus(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void EndStage() override { ++stagesEnded; }
    bool AskString(const char*, char*, int32_t) override { return false; }
    void SetQuestion(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void AddOption(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int32_t AskOption() override { return -1; }
    void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void AddDetail(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    bool AskYesNo(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsAborted() override;

    bool Has(const std::string& line) const;
    std::string All() const;

    std::vector<std::string> messages, details, questions, stages;
    std::vector<int32_t> progress;
    std::deque<bool> answers; // AskYesNo answers; empty: yes
    int stagesEnded = 0;
    bool aborted = false;
    int abortAfterChecks = -1; // IsAborted turns true after this many calls
};

// What the test devices share: chosen sectors fail to read or write, and the
// device's own calls (open, lock, close) always succeed.
class TestDisk : public CRawDisk {
public:
    bool Close() override { return true; }
    bool Lock() override { return true; }
    uint32_t GetDriveMask() override { return 0; }
    bool Open(uint8_t) override { return true; }

    std::set<uint64_t> badRead, badWrite;

protected:
    // The sectors of a transfer that starts at (hi:lo) on a device of the
    // given size: 0 (and the error set) when it starts past the end or meets
    // a failing sector; the first sector goes to *first.
    uint32_t Span(uint32_t lo, uint32_t hi, uint32_t count, uint64_t sectors, bool write, uint64_t* first);
};

// A device in memory whose chosen sectors fail to read or write.
class FakeDisk : public TestDisk {
public:
    explicit FakeDisk(uint64_t sectors, uint32_t sectorSize = 512);
    uint64_t GetSectorCount() override { return sectors_; }
    uint32_t GetSectorSize() override { return ss_; }
    uint32_t ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf) override;
    uint32_t WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf) override;

    std::vector<uint8_t> data;
    uint64_t reads = 0, writes = 0, sectorsRead = 0, sectorsWritten = 0;

private:
    uint64_t sectors_;
    uint32_t ss_;
};

// A device over an image file: sectors are read and written in place, so a
// check touches only the sectors it uses; chosen sectors fail to read or write.
class ImageFileDisk : public TestDisk {
public:
    explicit ImageFileDisk(const std::filesystem::path& image);
    ~ImageFileDisk() override;
    ImageFileDisk(const ImageFileDisk&) = delete;
    ImageFileDisk& operator=(const ImageFileDisk&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t GetSectorCount() override { return sectors_; }
    uint32_t GetSectorSize() override { return 512; }
    uint32_t ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf) override;
    uint32_t WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf) override;

private:
    int fd_ = -1;
    uint64_t sectors_ = 0;
};

} // namespace card_test
