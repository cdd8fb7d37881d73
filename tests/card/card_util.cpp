/*
 * Gives the card tests their disks, their outside programs and a record of what the card code
 * reports. Images are sparse files, and the whole-image walks go from one data extent to the next,
 * so gigabytes of holes cost almost nothing. The test devices pass each transfer through one
 * shared range check, which cuts it at the end of the device and makes chosen sectors fail, before
 * any bytes move. Image disks are installed through global settings, so they must be in place
 * before the code under test looks for disks. The recording log answers questions from a queue and
 * can raise an abort after a set number of checks.
 */
#include "CardTestUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/TestDirs.h"
#include "platform/win/Devices.h"

// Handed to posix_spawnp so that the tool inherits the environment of the test.
extern char** environ;

namespace card_test {

namespace {
// The buffer of the whole-image walks: images are mostly holes, and a larger
// buffer costs more to set up (under the sanitizer) than its reads save.
constexpr size_t kWalkBytes = size_t(64) << 10;
} // namespace

// The child writes into a pipe that is read to its end before waitpid is called. Waiting first
// could hang for good: a tool with more output than the pipe holds would block on its write while
// we waited for it to exit.
int RunTool(const std::vector<std::string>& argv, std::string* out)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both outputs go to the same pipe end, so errors appear in *out among the normal lines. The
    // original descriptors are closed in the child once they have been copied.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    // The array only borrows the characters of argv, which must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its own write end: while any copy is open, the read loop never sees
    // the end of the output.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t r = read(fds[0], buf, sizeof buf);
        // A signal may interrupt the read before any data arrives; that is not the end of the
        // output, so the read is repeated.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(buf, size_t(r));
    }
    close(fds[0]);
    if (out) *out = text;
    // posix_spawnp returns its error instead of setting errno. When it fails there is no child to
    // wait for, and the pipe has already been drained and closed.
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool killed by a signal has no exit status and also answers -1, the same as one that could
    // not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPython(std::vector<std::string> args, std::string* out)
{
    args.insert(args.begin(), {"python3", "-S"});
    return RunTool(args, out);
}

bool HaveTool(const char* name)
{
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::filesystem::path MakeFatVolume(const std::filesystem::path& dir, int type, const std::string& severalClusters,
                                    const std::string& longNameText)
{
    namespace fs = std::filesystem;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub" / "deep");
    test_common::WriteFileBytes(src / "a.bin", severalClusters);
    test_common::WriteFileBytes(src / "long_name_file.txt", longNameText);
    test_common::WriteFileBytes(src / "a_long_name_spanning_three_slots.txt", "three slots of long name\n");
    // The length is given because these are raw bytes: four of the JPEG marker and four letters
    // make 8.
    test_common::WriteFileBytes(src / "pic.jpg", std::string("\xff\xd8\xff\xe0JFIF", 8));
    test_common::WriteFileBytes(src / "sub" / "deep" / "x.txt", "deep file\n");
    const fs::path img = dir / "v.img";
    // With -C mkfs.fat creates the file itself and needs its size, given last in blocks of 1024
    // bytes: 1440 for the floppy, 20480 (20 MiB) for FAT16, 70000 for FAT32.
    std::vector<std::string> mk = {"mkfs.fat", "-C"};
    // FAT16 is fixed at 4 sectors per cluster, 1 reserved sector and 512 root entries. Type 12
    // adds no options and leaves the choice to mkfs.fat, which goes by the floppy size.
    if (type == 16) mk.insert(mk.end(), {"-F", "16", "-s", "4", "-R", "1", "-r", "512"});
    if (type == 32) mk.insert(mk.end(), {"-F", "32"});
    mk.push_back(img.string());
    mk.push_back(type == 12 ? "1440" : type == 16 ? "20480" : "70000");
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
    // After a failure the path is still returned.
    EXPECT_EQ(RunTool(mk), 0);
    EXPECT_EQ(RunTool({"mcopy", "-s", "-i", img.string(), (src / "a.bin").string(), (src / "long_name_file.txt").string(),
                       (src / "a_long_name_spanning_three_slots.txt").string(), (src / "pic.jpg").string(),
                       (src / "sub").string(), "::"}),
              0);
    return img;
}

// ftruncate sets the length without writing anything, so the whole file is one hole that reads as
// zeros. A failed ASSERT here leaves only this helper; the calling test goes on.
void MakeImage(const std::filesystem::path& path, uint64_t sectors)
{
    std::filesystem::remove(path);
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(sectors * 512)), 0);
    close(fd);
}

