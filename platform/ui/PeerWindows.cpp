/*
 * Lets processes of one user find each other's windows and send them messages over Unix sockets.
 * The owner claims a name, which binds a socket at a path derived from class name and caption,
 * then publishes a window, which starts a listener thread. Elsewhere, FindWindow probes that path
 * and hands out a made-up handle, and SendPeerMessage opens a connection per message and waits for
 * the reply. The listener passes each request to the UI thread, so withdrawing a window has to
 * keep that thread's events running until the listener ends.
 */
#include "platform/ui/PeerWindows.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/ui/UiHost.h"
#include "platform/win/SharedObjects.h"

namespace {

// The wire: one request and one reply per connection, native byte order
// (both ends are this program on one machine).
constexpr uint32_t kMagic = 0x4D504C54; // "TLPM"
#pragma pack(push, 1)
// Packed to 4 + 4 + 8 + 8 = 24 bytes; the asserts below pin the layout that both ends rely on.
struct PeerRequest {
    uint32_t magic;
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;
};
// Packing puts result at offset 4, for 12 bytes in total; natural 8-byte alignment would give 16.
struct PeerReply {
    uint32_t magic;
    int64_t result;
};
#pragma pack(pop)
static_assert(sizeof(PeerRequest) == 24 && offsetof(PeerRequest, wParam) == 8);
static_assert(sizeof(PeerReply) == 12 && offsetof(PeerReply, result) == 4);

// Peer handles are numbers, not pointers, and must not be dereferenced: this base combined with a
// counter. g_peerHandles decides what counts as one, not the bit pattern.
constexpr uintptr_t kPeerHandleBase = uintptr_t(0x7E) << 48;

// Made by ClaimPeerWindow without a thread; PublishPeerWindow sets window and starts the listener,
// and WithdrawPeerWindow frees it all. Nothing is written to the wake pipe: closing its write end
// is the signal.
struct Claim {
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    std::string path;
    std::atomic<HWND> window{nullptr};
    std::thread listener;
    std::atomic<bool> finished{false};
};

// Guards both maps and g_nextPeer.
std::mutex g_mutex;
std::map<std::string, Claim*> g_claims;           // key: socket path
std::map<uintptr_t, std::string> g_peerHandles;   // handle -> socket path
uintptr_t g_nextPeer = 1;
std::atomic<DWORD> g_replyMs{10000};
// A count and not a flag, because serving one message may let another one in.
int g_inPeer = 0; // UI thread only

std::string SocketPath(const char* className, const char* caption)
{
    const std::string folder = GetUserRuntimeFolder();
    if (folder.empty()) return {};
    std::string path = folder + "/" + ScopedObjectName(className) + "." + ScopedObjectName(caption) + ".sock";
    // sun_path must also hold the terminating zero, so a path as long as the array is refused.
    // Address relies on this when it copies size() + 1 bytes.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

sockaddr_un Address(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

void SetTimeouts(int fd, DWORD ms)
{
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    // 1500 ms becomes 1 s and 500000 µs. The limit holds for each single send or receive, not for
    // the whole exchange.
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SendAll(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n) {
        // MSG_NOSIGNAL turns a connection closed by the other end into an error, where SIGPIPE
        // would end the process.
        ssize_t k = send(fd, c, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        c += k;
        n -= size_t(k);
    }
    return true;
}

bool RecvAll(int fd, void* p, size_t n)
{
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t k = recv(fd, c, n, 0);
        if (k < 0 && errno == EINTR) continue;
        // 0 means the other end closed before n bytes came; a timeout arrives as -1. Both fail.
        if (k <= 0) return false;
        c += k;
        n -= size_t(k);
    }
    return true;
}

// A connected socket to the peer at path; -1 when none answers.
int ConnectTo(const std::string& path, int* error)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a = Address(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved before close(), which may change errno. BindClaim uses it to tell a stale socket
        // from other failures.
        if (error) *error = errno;
        close(fd);
        return -1;
    }
    // The other end must be one of the user's own processes.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        if (error) *error = EACCES;
        close(fd);
        return -1;
    }
    return fd;
}

void Serve(Claim* claim, int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) return;
    // Connections are served one at a time, so a silent client must not hold up the rest for long.
    SetTimeouts(fd, 2000);
    PeerRequest req{};
    // FindWindow's probe ends here: it connects and closes without sending anything.
    if (!RecvAll(fd, &req, sizeof req) || req.magic != kMagic) return;
    LRESULT result = 0;
    HWND hwnd = claim->window.load();
    // The lambda writes to locals by reference and the reply is built from result, so this relies
    // on RunOnUiThread returning only after the lambda has run.
    RunOnUiThread([&] {
        ++g_inPeer;
        result = SendMessage(hwnd, UINT(req.msg), WPARAM(req.wParam), LPARAM(req.lParam));
        --g_inPeer;
    });
    PeerReply reply{kMagic, int64_t(result)};
    SendAll(fd, &reply, sizeof reply);
}

void ListenLoop(Claim* claim);

void Listen(Claim* claim)
{
    ListenLoop(claim);
    // Set after the loop has returned by whichever path; WithdrawPeerWindow watches it so as to
    // join without blocking.
    claim->finished = true;
}

