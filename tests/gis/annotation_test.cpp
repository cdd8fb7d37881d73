// Box formats, fonts, text boxes, titles and the scale bar's step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GisTestUtil.h"
#include "common/CommaLocale.h"
#include "gis/ProjectionBase.h"
#include "gis/TextFmt.h"

using namespace gistest;

namespace {

// Ground lengths of a fixed number of metres per map unit (NaN allowed).
class ScaledPlane : public ProjectionBase {
public:
    explicit ScaledPlane(double k) : k_(k) {}
    // Both conversions leave the coordinates alone and report success, so the distance is the one
    // thing this plane contributes.
    int Forward(double*, int) const override { return PROJ_OK; }
    int Inverse(double*, int) const override { return PROJ_OK; }
    double DistanceXY(double x1, double y1, double x2, double y2, double* dx, double* dy) const override
    {
        if (dx) *dx = (x2 - x1) * k_;
        if (dy) *dy = (y2 - y1) * k_;
        // The factor is applied unchecked, so 0, a negative value, NaN or infinity reaches the
        // caller as the measured length.
        return std::hypot(x2 - x1, y2 - y1) * k_;
    }

private:
    double k_;
};

// The font record of the stream: charset, colour, pitch, size in points,
// name, style flags.
Bytes& FontRecord(Bytes& b, uint8_t charset, uint32_t color, int32_t pitch, int32_t points, const char* name,
                  uint32_t style)
{
    // The calls follow the order of the fields in the stream; b itself is returned, so a caller
    // can go on appending to the same record.
    return b.U8(charset).U32(color).I32(pitch).I32(points).Str(name).U32(style);
}

} // namespace

TEST(TextFmt, DefaultRecordIsByteExactAndRoundTrips)
{
    CTextFmt f;
    CMemoryStream s;
    ASSERT_TRUE(f.Write(s));
    Bytes want;
    // The tag takes 5 bytes with its closing zero, then come one byte and nine 32-bit values, so
    // the font record starts at byte 42.
    want.Tag("DTF ").U8(1).I32(0).I32(0).I32(1).I32(1).I32(1).I32(0).I32(-1).I32(0xFFFF).I32(0);
    FontRecord(want, 1, 0xFFFFFF, 0, 6, "Arial", 0);  // 8 pixels at 96 DPI are 6 points
    EXPECT_EQ(Content(s), want.b);

    CTextFmt g;
    // A changed format makes the second trip, since fields that share a default value could be
    // swapped in the record above without being noticed.
    g.Visible = 0, g.MarginX = 7, g.AnchorBottom = 1, g.FrameWidth = 3, g.BackColor = 0x123456;
    g.Font->Name = "Courier New";
    CMemoryStream t;
    g.Write(t);
    CTextFmt h;
    t.ReadPos = 0;
    ASSERT_TRUE(h.Read(t));
    EXPECT_EQ(h.Visible, 0);
    EXPECT_EQ(h.MarginX, 7);
    EXPECT_EQ(h.AnchorBottom, 1);
    EXPECT_EQ(h.FrameWidth, 3);
    EXPECT_EQ(h.BackColor, TColor(0x123456));
    EXPECT_STREQ(h.Font->Name.c_str(), "Courier New");
    // The 6 points in the record come back as 6 * 96 / 72 = 8 pixels; the minus sign is the font
    // convention for character height without internal leading.
    EXPECT_EQ(h.Font->Height(), -8);
}

TEST(TextFmt, TitleRecordNestsTextAndFormat)
{
    CPlotTitle title;
    title.Text = "Campo\r\nNorte";
    CMemoryStream s;
    ASSERT_TRUE(title.Write(s));
    Bytes head;
    head.Tag("DTTL").Tag("DTXF").Str("Campo\r\nNorte").Tag("DTF ");
    const std::vector<uint8_t> got = Content(s);
    // Has to stop the test when the record is too short, as the range built on the next line would
    // otherwise run past the end of got.
    ASSERT_GT(got.size(), head.b.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + head.b.size()), head.b);

    CPlotText text;
    s.ReadPos = 0;
    EXPECT_FALSE(text.Read(s)) << "a title is not a text box";
    // A reader that meets a foreign tag gives the position back, which is why the title below
    // reads from the same stream without a rewind.
    EXPECT_EQ(s.ReadPos, 0);
    CPlotTitle back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_STREQ(back.Text.c_str(), "Campo\r\nNorte");
    EXPECT_EQ(uint32_t(s.ReadPos), s.GetSize());
}

