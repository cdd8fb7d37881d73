/*
 * Carries an installer from memory to a named file in a fixed order: Write fills a temporary file
 * and keeps its descriptor open, Verify has an external checker read through that descriptor, and
 * SaveInto copies from it once the check has passed. The descriptor ties the steps together, not
 * the path. One flag lets the copy go ahead, and another tells the destructor whether the
 * temporary file is still its to delete. The process runner under Verify and the lookup of the
 * downloads folder are free functions.
 */
#include "update/Installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/Files.h"
#include "foundation/Strings.h"
#include "platform/vcl/Cp1252.h"
#include "update/HTTPQRY.h"

extern char** environ;

namespace {

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated; any other error ends it with part of the data written.
// With n of 0 it succeeds without a call.
bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The common names of the signer lines osslsigncode prints
// ("Signer's certificate:" then "Subject: ...CN=name...").
bool SignerIs(const std::string& out, const std::string& publisher)
{
    size_t at = out.find("Signer's certificate:");
    if (at == std::string::npos) return false;
    // The search starts at the heading, so a subject line printed before it is not taken for the
    // signer's.
    size_t subject = out.find("Subject:", at);
    if (subject == std::string::npos) return false;
    size_t eol = out.find('\n', subject);
    std::string line = out.substr(subject, eol == std::string::npos ? std::string::npos : eol - subject);
    // "/CN=name/..." or "CN=name, ..." or "CN = name".
    for (size_t p = line.find("CN"); p != std::string::npos; p = line.find("CN", p + 2)) {
        size_t q = p + 2;
        while (q < line.size() && line[q] == ' ') ++q;
        // "CN" can also turn up inside another word; without a "=" behind it the scan goes on to
        // the next one.
        if (q >= line.size() || line[q] != '=') continue;
        ++q;
        while (q < line.size() && line[q] == ' ') ++q;
        size_t e = q;
        while (e < line.size() && line[e] != '/' && line[e] != ',' && line[e] != '\r') ++e;
        // The lengths must agree too: from "CN=Name/O=x" the piece "Name" is compared, and a
        // publisher "Nam" or "Name2" does not match.
        if (line.compare(q, e - q, publisher) == 0) return true;
    }
    return false;
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output, uint32_t timeoutMs, size_t maxOutput,
               int passFd)
{
    if (argv.empty()) return -1;
    int pipefd[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies made onto 1
    // and 2 below lose that flag and stay open.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 3);
    // The pointers borrow the strings of argv, which outlive the call; the list must end with a
    // null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    // The parent's own write end has to be closed as well, or read would not report the end after
    // the program exits.
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return -1;
    }
    // A steady clock, so setting the system time neither shortens nor stretches the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    char buf[4096];
    for (;;) {
        // The time left is worked out anew each round, so a program that keeps printing cannot
        // extend its limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        // One wait lasts a second at most: with 2500 ms left it returns after 1000 at the latest,
        // and the deadline is looked at again.
        int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once the limit is reached, output is still read but dropped; otherwise the program would
        // block on a full pipe.
        if (output && output->size() < maxOutput) output->append(buf, size_t(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    // The pipe is closed when the program ends; its exit follows at once.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout or death by a signal gives -1, which no exit status (0 to 255) can equal.
    if (killed || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

CInstallerFile::~CInstallerFile()
{
    if (fd_ >= 0) ::close(fd_);
    // A file that was not handed over (unverified, or not saved) does not
    // stay behind in the private folder.
    if (!saved_ && !path_.IsEmpty()) ::unlink(ToSystemPath(path_).c_str());
}

bool CInstallerFile::Write(const CMemoryStream& data)
{
    // One object writes one file: a second call is refused, even after a first one that failed
    // halfway.
    if (fd_ >= 0) return false;
    std::string templ = ToSystemPath(GetTempFolder() + "CVXXXXXX.exe");
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // mkstemps replaces the six X in place, hence the writable, NUL-terminated copy; 4 is the
    // length of ".exe", which stays as it is.
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    // Descriptor and path are recorded before the bytes are written, so the destructor also clears
    // away a file whose writing failed.
    fd_ = fd;
    path_ = FromSystemPath(name.data());
    return WriteAll(fd, data.GetData(), data.GetSize()) && ::fsync(fd) == 0;
}

bool CInstallerFile::Verify(const AnsiString& publisher, const AnsiString& trustFile, uint32_t timeoutMs)
{
    // Reset first, so a later check that fails takes back an earlier success.
    verified_ = false;
    if (fd_ < 0 || publisher.IsEmpty() || trustFile.IsEmpty()) return false;
    // The checker reads the very file we wrote, through our descriptor.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    std::string out;
    int rc = RunProgram({"osslsigncode", "verify", "-in", "/dev/fd/3", "-CAfile", ToSystemPath(trustFile)}, &out,
                        timeoutMs, 1 << 20, fd_);
    if (rc != 0) return false;
    // A zero exit status is not enough: the text must report a good signature and must not report
    // a failed one as well.
    if (out.find("Signature verification: ok") == std::string::npos) return false;
    if (out.find("Signature verification: failed") != std::string::npos) return false;
    verified_ = SignerIs(out, Cp1252ToUtf8(publisher));
    return verified_;
}

bool CInstallerFile::SaveInto(const AnsiString& folder, const AnsiString& name, AnsiString* out)
{
    if (!verified_ || fd_ < 0) return false;
    AnsiString base = CHTTPQRY::FileNameOf(name);
    // These names would stand for a directory rather than a file in the folder.
    if (base.IsEmpty() || base == "." || base == "..") return false;
    std::string dir = ToSystemPath(folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string plain = Cp1252ToUtf8(base);
    size_t dot = plain.rfind('.');
    // Splits at the last dot: "setup.exe" gives "setup" and ".exe", so the second try is "setup
    // (1).exe". With no dot, or just a leading one, the whole name is the stem.
    std::string stem = dot == std::string::npos || dot == 0 ? plain : plain.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : plain.substr(dot);
    // Tries the plain name, then (1) to (99); if all of them are taken, nothing is saved.
    for (int n = 0; n < 100; ++n) {
        std::string target = dir + (n == 0 ? plain : stem + " (" + std::to_string(n) + ")" + ext);
        // O_EXCL makes the test for an existing file and the creation one step, so a file that
        // appears in between is not overwritten.
        int dst = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (dst < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool ok = ::lseek(fd_, 0, SEEK_SET) == 0;
        char buf[65536];
        while (ok) {
            ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) ok = false;
            if (r <= 0) break;
            ok = WriteAll(dst, reinterpret_cast<uint8_t*>(buf), size_t(r));
        }
        ok = ok && ::fsync(dst) == 0;
        // close comes first in the expression so that it runs even after a failed copy; its own
        // error counts as a failure too.
        ok = ::close(dst) == 0 && ok;
        if (!ok) {
            ::unlink(target.c_str());
            return false;
        }
        // From here on the destructor leaves path_ alone; it still closes the descriptor.
        saved_ = true;
        // The private copy is no longer needed.
        ::unlink(ToSystemPath(path_).c_str());
        if (out) *out = FromSystemPath(target);
        return true;
    }
    return false;
}

// Tries the environment, then user-dirs.dirs, then the documents folder. A candidate counts only
// if it is an existing directory.
AnsiString GetDownloadsFolder()
{
    auto expand = [](std::string v) {
        const char* home = std::getenv("HOME");
        // Only a leading "$HOME" is replaced: with HOME=/home/u, "$HOME/Down" becomes
        // "/home/u/Down". Without HOME the text stays unchanged.
        if (v.rfind("$HOME", 0) == 0 && home) v = home + v.substr(5);
        return v;
    };
    struct stat st;
    if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && *env) {
        std::string d = expand(env);
        if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FromSystemPath(d);
    }
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        config = x;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        for (int i = 0; i < 200 && std::getline(in, line); ++i) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            // The key must start the line, so a line commented out with "#" is passed over. The
            // first line that matches decides, usable or not.
            if (line.rfind(key, 0) != 0) continue;
            size_t end = line.find('"', key.size());
            if (end == std::string::npos) break;
            std::string d = expand(line.substr(key.size(), end - key.size()));
            if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FromSystemPath(d);
            break;
        }
    }
    return GetMyDocumentsFolder();
}
