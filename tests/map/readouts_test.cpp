// The map view's information hint texts and the placement of the hint box.
#include <gtest/gtest.h>

#include <string>

#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/QtTestApp.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "map/GBDMap.h"
#include "platform/vcl/Classes.h"

namespace {

// Each row holds one point, its three dose pairs and the text expected from them. The first number
// of a pair multiplies the stored value and the second divides it: 50 with {90, 100} reads 45.
struct HintCase {
    const char* name;
    int32_t type;
    uint32_t seed, fert1, fert2;
    GBDDOSECAL seedCal, fert1Cal, fert2Cal;
    const char* tail;  // after the time and date line
};

// 01:02:03 on day 46000 (9 December 2025), 12.3 km/h.
const char* const kHead = "01:02:03 - 09/12/2025\n\r";

// Types 1, 6 and 7 scale the seed by its pair. Types 2 and 5 ignore the pair and show the value in
// tenths, so 453 gives 45.3. A zero divisor drops the item from the text: a seed of 250 with {120,
// 0} prints nothing. Every division here comes out whole, so the rows do not settle how a
// remainder is shown.
const HintCase kHintCases[] = {
    {"flow seed scaled 90/100", 6, 50, 0, 0, {90, 100}, {0, 0}, {0, 0}, "45 (flujo) 12.3 Km/h\n\r"},
    {"fine seed and fertiliser 1", 1, 250, 55, 9, {120, 100}, {80, 40}, {0, 0},
     "300 Kg/Ha 12.3 Km/h\n\rF1:110 Kg/Ha \n"},
    {"fine seed without its measured value", 7, 250, 0, 10, {120, 0}, {0, 0}, {3, 2},
     "12.3 Km/h\n\rF2:15 Kg/Ha \n"},
    {"type 7 with a pair, both fertilisers", 7, 10, 4, 6, {5, 2}, {1, 1}, {2, 3},
     "25 Kg/Ha 12.3 Km/h\n\rF1:4 Kg/Ha F2:4 Kg/Ha \n"},
    {"coarse seed in tenths", 2, 453, 0, 0, {0, 0}, {0, 0}, {0, 0}, "45.3 p/m 12.3 Km/h\n\r"},
    {"coarse seed read unsigned", 5, 0xFFFFFFFFu, 0, 0, {7, 9}, {0, 0}, {0, 0},
     "429496729.5 p/m 12.3 Km/h\n\r"},
    // 100000 x 50000 wraps modulo 2^32 to 705032704.
    {"product kept to 32 bits", 1, 100000, 0, 0, {50000, 1}, {0, 0}, {0, 0}, "705032704 Kg/Ha 12.3 Km/h\n\r"},
    {"other point types show no seed", 3, 77, 0, 0, {1, 1}, {0, 0}, {0, 0}, "12.3 Km/h\n\r"},
};

TEST(InfoHint, TextsByPointTypeAndDosePairs)
{
    // The table runs a second time under a comma locale, because the texts must keep the point in
    // "12.3" whatever the process's locale. That pass is skipped where the locale is not active.
    for (bool comma : {false, true}) {
        CommaLocale* locale = comma ? new CommaLocale : nullptr;
        if (comma && !locale->Active()) {
            delete locale;
            continue;
        }
        for (const HintCase& c : kHintCases) {
            SCOPED_TRACE(std::string(c.name) + (comma ? " (comma locale)" : ""));
            CGBDPoints pts;
            GBDPOINT* p = pts.AddNew();
            ASSERT_NE(p, nullptr);
            p->Kind = 1;
            p->PointType = c.type;
            // 3723 = 1 x 3600 + 2 x 60 + 3, the 01:02:03 that opens kHead.
            p->Seconds = 3723;
            p->Day = 46000;
            p->Speed = 12.3f;
            p->Seed = c.seed;
            p->Fert1 = c.fert1;
            p->Fert2 = c.fert2;
            const AnsiString text = InfoHintText(pts, 0, c.seedCal, c.fert1Cal, c.fert2Cal);
            // The whole text is compared, so the unusual "\n\r" order and the spaces before a
            // closing "\n" count too.
            EXPECT_EQ(std::string(text.c_str()), std::string(kHead) + c.tail);
            // No point at that index: no text.
            EXPECT_TRUE(InfoHintText(pts, 1, c.seedCal, c.fert1Cal, c.fert2Cal).IsEmpty());
        }
        delete locale;
    }
}

// The box is the text plus 16 in width and 8 in height, centred on x with its top 20 below y, then
// pushed back into the window. If the bottom edge pushes it up by more than one pixel, it goes
// above the point instead, ending 20 over it: for y = 280 the bottom is 260 and the top 260 - 38 =
// 222.
TEST(HintBox, StaysInsideTheWindowAndGoesAboveWhenPushedUp)
{
    // w and h measure the bare text; box is the expected result with the margins included.
    struct Case {
        const char* name;
        int32_t x, y;
        int64_t w, h;
        TRect box;
    };
    // Window 400 x 300; text 60 x 30 makes a box 76 x 38 below the point.
    const Case cases[] = {
        {"middle", 200, 100, 60, 30, TRect(162, 120, 238, 158)},
        {"top edge", 200, 0, 60, 30, TRect(162, 20, 238, 58)},
        {"left edge", 5, 100, 60, 30, TRect(0, 120, 76, 158)},
        {"right edge", 395, 100, 60, 30, TRect(324, 120, 400, 158)},
        {"bottom edge: above the point", 200, 280, 60, 30, TRect(162, 222, 238, 260)},
        {"bottom right corner", 395, 295, 60, 30, TRect(324, 237, 400, 275)},
        {"just fits below", 200, 242, 60, 30, TRect(162, 262, 238, 300)},
        {"pushed up by one: still below", 200, 243, 60, 30, TRect(162, 262, 238, 300)},
        {"pushed up by two: above", 200, 244, 60, 30, TRect(162, 186, 238, 224)},
        {"wider than the window, centred", 200, 100, 500, 30, TRect(0, 120, 400, 158)},
        {"wider than the window, off centre", 100, 100, 500, 30, TRect(0, 120, 400, 158)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRect r = HintBoxRect(c.x, c.y, c.w, c.h, 400, 300);
        EXPECT_EQ(r.left, c.box.left);
        EXPECT_EQ(r.top, c.box.top);
        EXPECT_EQ(r.right, c.box.right);
        EXPECT_EQ(r.bottom, c.box.bottom);
    }
}

// Hovering a track point with the information tool shows that point's
// hint; a pixel far from every track takes it away.
TEST(InfoHint, HoverShowsThePointUnderTheCursor)
{
    test_common::EnsureQtApp();
    const auto dir = test_common::TestScratchDir("readouts_hint");
    test_common::WriteEncoderSample(dir);
    // A fatal assertion inside the helper returns only from the helper, so the test has to stop
    // itself here if the sample was not written.
    ASSERT_FALSE(HasFailure());
    CGBDMap map(false);
    map.GetTargetProjection()->SetType(PRJ_UTM);
    map.GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString((dir / "sample.gbd").string().c_str()));
    ASSERT_TRUE(map.ReadGBDFiles(&names));
    ASSERT_TRUE(map.SetSize(400, 300));
    ASSERT_TRUE(map.ZoomAll());
    map.Refresh();
    CGBDRecordSel* sel = map.GetSelection();
    ASSERT_NE(sel, nullptr);
    // The last screen point of the last track: the hit test searches from
    // the last track backwards and takes the last point in the box.
    CGBDPoints* pts = nullptr;
    // Also serves as the stop flag of both loops: the first track from the back that has screen
    // points ends the search, and tracks without such points are passed over.
    const TPointIdxArray* screen = nullptr;
    // The index is unsigned, so it is tested before it is decremented; a count of 0 never enters
    // the body.
    for (uint32_t a = sel->GetCount(); a-- > 0 && !screen;) {
        CGISTrackLayer& layer = sel->GetAt(a)->Points.TrackLayer;
        for (uint32_t t = layer.GetCount(); t-- > 0 && !screen;)
            if (layer.GetAt(t)->GetScreenPoints().GetCount() > 0) {
                screen = &layer.GetAt(t)->GetScreenPoints();
                pts = &sel->GetAt(a)->Points;
            }
    }
    ASSERT_NE(screen, nullptr);
    map.SetTool(GBDMAP_TOOL_INFO);
    const TPoint at = screen->GetPoints()[screen->GetCount() - 1];
    int index = -1;
    CGBDPoints* hitSet = nullptr;
    // The hit test supplies the point's index within its set, which the expected text below needs;
    // a position in the screen array would not do.
    ASSERT_TRUE(sel->HitTest(at.x - 5, at.y - 5, at.x + 5, at.y + 5, index, hitSet));
    map.OnMouseMove(at.x, at.y, 0);
    ASSERT_EQ(hitSet, pts);
    const std::string text = map.GetHint().Text.c_str();
    // The expected text uses the selection's own dose pairs, so a hover that passed other pairs to
    // the formatter would show up here.
    EXPECT_EQ(text, std::string(InfoHintText(*pts, uint32_t(index), sel->SeedCal, sel->Fert1Cal, sel->Fert2Cal).c_str()));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind(std::string(pts->GetTimeText(uint32_t(index)).c_str()) + " - ", 0), 0u) << text;
    EXPECT_NE(text.find(" Km/h\n\r"), std::string::npos) << text;
    EXPECT_EQ(map.GetHint().X, at.x);
    // Far outside the window no point is hit: the hint goes.
    map.OnMouseMove(-100, -100, 0);
    EXPECT_TRUE(map.GetHint().Text.IsEmpty());
}

} // namespace