void ListenLoop(Claim* claim)
{
    for (;;) {
        pollfd fds[2] = {{claim->listenFd, POLLIN, 0}, {claim->wakeFds[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // Closing the write end of the pipe shows up as POLLHUP on this end.
        if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(claim->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(claim, fd);
        close(fd);
    }
}

// Binds and listens at path; a socket nobody answers on is removed first.
// Serialised with other processes by a lock file, so two starts cannot both
// see the same stale socket.
int BindClaim(const std::string& path)
{
    // The lock file is not removed afterwards: if it were, one process could hold a lock on the
    // old file while another locks a new one of the same name.
    const std::string lockPath = path + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return -1;
    if (!IsPrivateObject(lockFd) || flock(lockFd, LOCK_EX) != 0) {
        close(lockFd);
        return -1;
    }
    int result = -1;
    // A stale socket costs one pass: the first bind fails, the dead socket is unlinked, and the
    // second pass binds.
    for (int attempt = 0; attempt < 3 && result < 0; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_un a = Address(path);
        // The socket gets mode 0777 & ~0177 = 0600. The mask belongs to the whole process, so it
        // is restored right after bind.
        const mode_t old = umask(0177);
        const int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        umask(old);
        if (rc == 0) {
            if (listen(fd, 8) == 0) {
                result = fd;
            } else {
                close(fd);
                unlink(path.c_str());
            }
            break;
        }
        close(fd);
        if (errno != EADDRINUSE) break;
        int error = 0;
        int peer = ConnectTo(path, &error);
        if (peer >= 0) {
            close(peer); // a live owner
            break;
        }
        if (error != ECONNREFUSED && error != ENOENT) break;
        // Stale: its process is gone.
        struct stat st{};
        // Only a socket owned by this user is unlinked; lstat does not follow a symbolic link at
        // that path.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) break;
        unlink(path.c_str());
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return result;
}

} // namespace

// Reserves the name before any window exists. The socket already listens, so peers can connect,
// but they wait in its queue until PublishPeerWindow starts the listener. Claiming again in the
// same process answers true; a live owner in another process makes it false.
bool ClaimPeerWindow(const char* className, const char* caption)
{
    const std::string path = SocketPath(className, caption);
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_claims.count(path)) return true;
    int fd = BindClaim(path);
    if (fd < 0) return false;
    auto* claim = new Claim;
    claim->listenFd = fd;
    claim->path = path;
    if (pipe2(claim->wakeFds, O_CLOEXEC) != 0) {
        close(fd);
        unlink(path.c_str());
        delete claim;
        return false;
    }
    g_claims[path] = claim;
    return true;
}

bool PublishPeerWindow(HWND hwnd, const char* className, const char* caption)
{
    if (!IsWindow(hwnd) || !ClaimPeerWindow(className, caption)) return false;
    const std::string path = SocketPath(className, caption);
    std::lock_guard<std::mutex> lock(g_mutex);
    Claim* claim = g_claims[path];
    // Only the first window starts the thread; publishing again just swaps the window that later
    // requests go to.
    const bool start = claim->window.exchange(hwnd) == nullptr;
    if (start) claim->listener = std::thread(Listen, claim);
    return true;
}

void WithdrawPeerWindow(const char* className, const char* caption)
{
    const std::string path = SocketPath(className, caption);
    Claim* claim = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_claims.find(path);
        if (it == g_claims.end()) return;
        claim = it->second;
        // Taken out of the map and the lock released before waiting, because a message still being
        // served may call functions that need g_mutex.
        g_claims.erase(it);
    }
    close(claim->wakeFds[1]);
    // The listener may be waiting for the UI thread: keep serving it.
    while (claim->listener.joinable() && !claim->finished.load()) {
        PumpUiEvents();
        usleep(1000);
    }
    if (claim->listener.joinable()) claim->listener.join();
    close(claim->wakeFds[0]);
    // Unlinked while the socket still listens. Closed first, it would look stale, another process
    // could put its own socket there, and this unlink would remove that one.
    unlink(claim->path.c_str());
    close(claim->listenFd);
    delete claim;
}

HWND FindWindow(const char* className, const char* caption)
{
    const std::string path = SocketPath(className, caption);
    if (path.empty()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_claims.find(path);
        // For a name claimed by this process the real window is returned, or null until it is
        // published.
        if (it != g_claims.end()) return it->second->window.load();
    }
    int fd = ConnectTo(path, nullptr);
    if (fd < 0) return nullptr;
    close(fd);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Each successful search makes a new handle, so two handles can stand for the same window.
    const uintptr_t h = kPeerHandleBase | g_nextPeer++;
    g_peerHandles[h] = path;
    return reinterpret_cast<HWND>(h);
}

bool IsPeerWindowHandle(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_peerHandles.count(reinterpret_cast<uintptr_t>(hwnd)) != 0;
}

// The handle stands for a path, not a process, so it also reaches a new owner that has claimed the
// name since. An unknown handle, no peer, a timeout and a malformed reply all answer 0, just like
// a genuine result of 0.
LRESULT SendPeerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_peerHandles.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == g_peerHandles.end()) return 0;
        path = it->second;
    }
    int fd = ConnectTo(path, nullptr);
    if (fd < 0) return 0;
    SetTimeouts(fd, g_replyMs.load());
    PeerRequest req{kMagic, uint32_t(msg), uint64_t(wParam), int64_t(lParam)};
    PeerReply reply{};
    LRESULT result = 0;
    if (SendAll(fd, &req, sizeof req) && RecvAll(fd, &reply, sizeof reply) && reply.magic == kMagic)
        result = LRESULT(reply.result);
    close(fd);
    return result;
}

// A zero socket timeout means waiting without limit, so 0 becomes 1 ms.
void SetPeerReplyTimeout(DWORD ms) { g_replyMs = ms ? ms : 1; }

// The thread is tested first, as g_inPeer may be read on the UI thread only.
bool InPeerSendMessage() { return IsUiThread() && g_inPeer > 0; }
