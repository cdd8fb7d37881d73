// CHTTP::Download of a 100 MB file from a local server against curl
// fetching the same address in the same run (curl writes to /dev/null; the
// client keeps the file in memory, as it does for an installer). Measured
// twice: one client downloading again into the block it keeps, and a new
// client each time (as the update manager does), whose block is fresh memory.
#include <benchmark/benchmark.h>

#include "update/HTTP.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "update/Installer.h"

namespace {

constexpr size_t kSize = 100u * 1000u * 1000u;

// Serves one file for HEAD and GET, keep-alive, from memory.
class FileServer {
public:
    FileServer() : body_(kSize)
    {
        for (size_t i = 0; i < kSize; ++i) body_[i] = char((i * 131) >> 3);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~FileServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    void Loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::thread([this, c] { Serve(c); }).detach();
        }
    }
    void Serve(int c)
    {
        std::string buf;
        char chunk[4096];
        for (;;) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(chunk, size_t(n));
            }
            bool head = buf.compare(0, 5, "HEAD ") == 0;
            buf.erase(0, end + 4);
            std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
            ::send(c, h.data(), h.size(), MSG_NOSIGNAL);
            if (!head) {
                size_t sent = 0;
                while (sent < kSize) {
                    ssize_t n = ::send(c, body_.data() + sent, kSize - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += size_t(n);
                }
            }
        }
    }
    std::vector<char> body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

FileServer& Server()
{
    static FileServer s;
    return s;
}

void BM_CHTTP_Download(benchmark::State& state)
{
    CHTTP http;
    http.Host = "127.0.0.1";
    http.Port = Server().Port();
    http.DownloadCap = 512u << 20;
    for (auto _ : state) {
        if (!http.Download("/f.bin", nullptr, nullptr) || http.Response.Body.GetSize() != kSize) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_CHTTP_DownloadFresh(benchmark::State& state)
{
    for (auto _ : state) {
        CHTTP http;
        http.Host = "127.0.0.1";
        http.Port = Server().Port();
        http.DownloadCap = 512u << 20;
        if (!http.Download("/f.bin", nullptr, nullptr) || http.Response.Body.GetSize() != kSize) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_curl(benchmark::State& state)
{
    std::string url = "http://127.0.0.1:" + std::to_string(Server().Port()) + "/f.bin";
    for (auto _ : state) {
        if (RunProgram({"curl", "-s", "-f", "-o", "/dev/null", url}, nullptr, 60000) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_CHTTP_Download)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CHTTP_DownloadFresh)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_curl)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // One download first, untimed: the server's threads, pages and socket
    // buffers are then warm for whichever run comes first.
    {
        CHTTP warm;
        warm.Host = "127.0.0.1";
        warm.Port = Server().Port();
        warm.DownloadCap = 512u << 20;
        warm.Download("/f.bin", nullptr, nullptr);
    }
    return bench_util::RunAndPrintRatios(
        argc, argv,
        {{"Download, 100 MB: CHTTP / curl", "BM_CHTTP_Download/iterations:5", "BM_curl/iterations:5"},
         {"Download, 100 MB, new client each time: CHTTP / curl", "BM_CHTTP_DownloadFresh/iterations:5",
          "BM_curl/iterations:5"}});
}
