// A small HTTP peer on 127.0.0.1 for the update client's tests: every
// request is recorded as received and answered with the bytes the test's
// handler gives (well-formed or not), possibly late, cut or never.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct Request {
    std::string head;    // request line and headers, up to the empty line
    std::string method;  // "GET", "HEAD", "POST"
    std::string path;
    std::string body;    // Content-Length bytes
};

struct Reply {
    std::string bytes;
    bool close = false;    // close the connection after the bytes
    bool hang = false;     // send nothing and keep the connection until the server stops
    int delayMs = 0;       // wait before sending
};

using Handler = std::function<Reply(const Request&)>;

class Server {
public:
    explicit Server(Handler handler = nullptr);
    ~Server();
    int Port() const { return port_; }
    void SetHandler(Handler h);
    std::vector<Request> Requests() const;
    void ClearRequests();
    int Connections() const { return connections_; }

private:
    void AcceptLoop();
    void Serve(int fd);

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex m_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A plain reply with a body and its Content-Length.
std::string Ok(const std::string& body, const std::string& extraHeaders = "");
std::string Status(int code, const std::string& reason, const std::string& body = "");
// A HEAD/GET handler serving files (path -> bytes) and 404 otherwise.
Reply ServeFiles(const Request& r, const std::vector<std::pair<std::string, std::string>>& files);

} // namespace fake
