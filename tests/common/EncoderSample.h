// The log encoder's sample sowing ("sample.gbd" and "sample.expected"),
// made at test time by tests/tools/gbd_encoder.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "common/RunTool.h"
#include "common/TestDirs.h"

namespace test_common {

// Writes the sample into dir; answers the log's path.
inline std::filesystem::path WriteEncoderSample(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    auto r = RunTool({"python3", TELLURION_SOURCE_DIR "/tests/tools/gbd_encoder.py", "sample", dir.string()});
    EXPECT_TRUE(r.Ok()) << r.Text();
    return dir / "sample.gbd";
}

// The sample in the scratch folder of the given name, written once per test
// program.
inline std::filesystem::path EncoderSampleLog(const std::string& scratch)
{
    static std::mutex lock;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(scratch);
    if (it == made.end()) it = made.emplace(scratch, WriteEncoderSample(TestScratchDir(scratch))).first;
    return it->second;
}

} // namespace test_common
