// The 10^6-point monitor log of the seeding-record benchmarks, written once
// per run by the independent log encoder (tests/tools/gbd_encoder.py "big")
// into a private temporary folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_record {

// Runs a program with its arguments (no shell); true when it exited with 0.
inline bool RunProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct BigLog {
    std::filesystem::path dir;
    std::string gbd;
    bool ok = false;
    BigLog()
    {
        dir = std::filesystem::temp_directory_path() / ("tellurion-bench-record-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ok = RunProgram({"python3", TELLURION_SOURCE_DIR "/tests/tools/gbd_encoder.py", "big", dir.string(),
                         "--count", "1000000"});
        gbd = (dir / "big.gbd").string();
        if (!ok) std::fprintf(stderr, "the log encoder failed\n");
    }
    ~BigLog()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline BigLog& Log()
{
    static BigLog log;
    return log;
}

} // namespace bench_record
