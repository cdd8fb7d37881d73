// The desktop entry and the shared-MIME description, checked by the
// desktop's own tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/RunProcess.h"
#include "tests/common/TestDirs.h"

namespace {

namespace fs = std::filesystem;
// Runs external tools on the shipped desktop files and searches what the tools write for exact
// strings. The first test validates the source files, then builds a MIME database from a scratch
// copy. The second runs install.sh into a scratch data folder and inspects the entry and database
// that appear there. ASSERT guards the steps whose output files are read afterwards.
const fs::path kDesktop = fs::path(TELLURION_SOURCE_DIR) / "desktop";

TEST(DesktopFiles, ToolsAcceptThemAndBothExtensionsMapToOurTypes)
{
    std::string out;
    EXPECT_EQ(test_common::RunProcess({"desktop-file-validate", (kDesktop / "tellurion.desktop").string()}, &out), 0)
        << out;
    EXPECT_EQ(test_common::RunProcess({"xmllint", "--noout", (kDesktop / "tellurion-mime.xml").string()}, &out), 0)
        << out;

    const fs::path mime = test_common::TestScratchDir("app_desktop") / "mime";
    fs::create_directories(mime / "packages");
    // The tool takes its sources from the packages subfolder of the directory it is given, so the
    // copy must precede it. copy_file throws if the target already exists.
    fs::copy_file(kDesktop / "tellurion-mime.xml", mime / "packages" / "tellurion.xml");
    ASSERT_EQ(test_common::RunProcess({"update-mime-database", mime.string()}, &out), 0) << out;
    const std::string globs = test_common::ReadFileBytes(mime / "globs2");
    EXPECT_NE(globs.find("application/x-tellurion-seedlog:*.gbd"), std::string::npos) << globs;
    EXPECT_NE(globs.find("application/x-tellurion-project:*.bsm"), std::string::npos) << globs;

    // The entry offers exactly these types.
    const std::string entry = test_common::ReadFileBytes(kDesktop / "tellurion.desktop");
    EXPECT_NE(entry.find("MimeType=application/x-tellurion-seedlog;application/x-tellurion-project;"),
              std::string::npos);
}

TEST(DesktopFiles, UserInstallQuotesTheLauncherWhateverItsName)
{
    const fs::path data = test_common::TestScratchDir("app_desktop") / "data";
    const std::string launcher = "/opt/mis programas/a\"b$c%d\\e`f/run.sh";
    std::string out;
    // The variable goes through env, so it is set for the child alone and the installation lands
    // in the scratch folder.
    ASSERT_EQ(test_common::RunProcess({"env", "XDG_DATA_HOME=" + data.string(), (kDesktop / "install.sh").string(),
                                       launcher},
                                      &out),
              0)
        << out;
    const fs::path entry = data / "applications" / "tellurion.desktop";
    EXPECT_EQ(test_common::RunProcess({"desktop-file-validate", entry.string()}, &out), 0) << out;
    const std::string text = test_common::ReadFileBytes(entry);
    // Escaping is applied twice, for the quoted argument and for the entry's string value: a
    // double quote or dollar gains two backslashes, one backslash becomes four, and a percent sign
    // is doubled.
    EXPECT_NE(text.find("Exec=\"/opt/mis programas/a\\\\\"b\\\\$c%%d\\\\\\\\e\\\\`f/run.sh\" %F\n"),
              std::string::npos)
        << text;
    const std::string globs = test_common::ReadFileBytes(data / "mime" / "globs2");
    EXPECT_NE(globs.find("application/x-tellurion-seedlog:*.gbd"), std::string::npos);
}

} // namespace
