// Runs an outside program for a test: an argument vector (never a shell), a
// time-out after which the program is killed, and its output captured.
//
// A program that cannot be started is "missing". TELLURION_REQUIRE_TOOL fails
// the test then when TELLURION_REQUIRE_TOOLS=1 (test.sh installs every tool it
// uses, so a missing one is a fault), and skips it otherwise.
#pragma once

#include <gtest/gtest.h>

#include "common/Require.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace test_common {

struct ToolOptions {
    double seconds = 120;              // killed after this long
    std::vector<std::string> env;      // "NAME=value" set for the program
    bool cLocale = true;               // LC_ALL=C, LANG and LC_* of this process dropped
    std::string input;                 // written to its standard input
};

struct ToolResult {
    bool started = false;   // false: the program could not be run (not installed)
    bool timedOut = false;  // killed at the time-out
    int status = -1;        // exit status; -1 when it did not exit normally
    std::string out;        // standard output
    std::string err;        // standard error
    bool Ok() const { return started && !timedOut && status == 0; }
    // Both outputs, for failure messages.
    std::string Text() const { return out + err; }
};


inline ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& opt = {})
{
    ToolResult r;
    if (argv.empty()) return r;
    std::vector<std::string> envs;
    if (opt.cLocale) envs.push_back("LC_ALL=C");
    for (char** e = environ; *e; ++e) {
        if (opt.cLocale && (std::strncmp(*e, "LC_", 3) == 0 || std::strncmp(*e, "LANG", 4) == 0)) continue;
        const char* eq = std::strchr(*e, '=');
        const size_t nameLen = eq ? size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& s : opt.env)
            if (s.compare(0, nameLen, *e, nameLen) == 0) replaced = true;
        if (!replaced) envs.push_back(*e);
    }
    envs.insert(envs.end(), opt.env.begin(), opt.env.end());
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) close(fd);
        return r;
    }
    r.started = true;

    // Feeds the input and gathers both outputs until they close or time runs out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(opt.seconds);
    size_t inPos = 0;
    int inFd = inPipe[1];
    if (opt.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
        signal(SIGPIPE, SIG_IGN);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    char buf[65536];
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        const int n = poll(fds, 3, int(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(inFd, opt.input.data() + inPos, opt.input.size() - inPos);
            if (put > 0) inPos += size_t(put);
            if (put < 0 && errno != EINTR && errno != EAGAIN) inPos = opt.input.size();
            if (inPos >= opt.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.status = !r.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace test_common

#define TELLURION_REQUIRE_TOOL(result, name) TELLURION_REQUIRE((result).started, std::string("the tool ") + (name))
