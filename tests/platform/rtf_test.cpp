// The RTF subset of the rich edit, as a table of documents and what they show.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/RtfText.h"

namespace {

// Paragraphs joined by '|', bold runs in [..], italic runs in /../.
std::string Render(const std::string& rtf, bool* ok = nullptr)
{
    std::vector<RtfParagraph> ps;
    const bool good = ParseRtf(rtf.data(), rtf.size(), ps);
    if (ok) *ok = good;
    std::string out;
    for (size_t i = 0; i < ps.size(); ++i) {
        // The bar goes only between paragraphs, so two empty paragraphs show as a lone "|".
        if (i) out += "|";
        for (const RtfRun& r : ps[i].runs) {
            std::string t = r.text.c_str();
            // Bold is wrapped before italic, so a run with both shows as /[x]/. Runs are not
            // merged: two bold ones in a row would show as [a][b].
            if (r.bold) t = "[" + t + "]";
            if (r.italic) t = "/" + t + "/";
            out += t;
        }
    }
    return out;
}

TEST(Rtf, SubsetTable)
{
    struct Case { const char* rtf; const char* shown; };
    const Case cases[] = {
        {"{\\rtf1 Hola}", "Hola"},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}\\f0 A\\par B\\par}", "A|B"},
        {"{\\rtf1 {\\b negrita} y {\\i it}\\b0 .}", "[negrita] y /it/."},
        {"{\\rtf1 \\b uno\\b0  dos\\plain}", "[uno] dos"},
        {"{\\rtf1 atenci\\'f3n \\'e9\\'ZZ}", "atenci\xF3n \xE9"},
        {"{\\rtf1 \\{llave\\} \\\\ barra}", "{llave} \\ barra"},
        {"{\\rtf1 \\u241?and\\u-3913?}", "\xF1" "and?"},
        {"{\\rtf1 \\uc0\\u8364 x}", "\x80x"},
        {"{\\rtf1 {\\*\\generator X;}visible{\\info{\\title T}}}", "visible"},
        {"{\\rtf1 a\\line b\\tab c}", "a\nb\tc"},
        {"{\\rtf1 fin} resto", "fin"},
        {"{\\rtf1 \\par\\par}", "|"},
        {"{\\rtf1 \\b", ""},
        {"{\\rtf1 \\'", ""},
        {"{\\rtf1 \\u99999999999999999 x}", "?"}, // x is the fallback character
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Render(c.rtf, &ok), c.shown) << c.rtf;
        EXPECT_TRUE(ok) << c.rtf;
    }
    // Starts true, so the false expected below has to come from the parser.
    bool ok = true;
    EXPECT_EQ(Render("plain text", &ok), "");
    EXPECT_FALSE(ok);
    // A hundred nested groups make the parse fail with nothing shown, while the single unclosed
    // groups in the table pass.
    EXPECT_EQ(Render("{\\rtf1 " + std::string(100, '{') + "x", &ok), "");
    EXPECT_FALSE(ok);
}

} // namespace