TEST(TextFmt, TruncatedRecordsChangeNothingAndReportStatus2)
{
    CTextFmt f;
    f.MarginX = 5;
    CMemoryStream full;
    f.Write(full);
    const std::vector<uint8_t> bytes = Content(full);
    // The cuts fall after the tag, after the one-byte field, inside the fourth 32-bit value (bytes
    // 18 to 21), and one byte short of the full record.
    for (size_t cut : {size_t(5), size_t(6), size_t(20), bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        SinkRoot r;
        CTextFmt g(&r.root);
        CMemoryStream s;
        Load(s, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        EXPECT_FALSE(g.Read(s));
        // The longest cut still holds the stored margin of 5, so a reader that filled its fields
        // as it went would show 5 here instead of the default 0.
        EXPECT_EQ(g.MarginX, 0);
        EXPECT_EQ(r.root.GetStatus(), GISSTATUS_ERROR);
    }
}

TEST(TextFmt, TextFormsUseTheCLocaleAndUpperCaseHex)
{
    // Kept as a lambda so that the same texts can be built twice, first in the plain locale and
    // then under a decimal comma.
    auto run = [] {
        CGISFont font;
        // The two styles are bits 0 and 2 of the set, so the font text ends in 1 + 4 = 5.
        font.Font->Style << fsBold << fsUnderline;
        font.BackColor = 0xABCDEF;
        CTextFmt f;
        f.Font->Name = "Times New Roman";
        return std::string(font.GetText().c_str()) + "|" + f.GetText().c_str();
    };
    // Colours are eight upper-case hex digits, with -1 written as FFFFFFFF; every number must come
    // out the same in both runs.
    const std::string want =
        "{Arial,00FFFFFF,0,1,-8,5},00ABCDEF,0000FFFF,0|1,0,0,{1,1,1,0},{Times New Roman,00FFFFFF,0,1,-8,0},"
        "FFFFFFFF,0000FFFF,0";
    EXPECT_EQ(run(), want);
    CommaLocale comma;
    if (comma.Active()) EXPECT_EQ(run(), want);
}

TEST(TextFmt, DosAccentsAndIntegerText)
{
    // The five accented lower-case vowels change code, for example 0xA2 to 0xF3, while 0xA4 and
    // 0x81 have to stay as they are.
    AnsiString s("Cami\xA2n \xA4 \x82\xA0\xA1\xA3 \x81");
    FixDosAccents(s);
    EXPECT_STREQ(s.c_str(), "Cami\xF3n \xA4 \xE9\xE1\xED\xFA \x81");
    AnsiString out;
    EXPECT_STREQ(IntToText(-1234, out).c_str(), "-1234");
}

// The bar of 100 pixels of a view with one map unit per pixel is 100 map
// units long; the plane gives it the ground length asked.
TEST(Scale, StepsToOneSignificantDigit)
{
    struct Case {
        double ground;
        const char* label;
        double value;
        int unit;
        double bar;
    };
    // The expected bar is 100 * value * unit / ground, and it may exceed 100 pixels: 45 m steps up
    // to 50 and gives 111.1. The step is not simply the nearest digit, since 87 gives 80 and 6.5
    // gives 6. For 12345 m the unit becomes 1000 and the value 10.
    const Case cases[] = {
        {347.5, "300", 300, 1, 100 * 300 / 347.5},
        {45, "50.0", 50, 1, 100 * 50 / 45.0},
        {87, "80.0", 80, 1, 100 * 80 / 87.0},
        {12345, "10.0", 10, 1000, 100 * 10 / 12.345},
        {0.0347, "0.030", 0.03, 1, 100 * 0.03 / 0.0347},
        {1.5, "2.00", 2, 1, 100 * 2 / 1.5},
        {6.5, "6.00", 6, 1, 100 * 6 / 6.5},
        {9.6, "10.00", 10, 1, 100 * 10 / 9.6},
    };
    PixelView v(200, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground);
        CGISZoom z;
        static_cast<CZoom&>(z).Copy(v.z);
        CProjection proj;
        proj.SetType(PRJ_UTM);
        // The projection object left by SetType is released before its pointer is overwritten; the
        // type itself stays UTM.
        delete proj.Projection;
        // The bar covers 100 map units, so a factor of ground / 100 makes it measure the ground
        // length: 3.475 per unit for 347.5.
        proj.Projection = new ScaledPlane(c.ground / 100);
        CGISScale scale;
        scale.Projection = &proj;
        AnsiString label;
        double value = 0, bar = 0;
        int unit = 0;
        // In force while the label is formatted, so "50.0" also shows that the decimal point does
        // not follow the locale.
        CommaLocale comma;
        ASSERT_TRUE(scale.GetScaleStep(&z, label, value, unit, bar, 1.0f));
        EXPECT_STREQ(label.c_str(), c.label);
        EXPECT_NEAR(value, c.value, 1e-12);
        EXPECT_EQ(unit, c.unit);
        EXPECT_NEAR(bar, c.bar, 1e-9);
    }
}

TEST(Scale, RefusesWhatCannotBeMeasured)
{
    PixelView v(200, 200);
    CGISZoom z;
    static_cast<CZoom&>(z).Copy(v.z);
    // A marker value: finding it again after each refusal shows that a failed call leaves the
    // label alone.
    AnsiString label("x");
    double value = 0, bar = 0;
    int unit = 0;
    CGISScale scale;
    EXPECT_FALSE(scale.GetScaleStep(&z, label, value, unit, bar, 1)) << "no coordinate system";
    for (double k : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(k);
        CProjection proj;
        proj.SetType(PRJ_UTM);
        delete proj.Projection;
        proj.Projection = new ScaledPlane(k);
        scale.Projection = &proj;
        EXPECT_FALSE(scale.GetScaleStep(&z, label, value, unit, bar, 1));
        EXPECT_STREQ(label.c_str(), "x");
        // The scale outlives each proj of this loop, so its pointer is cleared before proj goes
        // away at the end of the round.
        scale.Projection = nullptr;
        delete proj.Projection;
        proj.Projection = nullptr;
    }
    CProjection geo2;
    geo2.SetType(PRJ_GEOGRAPHIC_2);
    scale.Projection = &geo2;
    EXPECT_FALSE(scale.GetScaleStep(&z, label, value, unit, bar, 1));
    EXPECT_FALSE(scale.GetScaleStep(nullptr, label, value, unit, bar, 1));
    EXPECT_EQ(scale.AnchorRight, 1);
    EXPECT_EQ(scale.AnchorBottom, 1);
    EXPECT_EQ(scale.AnchorLeft, 0);
}
