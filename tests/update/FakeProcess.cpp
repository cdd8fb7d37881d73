/*
 * Starts a Python script with its standard output tied to a pipe, waits for a port number on it,
 * and stops the script on destruction. A failed pipe or spawn leaves the fields at their defaults,
 * which the destructor takes as nothing to end or close.
 */
#include "FakeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace fake {

ServerProcess::ServerProcess(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"python3", std::string(TELLURION_SOURCE_DIR) + "/tests/tools/fake_update_server.py",
                                     "--timeout", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into argv's strings, so argv must stay unchanged until the spawn.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, "python3", &fa, nullptr, cargs.data(), environ);
    // Once the parent's write end is closed too, a child that dies early gives end of file on the
    // pipe instead of using up the 20 seconds.
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    if (rc != 0) {
        ::close(p[0]);
        return;
    }
    pid_ = pid;
    out_ = p[0];
    // The first line is the port (within 20 s).
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd pf{out_, POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0) continue;
        char c[64];
        ssize_t n = ::read(out_, c, sizeof c);
        if (n <= 0) break;
        line.append(c, size_t(n));
    }
    port_ = std::atoi(line.c_str());
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Zero means still running; after 5 seconds SIGKILL follows, and the blocking wait reaps
        // the child so that no zombie remains.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    if (out_ >= 0) ::close(out_);
}

} // namespace fake
