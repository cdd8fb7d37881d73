/*
 * Checks a list of colour classes, each with a threshold, a colour and a label: how a value finds
 * its class, how the list is sized and filled with a ramp, and how it travels through a stream.
 * Sets are built from bare thresholds, by a ramp or by reading a record. A record is a tag, a
 * count and then the classes, and the tests put ReadPos back to 0 before reading what they wrote.
 * Reading replaces the previous content, and the truncated records must leave the set empty.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/MemStream.h"
#include "map/PColor.h"

namespace {

// Adds a class before touching it, since GetClass works on an existing index. Classes keep the
// order given, and the tests pass ascending values.
CGBDPColor Thresholds(std::initializer_list<double> values)
{
    CGBDPColor set;
    int i = 0;
    for (double v : values) {
        set.AddClass();
        set.GetClass(i++)->Value = v;
    }
    return set;
}

TEST(PColor, FindClassTable)
{
    // The class found is the last one whose threshold does not exceed the value: 19.9 stays in
    // class 0 and 20 enters class 1. Values below the first threshold still get class 0; an empty
    // set gives -1.
    const CGBDPColor set = Thresholds({10, 20, 30});
    const struct {
        double value;
        int expect;
    } cases[] = {{5, 0}, {10, 0}, {19.9, 0}, {20, 1}, {29.99, 1}, {30, 2}, {1000, 2}, {-1e300, 0}};
    for (const auto& c : cases) EXPECT_EQ(set.FindClass(c.value), c.expect) << c.value;
    EXPECT_EQ(CGBDPColor().FindClass(1.0), -1);
    EXPECT_EQ(Thresholds({50}).FindClass(1.0), 0);
}

TEST(PColor, SetCountLimits)
{
    CGBDPColor set;
    // The return value is the count really set. 128 is granted as asked, but 200 falls to 64, so
    // callers must use the result and not their request.
    EXPECT_EQ(set.SetCount(200), 64u);
    EXPECT_EQ(set.SetCount(128), 128u);
    set.GetClass(2)->Value = 7.5;
    // Shrinking keeps the leading classes with their values.
    EXPECT_EQ(set.SetCount(3), 3u);
    EXPECT_EQ(set.GetValue(2), 7.5);
    EXPECT_EQ(set.SetCount(0), 0u);
}

TEST(PColor, RampTable)
{
    struct Case {
        int count;
        double low, mid, high;
        std::vector<std::pair<uint32_t, double>> expect;
    };
    // Colours are 0xBBGGRR, so ramps run from blue through green to red. A single class is yellow
    // at the middle value, two use the ends and three use all of them. The longer rows step evenly
    // from low to high. Half of 255 is 127.5, cut to 0x7F.
    const Case cases[] = {
        {1, 5, 7, 9, {{0x00FFFF, 7}}},
        {2, 0, 5, 10, {{0x00FF00, 0}, {0x0000FF, 10}}},
        {3, 0, 4, 10, {{0xFF0000, 0}, {0x00FF00, 4}, {0x0000FF, 10}}},
        {4, 0, 0, 30, {{0xFF0000, 0}, {0x7F7F00, 10}, {0x00FF00, 20}, {0x0000FF, 30}}},
        // d = 2, e = 3: blue, then green fading to red in steps of 127.5.
        {5, 0, 0, 40, {{0xFF0000, 0}, {0x7F7F00, 10}, {0x00FF00, 20}, {0x007F7F, 30}, {0x0000FF, 40}}},
    };
    for (const auto& c : cases) {
        CGBDPColor set;
        set.SetRamp(c.count, c.low, c.mid, c.high);
        ASSERT_EQ(set.GetCount(), c.expect.size()) << c.count;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(uint32_t(set.GetColor(int(i))), c.expect[i].first) << c.count << " class " << i;
            EXPECT_DOUBLE_EQ(set.GetValue(int(i)), c.expect[i].second) << c.count << " class " << i;
        }
    }
    CGBDPColor set;
    set.SetRamp(0, 0, 0, 0);
    EXPECT_EQ(set.GetCount(), 0u);
}

// A request above the list's limit ramps over the classes the list holds.
TEST(PColor, OversizedRampFillsTheReducedList)
{
    CGBDPColor set;
    // The list holds 64 classes, so the step must be 630 / 63 = 10. Stepping for 200 classes would
    // leave the last one near 199 and short of red.
    set.SetRamp(200, 0, 0, 630);
    ASSERT_EQ(set.GetCount(), 64u);
    EXPECT_EQ(uint32_t(set.GetColor(0)), 0xFF0000u);
    EXPECT_EQ(uint32_t(set.GetColor(63)), 0x0000FFu);
    EXPECT_DOUBLE_EQ(set.GetValue(63), 630);
}

CMemoryStream Bytes(const uint8_t* data, size_t n)
{
    CMemoryStream ms;
    ms.Write(data, n);
    ms.ReadPos = 0;
    return ms;
}

TEST(PColor, RecordRoundTripAndAssign)
{
    CGBDPColor set;
    set.SetRamp(7, -3, 0, 12);
    set.SetLabel(0, "Bajo");
    set.SetLabel(6, "Más de 12");
    set.SetTexts("min", "max");
    CMemoryStream ms;
    ASSERT_TRUE(set.Write(ms));
    // tag, count, then 7 × (colour, threshold) plus the labels and their NULs
    EXPECT_EQ(ms.GetSize(), 5u + 4u + 7u * 12u + 5u + 10u + 5u);
    ms.ReadPos = 0;
    CGBDPColor back;
    ASSERT_TRUE(back.Read(ms));
    // The read stops exactly at the record's end, so data stored behind it would still be found.
    EXPECT_EQ(ms.ReadPos, int32_t(ms.GetSize()));
    ASSERT_EQ(back.GetCount(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(back.GetColor(i), set.GetColor(i));
        EXPECT_EQ(back.GetValue(i), set.GetValue(i));
        EXPECT_STREQ(back.GetLabel(i).c_str(), set.GetLabel(i).c_str());
    }

    CGBDPColor copy;
    // Starts with other classes, so Assign has to replace them and not add to them.
    copy.SetRamp(3, 0, 1, 2);
    copy.Assign(set);
    ASSERT_EQ(copy.GetCount(), 7u);
    EXPECT_STREQ(copy.GetLabel(6).c_str(), set.GetLabel(6).c_str());
    // Assign carries the high text along, unlike the stored record.
    EXPECT_STREQ(copy.GetHighText().c_str(), "max");
}

// A stored set larger than SetCount's limit is copied whole.
TEST(PColor, AssignCopiesLargeStoredSets)
{
    CMemoryStream ms;
    ms.WriteStr("DPCL").WriteDWord(200);
    for (int i = 0; i < 200; ++i) ms.WriteDWord(i).WriteDouble(i).WriteStr("");
    ms.ReadPos = 0;
    CGBDPColor big;
    ASSERT_TRUE(big.Read(ms));
    ASSERT_EQ(big.GetCount(), 200u);
    CGBDPColor copy;
    copy.Assign(big);
    ASSERT_EQ(copy.GetCount(), 200u);
    EXPECT_EQ(copy.GetValue(199), 199.0);
}

TEST(PColor, DamagedRecordsFailCleanly)
{
    CGBDPColor set;
    set.SetRamp(3, 0, 1, 2);
    CMemoryStream good;
    set.Write(good);
    const std::vector<uint8_t> bytes(good.GetData(), good.GetData() + good.GetSize());

    // Every truncation fails and leaves the set empty.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CGBDPColor back;
        // Filled beforehand, so that an empty set afterwards proves that the failed read cleared
        // it.
        back.SetRamp(2, 0, 0, 1);
        CMemoryStream ms = Bytes(bytes.data(), n);
        EXPECT_FALSE(back.Read(ms)) << n;
        EXPECT_EQ(back.GetCount(), 0u) << n;
    }

    // The tag with its NUL and a count of zero form a complete record: reading succeeds and
    // empties the set.
    const uint8_t empty[] = {'D', 'P', 'C', 'L', 0, 0, 0, 0, 0};
    CMemoryStream ms = Bytes(empty, sizeof empty);
    EXPECT_TRUE(set.Read(ms));
    EXPECT_EQ(set.GetCount(), 0u);

    const uint8_t otherTag[] = {'D', 'P', 'C', 'X', 0, 0, 0, 0, 0};
    ms = Bytes(otherTag, sizeof otherTag);
    EXPECT_FALSE(set.Read(ms));

    // A count far beyond the bytes left is refused before anything is built.
    const uint8_t huge[] = {'D', 'P', 'C', 'L', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    ms = Bytes(huge, sizeof huge);
    EXPECT_FALSE(set.Read(ms));
    EXPECT_EQ(set.GetCount(), 0u);

    // A label without its NUL.
    CMemoryStream noNul;
    // The thirteen letters run to the end of the stream, so the label must be refused there and
    // not read past the data.
    noNul.WriteStr("DPCL").WriteDWord(1).WriteDWord(5).WriteDouble(1.0).Write("abcdefghijklm", 13);
    noNul.ReadPos = 0;
    EXPECT_FALSE(set.Read(noNul));
    EXPECT_EQ(set.GetCount(), 0u);
}

} // namespace
