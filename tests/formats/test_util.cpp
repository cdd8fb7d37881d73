/*
 * Small file, process and byte-decoding helpers shared by the format tests; the decoders do not
 * check bounds, so callers must first make sure the bytes are there.
 */
#include "FormatsTestUtil.h"

#include "common/RunTool.h"
#include "common/TestDirs.h"

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>

namespace fmt_test {

std::string ScratchDir(const std::string& name) { return test_common::ScratchDir("formats", name).string(); }

std::string ReadFile(const std::string& path) { return test_common::ReadFileBytes(path); }

void WriteFile(const std::string& path, const std::string& bytes) { test_common::WriteFileBytes(path, bytes); }

// True for folders as well as files.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Names come in whatever order the file system gives, so sort before comparing more than one.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// The output is handed over even when the result is -1, which means the tool did not start or ran
// out of time.
int RunTool(const std::vector<std::string>& argv, std::string* out)
{
    const test_common::ToolResult r = test_common::RunTool(argv);
    if (out)
        *out = r.Text();
    return r.started && !r.timedOut ? r.status : -1;
}

uint32_t BE32(const std::string& b, size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Copies in host byte order, so it reads little-endian data only on a little-endian machine;
// memcpy allows any offset.
int32_t LE32(const std::string& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t LE16(const std::string& b, size_t at)
{
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

double LEDouble(const std::string& b, size_t at)
{
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

}  // namespace fmt_test
