// The fake update server (tests/tools/fake_update_server.py) as a child
// process of a test: started with its release table, download folder and
// fault script, its port read from its first output line, ended with the
// test.
#pragma once

#include <string>
#include <vector>

namespace fake {

class ServerProcess {
public:
    // args: extra arguments; the server's own time-out bounds its life.
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // 0 when the server did not start.
    int Port() const { return port_; }

private:
    int pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

} // namespace fake
