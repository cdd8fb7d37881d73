/*
 * Checks the reader and painter of form descriptions in the DFM text format, from single values up
 * to whole forms. The value tests call the parse functions directly; the tree tests load a text or
 * a resource into a dfmObject and inspect the nodes it built; the drawing tests paint nodes on a
 * bitmap and look at the pixels. Loading comes first throughout, since lookup by name and drawing
 * work on the finished tree. The samples contain deliberate oddities, so their exact wording and
 * order matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/QtTestApp.h"
#include "foundation/draw/Bitmap.h"
#include "map/DfmObject.h"
#include "map/TestPictures.h"
#include "platform/win/Windows.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

using map_test::Blank;
using map_test::Bounds;

// Quoted runs and #codes are joined into one string, so 'Hect'#225'reas' gives a single word with
// byte 0xE1 in it. An ampersand is dropped, and a doubled quote merely ends one run and starts the
// next, which is why 'it''s' loses its apostrophe. The code 321 becomes 321 - 256 = 65, the letter
// A. A # without digits stays as it is, and a missing closing quote ends the run at the end of the
// text.
TEST(DfmValues, Strings)
{
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"'Hect'#225'reas'", "Hect\xE1reas"},
        {"'&Semilla:'", "Semilla:"},
        {"  'it''s'", "its"},
        {"#65#66'C'", "ABC"},
        {"#321", "A"},             // codes are taken modulo 256
        {"&Plain text", "Plain text"},
        {"'open run", "open run"},
        {"#x", "#x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(dfm::ParseString(c.value).c_str(), c.expected) << c.value;
}

TEST(DfmValues, ColoursAndIntegers)
{
    // Decimal, hexadecimal and named colours are accepted, with blanks in front. System colours
    // keep their high bit and are not resolved to a real colour here. An unknown name gives mid
    // grey, and a number too large for 32 bits becomes the largest value.
    const struct {
        const char* value;
        uint32_t expected;
    } colours[] = {
        {"13696912", 0xD0FF90}, {"0x00FF00", 0x00FF00}, {" 0xff", 0xFF},         {"clMenuText", 0x80000007},
        {"clMenu", 0x80000004}, {"clWhite", 0xFFFFFF},  {"clNoSuchColour", 0x808080}, {"99999999999", 0xFFFFFFFF},
    };
    for (const auto& c : colours) EXPECT_EQ(dfm::ParseColor(c.value), c.expected) << c.value;

    // Reading stops at the first character that is not part of the number, so "7px" gives 7 and
    // "abc" gives 0. Values out of range stop at the nearest 32-bit bound.
    const struct {
        const char* value;
        int32_t expected;
    } ints[] = {{"12", 12}, {"  -11", -11}, {"abc", 0}, {"7px", 7}, {"99999999999999999999", INT32_MAX},
                {"-99999999999", INT32_MIN}};
    for (const auto& c : ints) EXPECT_EQ(dfm::ParseInt(c.value), c.expected) << c.value;
}

// Several lines here are traps for the parser: EndEllipsis begins like the closing keyword, lRight
// lists its styles in reverse and has no size, Odd has an unknown class and a comma before its
// property, and the picture bytes span two lines with the brace right after the last one. Stretch
// follows the block to show that reading resumes properly.
const char* const kSample =
    "object Sample: TFormSample\r\n"
    "  Left = 260\r\n"
    "  Top = 257\r\n"
    "  ClientHeight = 48\r\n"
    "  ClientWidth = 560\r\n"
    "  Color = clWhite\r\n"
    "  Font.Height = -11\r\n"
    "  Font.Name = 'Arial'\r\n"
    "  Font.Style = [fsBold, fsUnderline]\r\n"
    "  Font.Pitch = fpFixed\r\n"
    "  object pOne: TPanel\r\n"
    "    Left = 10\r\n"
    "    Top = 5\r\n"
    "    Width = 100\r\n"
    "    Height = 20\r\n"
    "    EndEllipsis = True\r\n"
    "    Caption = 'Uno'\r\n"
    "    object lRight: TLabel\r\n"
    "      Alignment = taRightJustify\r\n"
    "      Font.Style = [fsUnderline, fsBold]\r\n"
    "      Visible = False\r\n"
    "    end\r\n"
    "  end\r\n"
    "  object Odd: TSpeedButton\r\n"
    "    , MaxLength = 9\r\n"
    "  end\r\n"
    "  object Pic: TImage\r\n"
    "    Picture.Data = {\r\n"
    "      0A0B0C\r\n"
    "      0D0E}\r\n"
    "    Stretch = True\r\n"
    "    Alignment = taCenter\r\n"
    "  end\r\n"
    "end\r\n";

TEST(DfmParse, BuildsTheTreeWithItsProperties)
{
    dfmObject root;
    ASSERT_TRUE(root.LoadFromText(kSample));
    EXPECT_EQ(root.Type, DFM_FORM);
    // Left and Top of the form are dropped, and the size comes from ClientWidth and ClientHeight.
    EXPECT_EQ(root.Rect, TRect(0, 0, 560, 48)) << "a form moves to the origin";
    EXPECT_EQ(root.BorderWidth, 0);
    // Bit 1 is bold and bit 4 underline.
    EXPECT_EQ(root.Font.m_pFont->Style.Bits(), 1 | 4);
    EXPECT_EQ(root.Font.m_pFont->Pitch, fpFixed);
    ASSERT_EQ(root.GetChildCount(), 3);

    dfmObject* panel = root.GetChild(0);
    EXPECT_EQ(panel->Type, DFM_PANEL);
    // Width and Height are turned into right and bottom edges: 10 + 100 and 5 + 20.
    EXPECT_EQ(panel->Rect, TRect(10, 5, 110, 25));
    EXPECT_EQ(panel->Caption, AnsiString("Uno"));
    // The panel names no alignment, so this is its default, the same value that taCenter gives the
    // picture below.
    EXPECT_EQ(panel->Alignment, 2);
    EXPECT_EQ(panel->Font.m_pFont->Name, AnsiString("Arial")) << "the parent's font is inherited";
    ASSERT_EQ(panel->GetChildCount(), 1) << "a property starting with End closes nothing";

    dfmObject* label = panel->GetChild(0);
    EXPECT_EQ(label->Rect, TRect(0, 0, 100, 20)) << "a child starts with its parent's size";
    EXPECT_EQ(label->Alignment, 1);
    // The label's own style line replaces the inherited bold and underline; fsBold after
    // fsUnderline is not picked up, which leaves 4.
    EXPECT_EQ(label->Font.m_pFont->Style.Bits(), 4) << "styles count only in their fixed order";
    EXPECT_FALSE(label->Visible);
    EXPECT_EQ(label->Parent, panel);

    // A class the parser does not know still becomes a node, and its properties are read.
    EXPECT_EQ(root.GetChild(1)->Type, DFM_OTHER);
    EXPECT_EQ(root.GetChild(1)->MaxLength, 9);
    dfmObject* pic = root.GetChild(2);
    // The size is asserted first because the comparison below reads five bytes.
    ASSERT_EQ(pic->PictureData.GetSize(), 5u);
    EXPECT_EQ(std::memcmp(pic->PictureData.GetData(), "\x0A\x0B\x0C\x0D\x0E", 5), 0);
    EXPECT_TRUE(pic->Stretch);
    EXPECT_EQ(pic->Alignment, 2);

    EXPECT_EQ(root.FindByName("lRight"), label);
    EXPECT_EQ(root.FindByName("lright"), nullptr) << "names compare exactly";
    EXPECT_EQ(root.FindByName("Sample"), &root);
}

TEST(DfmParse, IncompleteTextsFailAndLeaveTheNodeReset)
{
    // In order: no text, no object header, no name, no class, and then forms that are not closed.
    // The end of a child closes only that child, and "endless" is not taken for "end".
    const char* const cases[] = {
        "",
        "Left = 3\r\nend\r\n",
        "object : TForm\r\nend\r\n",
        "object NoClass:\r\nend\r\n",
        "object F: TForm\r\n  Left = 3\r\n",
        "object F: TForm\r\n  object P: TPanel\r\n    Left = 1\r\n  end\r\n",
        "object F: TForm\r\n  object P: TPanel\r\n    Left = 1\r\n",
        "object F: TForm\r\n  endless = 1\r\n",
    };
    for (const char* text : cases) {
        dfmObject root;
        EXPECT_FALSE(root.LoadFromText(text)) << text;
        // Even when a child had been read completely before the failure, nothing of it may remain
        // in the root.
        EXPECT_EQ(root.Type, DFM_OTHER);
        EXPECT_EQ(root.GetChildCount(), 0);
        EXPECT_TRUE(root.Name.IsEmpty());
    }
    dfmObject missing;
    EXPECT_FALSE(missing.LoadFromResource("IDB_NO_SUCH_TEMPLATE", "STRING", HInstance));
}

TEST(DfmTemplates, BothParseAndHoldEveryNamedField)
{
    const struct {
        const char* resource;
        TRect rect;
        std::vector<const char*> names;
    } templates[] = {
        {"IDB_MAPINFO",
         TRect(0, 0, 560, 48),
         {"pMain", "ebSeedHa", "ebSeedTime", "ebSeedStart", "lKTInfo", "lAppInfo"}},
        {"IDB_SEEDINFO",
         TRect(0, 0, 555, 362),
         {"pMapData", "Image1", "pTitle", "gbPlace", "gbMaquinaria", "gbSemilla", "gbFer1", "gbFer2", "gbMemo",
          "ebPlaceName", "ebLoteName", "ebSemNombre", "ebSemVariedad", "ebSemMarca", "ebInoculante",
          "ebSembradora", "ebTractorista", "ebFer1Tipo", "ebFer1Marca", "ebFer2Tipo", "ebFer2Marca", "mComment"}},
    };
    for (const auto& t : templates) {
        dfmObject root;
        ASSERT_TRUE(root.LoadFromResource(t.resource, "STRING", HInstance)) << t.resource;
        EXPECT_EQ(root.Rect, t.rect) << t.resource;
        for (const char* name : t.names) {
            dfmObject* node = root.FindByName(name);
            ASSERT_NE(node, nullptr) << t.resource << " " << name;
            // Input fields, recognised by their eb prefix, and the comment box must all carry the
            // same background, 0xD0FF90.
            if (std::strncmp(name, "eb", 2) == 0 || std::strcmp(name, "mComment") == 0) {
                EXPECT_EQ(node->Color, 13696912u) << name;
            }
        }
    }
    dfmObject seed;
    ASSERT_TRUE(seed.LoadFromResource("IDB_SEEDINFO", "STRING", HInstance));
    EXPECT_EQ(seed.FindByName("pTitle")->Caption, AnsiString("MAPA DE SIEMBRA KESTRA"));
    // The text holds one byte per accented letter. The escape ends before the n because n is not a
    // hexadecimal digit; a letter from a to f there would be swallowed.
    EXPECT_EQ(seed.FindByName("gbPlace")->Caption, AnsiString("Ubicaci\xF3n"));
    EXPECT_EQ(seed.FindByName("gbSemilla")->Caption, AnsiString("Semilla:"));
    EXPECT_EQ(seed.FindByName("Image1")->Rect, TRect(12, 8, 138, 59));
    EXPECT_EQ(seed.FindByName("mComment")->Type, DFM_MEMO);
    dfmObject info;
    ASSERT_TRUE(info.LoadFromResource("IDB_MAPINFO", "STRING", HInstance));
    EXPECT_EQ(info.FindByName("ebSeedStart")->Rect, TRect(412, 4, 553, 24));
    EXPECT_EQ(info.FindByName("lAppInfo")->Alignment, 1);
}

TEST(DfmDraw, PictureBlocksDrawOnlyWithAWholeBitmap)
{
    test_common::EnsureQtApp();
    dfmObject seed;
    ASSERT_TRUE(seed.LoadFromResource("IDB_SEEDINFO", "STRING", HInstance));
    // This refers to the stream inside the tree, so seed has to outlive it.
    const CMemoryStream& data = seed.FindByName("Image1")->PictureData;
    CBitMap bmp(pf32bit, bmDIB);
    Blank(bmp, 140, 60, clBlack);
    // The target has the size of Image1, 126 x 51. One pixel inside it must change, and one beyond
    // its corner must stay black.
    EXPECT_TRUE(dfm::DrawPicture(bmp.GetCanvas(), TRect(0, 0, 126, 51), data, true));
    EXPECT_NE(bmp.GetPixel(60, 25) & 0xFFFFFF, clBlack);
    EXPECT_EQ(bmp.GetPixel(130, 55) & 0xFFFFFF, clBlack);

    CMemoryStream shortBlock;
    // Both cuts keep the true beginning of the block, 11 bytes here and 40 below, so it is the
    // missing rest that makes drawing fail.
    shortBlock.Write(data.GetData(), 11);
    EXPECT_FALSE(dfm::DrawPicture(bmp.GetCanvas(), TRect(0, 0, 126, 51), shortBlock, true));
    CMemoryStream broken;
    broken.Write(data.GetData(), 40);
    EXPECT_FALSE(dfm::DrawPicture(bmp.GetCanvas(), TRect(0, 0, 126, 51), broken, false));
}

// A label of an 11-pixel font: at scale 0.5 (5.5 pixels) it is drawn large
// off screen and shrunk, at 0.15 not at all; a small group box caption is
// left out while its frame stays.
TEST(DfmDraw, SmallTextIsShrunkOrLeftOut)
{
    test_common::EnsureQtApp();
    const char* text =
        "object F: TForm\r\n ClientWidth = 400\r\n ClientHeight = 100\r\n Font.Name = 'Arial'\r\n"
        " Font.Height = -11\r\n Font.Color = clBlack\r\n"
        " object L: TLabel\r\n  Left = 10\r\n  Top = 10\r\n  Width = 300\r\n  Height = 30\r\n"
        "  Caption = 'MMMMMMMMMMMMMMMMMMMM'\r\n end\r\n"
        " object G: TGroupBox\r\n  Left = 10\r\n  Top = 50\r\n  Width = 300\r\n  Height = 40\r\n"
        "  Caption = 'WWWWWWWWWW'\r\n end\r\n"
        "end\r\n";
    dfmObject root;
    ASSERT_TRUE(root.LoadFromText(text));
    const struct {
        float scale;
        bool labelText;
    } cases[] = {{1.0f, true}, {0.5f, true}, {0.15f, false}};
    for (const auto& c : cases) {
        CBitMap bmp(pf32bit, bmDIB);
        Blank(bmp, 400, 100);
        ASSERT_TRUE(root.DrawTree(bmp.GetCanvas(), 0, 0, c.scale));
        const TRect label = root.FindByName("L")->ScaledRect(c.scale);
        // Shrunk text is blended into greys, so a pixel counts as ink when its red byte is below
        // 0xC0 instead of only when it is pure black.
        int dark = 0;
        for (int y = label.top; y < label.bottom; ++y)
            for (int x = label.left; x < label.right; ++x) dark += (bmp.GetPixel(x, y) & 0xFF) < 0xC0;
        EXPECT_EQ(dark > 0, c.labelText) << "scale " << c.scale;
        // The group box frame: its left edge is drawn at every scale.
        const TRect g = root.FindByName("G")->ScaledRect(c.scale);
        // The left edge may have gaps or lose pixels to scaling, so more than a third of its
        // column is enough.
        int frame = 0;
        for (int y = g.top; y < g.bottom; ++y) frame += (bmp.GetPixel(g.left, y) & 0xFFFFFF) == clBlack;
        EXPECT_GT(frame, (g.bottom - g.top) / 3) << "scale " << c.scale;
        if (c.scale < 1.0f) {
            // Caption of 5 pixels or less: only the top edge of the frame is on its row band.
            // Above the frame's top edge nothing is drawn: no caption.
            int captionInk = 0;
            // Walks down from the top of the box, adding up the ink of each row until a row more
            // than half filled marks the frame's top edge. The outer two columns on each side are
            // skipped so that the vertical edges do not count.
            for (int y = g.top; y < g.bottom; ++y) {
                int row = 0;
                for (int x = g.left + 2; x < g.right - 2; ++x) row += (bmp.GetPixel(x, y) & 0xFFFFFF) != clWhite;
                if (row > (g.right - g.left) / 2) break;  // the top edge
                captionInk += row;
            }
            // The scale is below 1 in this branch, so the expected value is false: there must be
            // no ink above the top edge.
            EXPECT_EQ(captionInk > 0, c.labelText && c.scale >= 1.0f) << "a caption only above 7 pixels, scale " << c.scale;
        }
    }
}

} // namespace
