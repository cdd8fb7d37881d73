// Helpers of the fuzz targets: a property check that stops the run, and a
// file of this process that holds each input for the readers that take a
// file name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

// "<TMPDIR or /tmp>/<stem>.<process id><ext>".
class InputFile {
public:
    InputFile(const char* stem, const char* ext)
    {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "." + std::to_string(getpid()) + ext;
    }
    const std::string& Path() const { return path_; }
    // Replaces the file's contents with the input; false when it cannot.
    bool Write(const uint8_t* data, size_t size) const
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) return false;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        return true;
    }
    void Remove() const { std::remove(path_.c_str()); }

private:
    std::string path_;
};

} // namespace fuzz
