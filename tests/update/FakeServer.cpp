/*
 * Runs an accept thread and one further thread per connection, which reads requests, passes them
 * to a handler and sends back the raw bytes it returns. The mutex guards the handler, the recorded
 * requests and the list of open sockets, while the waits poll an atomic stop flag. A connection
 * serves one request after another until a reply asks for a close, the peer leaves or the server
 * ends. The free functions build replies for handlers to return.
 */
#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace fake {

Server::Server(Handler handler) : handler_(std::move(handler))
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
        throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server()
{
    // The acceptor is joined first so that no socket or thread is added afterwards. The shutdown
    // then wakes connections waiting on their peer, and the lock is released before joining
    // because Serve takes it on its way out.
    stop_ = true;
    acceptor_.join();
    {
        std::lock_guard<std::mutex> l(m_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(listen_);
}

void Server::SetHandler(Handler h)
{
    std::lock_guard<std::mutex> l(m_);
    handler_ = std::move(h);
}

std::vector<Request> Server::Requests() const
{
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

void Server::ClearRequests()
{
    std::lock_guard<std::mutex> l(m_);
    requests_.clear();
}

void Server::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> l(m_);
        open_.push_back(fd);
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void Server::Serve(int fd)
{
    std::string buf;
    char chunk[65536];
    auto fill = [&]() {
        // Waits in slices so that the server's end is noticed.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 20);
            if (r == 0) continue;
            if (r < 0) return false;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf.append(chunk, size_t(n));
            return true;
        }
        return false;
    };
    for (;;) {
        // Line ends left over from a body are not part of the next request.
        while (!buf.empty() && (buf[0] == '\r' || buf[0] == '\n')) buf.erase(0, 1);
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) goto done;
        {
            Request r;
            r.head = buf.substr(0, end + 4);
            buf.erase(0, end + 4);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters
            // from 4.
            size_t sp = r.head.find(' ');
            size_t sp2 = r.head.find(' ', sp + 1);
            r.method = r.head.substr(0, sp);
            r.path = r.head.substr(sp + 1, sp2 - sp - 1);
            size_t cl = r.head.find("Content-Length: ");
            size_t want = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16));
            while (buf.size() < want)
                if (!fill()) goto done;
            r.body = buf.substr(0, want);
            // Bytes past the body stay in buf as the start of the next request.
            buf.erase(0, want);
            Handler h;
            {
                std::lock_guard<std::mutex> l(m_);
                requests_.push_back(r);
                // The handler is copied here and run without the lock, so it may be slow or call
                // SetHandler or Requests without a deadlock.
                h = handler_;
            }
            Reply reply = h ? h(r) : Reply{Status(404, "Not Found")};
            if (reply.hang) {
                // Input is read and dropped, so the wait also ends when the client closes.
                while (!stop_ && fill()) {
                }
                goto done;
            }
            if (reply.delayMs) {
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
                while (!stop_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            size_t sent = 0;
            while (sent < reply.bytes.size()) {
                // send may take just part of the bytes; MSG_NOSIGNAL turns a vanished peer into an
                // error return rather than a SIGPIPE that could end the test.
                ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) goto done;
                sent += size_t(n);
            }
            if (reply.close) goto done;
        }
    }
done:
    // Closing and marking the entry -1 happen under one lock, so the destructor cannot shut down a
    // descriptor number that has since been reused.
    std::lock_guard<std::mutex> l(m_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    for (auto& o : open_)
        if (o == fd) o = -1;
}

std::string Ok(const std::string& body, const std::string& extraHeaders)
{
    // Each extra header must bring its own CRLF, since the empty line that ends the head follows
    // directly.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

std::string Status(int code, const std::string& reason, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

Reply ServeFiles(const Request& r, const std::vector<std::pair<std::string, std::string>>& files)
{
    for (const auto& f : files) {
        if (f.first != r.path) continue;
        // HEAD announces the file's length but sends no body.
        if (r.method == "HEAD")
            return Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(f.second.size()) + "\r\n\r\n"};
        return Reply{Ok(f.second)};
    }
    return Reply{Status(404, "Not Found")};
}

} // namespace fake
