// A fixture for code that writes beside the program: the program lies in a
// scratch folder of its own and the clock stands still at 13:04:05.067 on
// 9 March 2024, so file names and time stamps are exact.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestDirs.h"
#include "platform/vcl/AnsiString.h"
#include "platform/win/Clock.h"
#include "platform/win/Paths.h"

class ScratchProgramTest : public ::testing::Test {
protected:
    explicit ScratchProgramTest(const char* scratchName) : scratchName_(scratchName) {}

    void SetUp() override
    {
        dir_ = test_common::TestScratchDir(scratchName_);
        std::filesystem::create_directories(dir_ / "prog");
        SetExecutablePathForTest(AnsiString((dir_ / "prog" / "app.exe").string()));
        SYSTEMTIME st{};
        st.wYear = 2024;
        st.wMonth = 3;
        st.wDay = 9;
        st.wHour = 13;
        st.wMinute = 4;
        st.wSecond = 5;
        st.wMilliseconds = 67;
        clock_.SetLocalTime(st);
    }
    void TearDown() override { SetExecutablePathForTest(""); }

    std::filesystem::path dir_;
    TManualClock clock_;
    TClockScope scope_{clock_};

private:
    const char* scratchName_;
};
