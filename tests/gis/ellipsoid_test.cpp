/*
 * Checks the ellipsoid table and the text form of its entries. A CEllipsoidArray is full as soon
 * as it is constructed and finds entries by short name. GetText writes an entry as code, axis,
 * flattening and two quoted names, and SetText reads that back. The tests go from exact table
 * values through round trips under a decimal comma to malformed texts, which must leave the target
 * as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "common/CommaLocale.h"
#include "common/Require.h"
#include "gis/Ellipsoid.h"

TEST(Ellipsoid, TableLookupIsExactAndByShortName)
{
    CEllipsoidArray table;
    ASSERT_EQ(table.GetCount(), 45u);

    const CEllipsoid* c = table.FindByName("clrk66");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Code, 13);
    EXPECT_EQ(c->Axis, 6378206.4);
    EXPECT_EQ(c->Flattening, 1.0 / 294.9786982);
    EXPECT_EQ(c->LongName, "Clarke 1866");

    ASSERT_NE(table.FindByName("MERIT"), nullptr);
    EXPECT_EQ(table.FindByName("MERIT")->Code, 0);
    EXPECT_EQ(table.FindByName("WGS84")->Code, 36);
    // Names match with their case and against the short name alone, so neither capitals nor the
    // long name find the entry.
    EXPECT_EQ(table.FindByName("CLRK66"), nullptr);
    EXPECT_EQ(table.FindByName("Clarke 1866"), nullptr);

    const CEllipsoid* u = table.FindByName("UsrDef3");
    ASSERT_NE(u, nullptr);
    // The user entries tested have code 36 plus their number, with axis and flattening at zero.
    EXPECT_EQ(u->Code, 39);
    EXPECT_EQ(u->Axis, 0.0);
    EXPECT_EQ(u->Flattening, 0.0);
    EXPECT_EQ(u->LongName, "User 3");
    EXPECT_EQ(table.FindByName("UsrDef8")->Code, 44);
}

TEST(Ellipsoid, GoldenTextsRoundTripAlsoUnderCommaLocale)
{
    CommaLocale loc;
    TELLURION_REQUIRE(loc.Active(), "a comma-decimal locale (es_AR.UTF-8)");
    char probe[16];
    // Shows that the comma really reaches the C library's formatting; without that the round trips
    // would pass and prove nothing about the locale.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the test locale must use a decimal comma";

    CEllipsoidArray table;
    const char* golden = "13,6378206.400000,3.390075304089e-03,\"clrk66\",\"Clarke 1866\"";
    EXPECT_EQ(table.FindByName("clrk66")->GetText(), golden);
    CEllipsoid e;
    ASSERT_TRUE(e.SetText(golden));
    EXPECT_EQ(e.GetText(), golden);

    const char* empty = "-1,0.000000,0.000000000000e+00,\"\",\"\"";
    EXPECT_EQ(CEllipsoid().GetText(), empty);
    // Here e still holds the Clarke entry, so reading the empty form has to overwrite all five
    // fields, the names included.
    ASSERT_TRUE(e.SetText(empty));
    EXPECT_EQ(e.Code, -1);
    EXPECT_EQ(e.Axis, 0.0);
    EXPECT_EQ(e.Flattening, 0.0);
    EXPECT_TRUE(e.ShortName.IsEmpty());
    EXPECT_TRUE(e.LongName.IsEmpty());

    // Every entry survives its text form (the flattening to twelve decimals).
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        const CEllipsoid* src = table.GetAt(i);
        CEllipsoid back;
        ASSERT_TRUE(back.SetText(src->GetText())) << src->GetText().c_str();
        EXPECT_EQ(back.Code, src->Code);
        EXPECT_EQ(back.ShortName, src->ShortName);
        EXPECT_EQ(back.LongName, src->LongName);
        EXPECT_EQ(back.Axis, src->Axis);
        // With twelve decimals after the leading digit, a flattening near 3e-03 is rounded by at
        // most 5e-16, which this tolerance covers.
        EXPECT_NEAR(back.Flattening, src->Flattening, 1e-15);
        EXPECT_EQ(back.GetText(), src->GetText());
    }
}

TEST(Ellipsoid, FailedParseChangesNothing)
{
    const char* bad[] = {
        "13,6378206.4,0.00339,clrk66,Clarke",             // no quotes
        "13,6378206.4,0.00339,\"clrk66\",\"Clarke 1866",   // three quotes
        "13,6378206.4,\"clrk66\",\"Clarke 1866\"",          // two numbers
        "13 ,6378206.4,0.00339,\"clrk66\",\"Clarke 1866\"", // comma must follow the number
        "x,6378206.4,0.00339,\"clrk66\",\"Clarke 1866\"",
        "",
    };
    for (const char* t : bad) {
        // Starts from values unlike both the defaults and the bad texts. Some of those texts fail
        // only at the closing quote, after three good numbers, so storing fields while parsing
        // would show.
        CEllipsoid e(7, "mod_airy", 6377340.189, 1.0 / 299.324964599, "Modified Airy");
        EXPECT_FALSE(e.SetText(t)) << t;
        EXPECT_EQ(e.Code, 7) << t;
        EXPECT_EQ(e.Axis, 6377340.189) << t;
        EXPECT_EQ(e.Flattening, 1.0 / 299.324964599) << t;
        EXPECT_EQ(e.ShortName, "mod_airy") << t;
        EXPECT_EQ(e.LongName, "Modified Airy") << t;
    }
    // White space before a number is allowed, as in scanf.
    CEllipsoid e;
    EXPECT_TRUE(e.SetText(" 13, 6378206.4, 3.39e-03,\"a\",\"b\""));
    EXPECT_EQ(e.Code, 13);
    EXPECT_EQ(e.Flattening, 3.39e-03);
}