void CopyRange(const std::filesystem::path& from, uint64_t offset, uint64_t length, const std::filesystem::path& to)
{
    int in = open(from.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    std::filesystem::remove(to);
    int out = open(to.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    // The full length is set at the start, so holes in the source, even at the end of the range,
    // stay holes in the copy and the size is still right.
    ASSERT_EQ(ftruncate(out, off_t(length)), 0);
    std::vector<char> buf(kWalkBytes);
    off_t pos = off_t(offset);
    const off_t end = off_t(offset + length);
    while (pos < end) {
        // Jumps to the next stored data at or after pos. It fails when only a hole is left, and it
        // may land beyond the range; both mean that the copy is complete.
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        // An extent may run past the requested range, so it is cut at end; otherwise bytes after
        // the range would lengthen the copy.
        if (hole < 0 || hole > end) hole = end;
        for (off_t at = data; at < hole;) {
            size_t n = size_t(std::min<off_t>(off_t(buf.size()), hole - at));
            ssize_t r = pread(in, buf.data(), n, at);
            ASSERT_GT(r, 0);
            // Positions in the copy count from the start of the range: with an offset of 16384,
            // source byte 20480 lands at 4096.
            ASSERT_EQ(pwrite(out, buf.data(), size_t(r), at - off_t(offset)), r);
            at += r;
        }
        pos = hole;
    }
    close(in);
    close(out);
}

std::string ReadAt(const std::filesystem::path& path, uint64_t offset, size_t n)
{
    std::string s(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    ssize_t r = pread(fd, s.data(), n, off_t(offset));
    close(fd);
    // Cut to what was really read, so a range that crosses the end of the file gives a shorter
    // string, and a failed read gives an empty one.
    s.resize(r > 0 ? size_t(r) : 0);
    return s;
}

void WriteAt(const std::filesystem::path& path, uint64_t offset, const std::string& bytes)
{
    // Without O_CREAT the file must exist already. Writing changes only the given bytes and leaves
    // the rest as they were.
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
    close(fd);
}

std::string Fingerprint(const std::filesystem::path& path)
{
    // FNV-1a over the data extents with their offsets (holes read as zeros
    // and are skipped, so an all-zero extent hashes like a hole).
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    struct stat st;
    fstat(fd, &st);
    uint64_t h = 1469598103934665603ull;
    std::vector<unsigned char> buf(kWalkBytes);
    off_t pos = 0;
    while (pos < st.st_size) {
        off_t data = lseek(fd, pos, SEEK_DATA);
        if (data < 0) break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        for (off_t at = data; at < hole;) {
            ssize_t r = pread(fd, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), hole - at)), at);
            if (r <= 0) break;
            // Card images are mostly zeros: whole zero words are skipped
            // before the bytes are looked at one by one.
            const unsigned char* p = buf.data();
            ssize_t i = 0;
            while (i < r) {
                // Eight bytes at a time while a full word is left; memcpy reads the word without
                // needing alignment. A word with any bit set, or a tail shorter than eight, goes
                // to the byte loop: with r = 13, bytes 8 to 12 are looked at singly.
                if (i + 8 <= r) {
                    uint64_t word;
                    std::memcpy(&word, p + i, sizeof word);
                    if (word == 0) {
                        i += 8;
                        continue;
                    }
                }
                for (const ssize_t end = std::min<ssize_t>(r, i + 8); i < end; ++i)
                    if (p[i]) {
                        // The offset goes into the hash with the value, so the same byte at
                        // another place gives another result. Zero bytes add nothing, which keeps
                        // written zeros equal to a hole.
                        h ^= uint64_t(at + i) * 31 + p[i];
                        h *= 1099511628211ull;
                    }
            }
            at += r;
        }
        pos = hole;
    }
    close(fd);
    // The size stands in front because the hash skips zeros: two blank images of different lengths
    // would otherwise look the same.
    return std::to_string(uint64_t(st.st_size)) + ":" + std::to_string(h);
}

// The roots and the image list are global. The destructor sets them to empty, not to what they
// were before, so two of these objects must not be alive at once.
ImageDisks::ImageDisks(const std::vector<std::filesystem::path>& images, const std::filesystem::path& scratch)
{
    std::vector<std::string> paths;
    for (auto& p : images) paths.push_back(p.string());
    std::filesystem::create_directories(scratch / "sys" / "block");
    std::filesystem::create_directories(scratch / "dev");
    SetDeviceRoots((scratch / "sys").string(), (scratch / "dev").string());
    SetDiskImagePaths(paths);
}

ImageDisks::~ImageDisks()
{
    SetDiskImagePaths({});
    SetDeviceRoots({}, {});
}

namespace {
std::string Format(const char* format, va_list ap)
{
    char buf[1024];
    // vsnprintf cuts the text at 1023 characters and always closes it with a zero, so a longer
    // line is recorded shortened.
    std::vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}
} // namespace

void RecordingLog::BeginStage(const char* caption, int32_t) { stages.push_back(caption); }

// Status texts, option questions and options are dropped, so Has and All cannot find them.
void RecordingLog::SetStatus(const char*, ...) {}
void RecordingLog::SetQuestion(const char*, ...) {}
void RecordingLog::AddOption(const char*, ...) {}

