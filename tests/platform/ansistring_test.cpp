/*
 * Checks AnsiString on short texts: positions count from 1, a search without a match gives 0,
 * ranges are cut at the end, and accented letters change case.
 */
#include <gtest/gtest.h>

#include "platform/vcl/AnsiString.h"

TEST(AnsiString, OneBasedEditing)
{
    AnsiString s("Tellurion");
    EXPECT_EQ(s.Pos("lu"), 4);
    EXPECT_EQ(s.Pos("zz"), 0);
    EXPECT_EQ(s.SubString(4, 3), "lur");
    // Only two characters remain from position 8, though ten are asked for.
    EXPECT_EQ(s.SubString(8, 10), "on");
    EXPECT_EQ(s.SubString(20, 1), "");
    s.Delete(1, 4);
    EXPECT_EQ(s, "urion");
    s.Insert("Tell", 1);
    EXPECT_EQ(s, "Tellurion");
    EXPECT_STREQ(AnsiString().c_str(), "");
}

TEST(AnsiString, Cp1252CaseAndTrim)
{
    // "año" in Windows-1252: the literal is compiled as cp1252.
    AnsiString s("  a\xF1o\t");
    EXPECT_EQ(s.Trim(), "a\xF1o");
    EXPECT_EQ(s.Trim().UpperCase(), "A\xD1O");
    EXPECT_EQ(AnsiString("A\xD1O").LowerCase(), "a\xF1o");
}
