/*
 * Pins down text formatting, number parsing, the string list with its read cursor, "#" file names
 * and the shared error text, each through small inputs with exact expected results. The executable
 * path and the error text are state shared by the whole process, so the tests that set the path
 * put it back to empty, and the error test runs between InitErrorText and ExitErrorText. The list
 * tests compare through a helper that flattens a list into plain strings, while the file test also
 * checks the raw bytes on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/CommaLocale.h"
#include "common/Require.h"
#include "common/TestDirs.h"
#include "foundation/Strings.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Paths.h"
#include "platform/win/Windows.h"

namespace fs = std::filesystem;

namespace {
fs::path scratch(const char* name) { return test_common::ScratchDir("strings", name); }

std::vector<std::string> lines(const CStringList& l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l.GetCount(); ++i) v.push_back(l.GetAt(i).str());
    return v;
}
} // namespace

TEST(Strings, FormatStrHasNoLimitAndUsesCLocale)
{
    EXPECT_STREQ(CStr(AnsiString()), "");
    AnsiString out;
    std::string big(5000, 'x');
    FormatStr(out, "[%s]", big.c_str());
    EXPECT_EQ(out.Length(), 5002);

    unsigned v = 0;
    bool parsed = false;
    {
        CommaLocale comma;
        TELLURION_REQUIRE(comma.Active(), "a comma-decimal locale (es_AR.UTF-8)");
        // With the locale's decimal comma this would print "-34,50". 1250 is 1.25e+03, an exact
        // tie that rounds to the even digit, hence 1.2.
        FormatStr(out, "%.2f;%.1e", -34.5, 1250.0);
        parsed = ParseUInt(" 17,5", &v);
    }
    EXPECT_EQ(out, "-34.50;1.2e+03");
    EXPECT_TRUE(parsed);
    EXPECT_EQ(v, 17u);
}

TEST(Strings, ParseUIntAndHex)
{
    struct Case {
        const char* text;
        bool hex;
        bool ok;
        unsigned value;
    } cases[] = {
        {"12abc", false, true, 12}, {"  7", false, true, 7}, {"", false, false, 0}, {"abc", false, false, 0},
        {nullptr, false, false, 0}, {"ff", true, true, 255}, {"1aB", true, true, 0x1AB}, {"xyz", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // A marker value: a failed parse must leave the output untouched, while "12abc" succeeds
        // with 12 because trailing text is ignored.
        unsigned v = 4242;
        EXPECT_EQ(c.hex ? ParseHex(c.text, &v) : ParseUInt(c.text, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 4242u);
    }
}

TEST(StringListOwner, SetTextLineEnds)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\r\n\r\nB", {"A", "", "B"}},
        {"A\n\rB", {"A", "", "B"}},
        {"A\rB\nC", {"A", "B", "C"}},
        {"\nA", {"", "A"}},
        {"A\r", {"A"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        CStringList l;
        // SetText must replace this line, not append to it.
        l.Add("old");
        l.SetText(c.text);
        EXPECT_EQ(lines(l), c.lines);
    }
    CStringList l;
    l.SetText("a\nb");
    // GetText ends every line with CR LF, the last one too, whatever break the text came in with.
    EXPECT_EQ(l.GetText(), "a\r\nb\r\n");
}

TEST(StringListOwner, CursorClearDeleteAssign)
{
    CStringList l;
    l.SetText("uno\r\ndos\r\ntres");
    AnsiString line;
    ASSERT_TRUE(l.ReadLine(line));
    ASSERT_TRUE(l.ReadLine(line));
    EXPECT_EQ(line, "dos");
    CStringList copy;
    // The cursor is copied with the lines: two reads left it at 2.
    copy.Assign(l);
    EXPECT_EQ(copy.GetLineIndex(), 2);
    EXPECT_EQ(copy.GetText(), l.GetText());
    copy.Delete(0);
    // Only two lines remain, so this index is out of range and must change nothing.
    copy.Delete(7);
    EXPECT_EQ(lines(copy), (std::vector<std::string> {"dos", "tres"}));
    EXPECT_EQ(l.GetCount(), 3); // the copy is separate
    EXPECT_EQ(l.GetAt(3), "");
    l.Clear();
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetLineIndex(), 0);
    EXPECT_FALSE(l.ReadLine(line));
}

TEST(StringListOwner, FilesAndHashNames)
{
    fs::path dir = scratch("files");
    SetExecutablePathForTest(FromSystemPath((dir / "tellurion").string()));
    CStringList l;
    // 0xED is one byte of the single-byte code page; the file must hold it unchanged, not as a
    // UTF-8 pair.
    l.SetText("l\xEDnea 1\nl\xEDnea 2");
    // "#\" names a file beside the program.
    ASSERT_TRUE(l.SaveToFile("#\\datos.txt"));
    EXPECT_EQ(test_common::ReadFileBytes(dir / "datos.txt"), "l\xEDnea 1\r\nl\xEDnea 2\r\n");

    CStringList back;
    // A stale cursor, to show that loading rewinds it to 0.
    back.SetLineIndex(5);
    ASSERT_TRUE(back.LoadFromFile("#/datos.txt"));
    EXPECT_EQ(back.GetLineIndex(), 0);
    EXPECT_EQ(lines(back), lines(l));

    EXPECT_FALSE(back.LoadFromFile("#\\missing.txt"));
    EXPECT_FALSE(l.SaveToFile(FromSystemPath((dir / "no" / "x.txt").string())));
    // Emptied first, so the message checked below can only come from the load with an empty name.
    SetErrorText("");
    EXPECT_FALSE(back.LoadFromFile(""));
    EXPECT_EQ(GetErrorText(), "No se especificó el nombre del fichero");
    SetExecutablePathForTest("");
}

TEST(Strings, CheckFileNameTable)
{
    // Only a leading "#" followed by a slash of either kind becomes the program's folder; the
    // slash itself is kept as written.
    SetExecutablePathForTest("/opt/tellurion/tellurion");
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"#\\x.txt", true, "/opt/tellurion\\x.txt"},
        {"#/x.txt", true, "/opt/tellurion/x.txt"},
        {"#x.txt", true, "#x.txt"},
        {"#", true, "#"},
        {"a#\\b", true, "a#\\b"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        AnsiString n = c.in;
        EXPECT_EQ(CheckFileName(n), c.ok);
        EXPECT_EQ(n, c.out);
    }
    SetExecutablePathForTest("");
}

TEST(ErrorText, CutCopiedAndSystemText)
{
    InitErrorText();
    SetErrorText(AnsiString(std::string(600, 'e')));
    // Longer texts are cut to 511 characters.
    EXPECT_EQ(GetErrorText().Length(), 511);

    SetLastError(ENOENT);
    AnsiString t = GetLastErrorText();
    EXPECT_FALSE(t.IsEmpty());
    // Fetching the system's text also stores it as the shared error text.
    EXPECT_EQ(GetErrorText(), t);
    // A call that succeeded and cleared the last error gives the empty text.
    ASSERT_TRUE(CreateDirectory(FromSystemPath(scratch("err").string() + "/d").c_str(), nullptr));
    EXPECT_EQ(GetLastErrorText(), "");

    // Writers and readers on several threads: every read is a whole text.
    std::vector<std::thread> ts;
    std::atomic<bool> torn {false};
    for (int k = 0; k < 4; ++k)
        ts.emplace_back([k, &torn] {
            // Length and letter are tied together: 'c' always comes with 100 + 2 * 50 = 200
            // characters. A reader may get another thread's text, but a mix of two letters or a
            // wrong length shows a torn one.
            std::string mine(100 + k * 50, char('a' + k));
            for (int i = 0; i < 2000; ++i) {
                SetErrorText(AnsiString(mine));
                std::string s = GetErrorText().str();
                if (s.empty() || s != std::string(s.size(), s[0]) || s.size() != size_t(100 + (s[0] - 'a') * 50))
                    torn = true;
            }
        });
    for (auto& th : ts) th.join();
    EXPECT_FALSE(torn);
    ExitErrorText();
}