void RecordingLog::AddMessage(const char* format, ...)
{
    // A null format is the request to empty the message list. Details and questions are kept.
    if (!format) {
        messages.clear();
        return;
    }
    va_list ap;
    va_start(ap, format);
    messages.push_back(Format(format, ap));
    va_end(ap);
}

void RecordingLog::AddDetail(int32_t, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    details.push_back(Format(format, ap));
    va_end(ap);
}

bool RecordingLog::AskYesNo(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    questions.push_back(Format(format, ap));
    va_end(ap);
    // The question is recorded in either case. With the queue empty the answer is yes, so a test
    // queues answers only up to the last "no" it needs.
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

bool RecordingLog::IsAborted()
{
    // The counter is compared before it drops. With 2, the first two calls answer false and the
    // third finds 0 and raises the abort. The counter then rests at -1 and aborted keeps the
    // state.
    if (abortAfterChecks >= 0 && abortAfterChecks-- == 0) aborted = true;
    return aborted;
}

bool RecordingLog::Has(const std::string& line) const
{
    // The whole line must match, whether it came as a message or as a detail.
    for (auto& m : messages)
        if (m == line) return true;
    for (auto& m : details)
        if (m == line) return true;
    return false;
}

std::string RecordingLog::All() const
{
    std::string s;
    // Only messages are joined here, so a detail that Has finds is not in this text.
    for (auto& m : messages) s += m + "\n";
    return s;
}

FakeDisk::FakeDisk(uint64_t sectors, uint32_t sectorSize)
    : data(size_t(sectors * sectorSize), 0), sectors_(sectors), ss_(sectorSize)
{
}

// A transfer is cut at the end of the device: 8 sectors from sector 98 of 100 become 2. One
// failing sector in the range fails all of it, with error 4 for reads and 5 for writes, and
// nothing is moved. A start at or past the end gives 0 with the error left at 0.
uint32_t TestDisk::Span(uint32_t lo, uint32_t hi, uint32_t count, uint64_t sectors, bool write, uint64_t* first)
{
    *first = (uint64_t(hi) << 32) | lo;
    m_error = 0;
    if (*first >= sectors) return 0;
    count = uint32_t(std::min<uint64_t>(count, sectors - *first));
    const std::set<uint64_t>& bad = write ? badWrite : badRead;
    for (uint32_t i = 0; i < count; ++i)
        if (bad.count(*first + i)) {
            m_error = write ? 5 : 4;
            return 0;
        }
    return count;
}

uint32_t FakeDisk::ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf)
{
    // Counts calls, failed ones too, while sectorsRead grows only by the sectors delivered.
    // Comparing the two shows how the caller groups its reads.
    ++reads;
    uint64_t first;
    count = Span(lo, hi, count, sectors_, false, &first);
    if (!count) return 0;
    std::memcpy(buf, data.data() + first * ss_, size_t(count) * ss_);
    sectorsRead += count;
    return count;
}

uint32_t FakeDisk::WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf)
{
    ++writes;
    uint64_t first;
    count = Span(lo, hi, count, sectors_, true, &first);
    if (!count) return 0;
    // Reached only after Span has accepted the whole range, so a write that meets a failing sector
    // leaves data untouched.
    std::memcpy(data.data() + first * ss_, buf, size_t(count) * ss_);
    sectorsWritten += count;
    return count;
}

ImageFileDisk::ImageFileDisk(const std::filesystem::path& image)
{
    fd_ = open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    // Only full sectors count: 1300 bytes make 2. If the file did not open, the size stays 0 and
    // Span refuses each transfer before fd_ is used.
    if (fd_ >= 0 && fstat(fd_, &st) == 0) sectors_ = uint64_t(st.st_size) / 512;
}

ImageFileDisk::~ImageFileDisk()
{
    if (fd_ >= 0) close(fd_);
}

uint32_t ImageFileDisk::ReadSectors(uint32_t lo, uint32_t hi, uint32_t count, void* buf)
{
    uint64_t first;
    count = Span(lo, hi, count, sectors_, false, &first);
    const size_t n = size_t(count) * 512;
    // count is tested first, so a refused transfer keeps the error that Span set. A short read is
    // treated as a failure of the whole transfer, never as fewer sectors.
    if (count && pread(fd_, buf, n, off_t(first * 512)) != ssize_t(n)) {
        m_error = 5;
        return 0;
    }
    return count;
}

uint32_t ImageFileDisk::WriteSectors(uint32_t lo, uint32_t hi, uint32_t count, const void* buf)
{
    uint64_t first;
    count = Span(lo, hi, count, sectors_, true, &first);
    const size_t n = size_t(count) * 512;
    // Writes go straight into the image file, so they remain after this object is gone; a test
    // that needs the original must work on a copy.
    if (count && pwrite(fd_, buf, n, off_t(first * 512)) != ssize_t(n)) {
        m_error = 5;
        return 0;
    }
    return count;
}

} // namespace card_test
