// Cursor texts, the cursors made of them, the screen's cursor table and the
// cursor a control shows.
#include <gtest/gtest.h>

#include <string>

#include "common/QtTestApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/Forms.h"

namespace {

bool Parse(const std::string& text, CursorPicture& pic) { return ParseCursorText(text.data(), text.size(), pic); }

} // namespace

TEST(Cursors, TextPicturesAreReadOrRefusedWhole)
{
    CursorPicture pic;
    // '.' and a blank are clear, '#' is opaque black, 'o' opaque white. Pixels are stored row by
    // row, so index 6 is the first pixel of the third row (2 * 3 + 0).
    ASSERT_TRUE(Parse("HOT 1 2\n.#o\n#o.\n o#\n", pic));
    EXPECT_EQ(pic.width, 3);
    EXPECT_EQ(pic.height, 3);
    EXPECT_EQ(pic.hotX, 1);
    EXPECT_EQ(pic.hotY, 2);
    ASSERT_EQ(pic.argb.size(), 9u);
    EXPECT_EQ(pic.argb[0], 0x00000000u);
    EXPECT_EQ(pic.argb[1], 0xFF000000u);
    EXPECT_EQ(pic.argb[2], 0xFFFFFFFFu);
    EXPECT_EQ(pic.argb[6], 0x00000000u) << "a blank is clear";
    ASSERT_TRUE(Parse("HOT 0 0\r\n#\r\n", pic)) << "CR LF line ends";
    EXPECT_EQ(pic.width, 1);

    // 64 columns and 64 rows are the largest picture; the two "too" cases add just one more.
    const std::string row64(64, '#');
    std::string tall = "HOT 0 0\n";
    for (int i = 0; i < 64; ++i) tall += "#\n";
    struct Bad {
        const char* why;
        std::string text;
    };
    // The hot spot counts from 0 and must lie on a pixel: 2 is refused for a width of 2, while 63
    // passes below for a width of 64.
    const Bad bad[] = {
        {"empty", ""},
        {"no hot spot line", "#.\n.#\n"},
        {"hot spot outside", "HOT 2 0\n##\n##\n"},
        {"hot spot below", "HOT 0 2\n##\n##\n"},
        {"negative hot spot", "HOT -1 0\n##\n"},
        {"huge hot spot", "HOT 99999999999 0\n##\n"},
        {"text after the hot spot", "HOT 0 0 x\n##\n"},
        {"no rows", "HOT 0 0\n"},
        {"rows of two widths", "HOT 0 0\n##\n#\n"},
        {"a blank line inside", "HOT 0 0\n##\n\n##\n"},
        {"another character", "HOT 0 0\n#x\n"},
        {"too wide", "HOT 0 0\n" + row64 + "#\n"},
        {"too tall", tall + "#\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        // Planted so that a refusal must be seen to clear the picture, not merely leave it alone.
        pic.width = 5;
        EXPECT_FALSE(Parse(b.text, pic));
        EXPECT_EQ(pic.width, 0);
        EXPECT_TRUE(pic.argb.empty());
    }
    EXPECT_TRUE(Parse("HOT 63 0\n" + row64 + "\n", pic)) << "64 columns are allowed";
    EXPECT_TRUE(Parse(tall, pic)) << "64 rows are allowed";
    EXPECT_FALSE(ParseCursorText(nullptr, 0, pic));
}

TEST(Cursors, TableEntriesShowOnControls)
{
    test_common::EnsureQtApp();
    CursorPicture pic;
    ASSERT_TRUE(Parse("HOT 1 1\n###\n#o#\n###\n", pic));
    HCURSOR made = CreateCursorFromPicture(pic);
    ASSERT_NE(made, nullptr);
    CursorPicture info;
    ASSERT_TRUE(CursorInfo(made, info));
    EXPECT_EQ(info.hotX, 1);
    EXPECT_EQ(info.argb, pic.argb);
    EXPECT_EQ(LoadCursor(HInstance, "IDC_NO_SUCH_CURSOR"), nullptr);

    const int slot = 900;
    Screen->Cursors[slot] = made;
    EXPECT_EQ(Screen->Cursors.Get(slot), made);
    // The neighbouring entry stays unset and serves below as the case of a cursor number without a
    // picture.
    EXPECT_EQ(Screen->Cursors.Get(slot + 1), nullptr);
    TForm form;
    TPanel panel(&form);
    EXPECT_EQ(ControlCursor(&panel), crDefault);
    SetControlCursor(&panel, TCursor(slot));
    EXPECT_EQ(ControlCursor(&panel), slot);
    EXPECT_EQ(ShownCursor(&panel), made);
    SetControlCursor(&panel, crHandPoint);
    // Null means that no cursor handle from the table applies; a stock shape gives it just as an
    // unset entry does.
    EXPECT_EQ(ShownCursor(&panel), nullptr);
    SetControlCursor(&panel, TCursor(slot + 1));  // an entry not set: the arrow
    EXPECT_EQ(ShownCursor(&panel), nullptr);
    SetControlCursor(&panel, crDefault);
    EXPECT_EQ(ControlCursor(&panel), crDefault);
    // The entry is emptied first, so the table never holds the handle of a destroyed cursor.
    Screen->Cursors[slot] = nullptr;
    EXPECT_TRUE(DestroyCursor(made));
    EXPECT_FALSE(DestroyCursor(made)) << "destroyed once only";
    // The dead handle is used again on purpose: it must be recognised as gone and give false.
    EXPECT_FALSE(CursorInfo(made, info));
}
