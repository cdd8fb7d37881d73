// Scratch folders under the test binaries' scratch folder, and whole-file
// reads and writes for the tests that check files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_common {

// A fresh, empty folder <scratch>/<group>/<name>: whatever an earlier run
// left there is removed first.
inline std::filesystem::path ScratchDir(const std::string& group, const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(TELLURION_TEST_TMP) / group / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The same, named after the running test.
inline std::filesystem::path TestScratchDir(const std::string& group)
{
    return ScratchDir(group, ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    // One read of the whole file: card images are tens of megabytes and a
    // character-by-character copy costs seconds in the sanitizer build.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const std::streamoff size = f.tellg();
    if (size <= 0) { // not a regular file (or empty): read what it yields
        f.clear();
        f.seekg(0);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    f.seekg(0);
    f.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(f.gcount()));
    return bytes;
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace test_common
