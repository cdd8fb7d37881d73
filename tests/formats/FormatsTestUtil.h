// Helpers of the exchange-format tests: scratch folders, whole-file reads,
// and running the GIS command-line tools that check our files. The
// comma-decimal locale comes with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/CommaLocale.h"

namespace fmt_test {

// A fresh, empty folder under the test scratch folder.
std::string ScratchDir(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names of the folder's entries (no "." and "..").
std::vector<std::string> ListDir(const std::string& dir);

// Runs the program (looked up in PATH) with the arguments, no shell in
// between; stdout and stderr go to out. Answers the exit status, or -1 when
// the program could not be started or was killed at the time-out.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);

// Little- and big-endian fields of a byte string.
uint32_t BE32(const std::string& b, size_t at);
int32_t LE32(const std::string& b, size_t at);
uint16_t LE16(const std::string& b, size_t at);
double LEDouble(const std::string& b, size_t at);

}  // namespace fmt_test
