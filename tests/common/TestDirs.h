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
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace test_common
