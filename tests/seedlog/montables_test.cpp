// Monitor configuration, state and identity records and their tables.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/MemStream.h"
#include "seedlog/MonTables.h"

// Shows which fields count for which kind: kind 5 is judged with all date fields at 0, while kinds
// 7 and 27 need a valid packed date, valid separate date fields and a value other than 0.
TEST(MonInfo, Validity)
{
    struct Case {
        int kind, minor;
        uint32_t packed;
        int day, month, year, value;
        bool valid;
    };
    // A packed date counts seconds with months of 32 days (2764800) and years of 13 months
    // (35942400), so each part comes out by division: year 5, month 3, day 14 and 100 seconds.
    const uint32_t goodDate = 5u * 35942400u + 3u * 2764800u + 14u * 86400u + 100u;
    // From the fourth row on, each refused row changes one thing in a valid record. For the
    // separate year, 1 is too low and 51 too high; for kind 5, minor 32 passes and 33 does not.
    const Case cases[] = {
        {5, 32, 0, 0, 0, 0, 0, true},    // kind 5: the date is not looked at
        {5, 33, 0, 0, 0, 0, 0, false},
        {6, 1, goodDate, 14, 3, 5, 1, false},
        {7, 1, goodDate, 14, 3, 5, 1, true},
        {27, 1, goodDate, 14, 3, 5, 1, true},
        {7, 1, 0, 14, 3, 5, 1, false},   // day 0 in the packed date
        {7, 1, goodDate, 0, 3, 5, 1, false},
        {7, 1, goodDate, 14, 13, 5, 1, false},
        {7, 1, goodDate, 14, 3, 1, 1, false},
        {7, 1, goodDate, 14, 3, 51, 1, false},
        {7, 1, goodDate, 14, 3, 5, 0, false},
    };
    for (const Case& c : cases) {
        CKTMonInfo i;
        i.MonitorKind = c.kind;
        i.VersionMinor = c.minor;
        // The member is signed; the cast keeps the 32 bits, which the decoder reads as unsigned.
        i.PackedDate = int32_t(c.packed);
        i.InfoDay = c.day;
        i.InfoMonth = c.month;
        i.InfoYear = c.year;
        i.InfoValue = c.value;
        EXPECT_EQ(i.IsValid(), c.valid) << c.kind << " " << c.minor << " " << c.day;
    }
}

TEST(MonInfo, PackedDate)
{
    CKTMonInfo i;
    int s, d, m, y;
    i.PackedDate = 0;
    EXPECT_FALSE(i.DecodePackedDate(s, d, m, y));
    // One second before year 2: this splits into year 1, month 12, day 31 and 86399 seconds.
    // Month, day and time are in range, so the year is what fails.
    i.PackedDate = int32_t(2u * 35942400u - 1);
    EXPECT_FALSE(i.DecodePackedDate(s, d, m, y));
    // The highest month and day still accepted; 3661 seconds are 01:01:01.
    i.PackedDate = int32_t(7u * 35942400u + 12u * 2764800u + 31u * 86400u + 3661u);
    ASSERT_TRUE(i.DecodePackedDate(s, d, m, y));
    EXPECT_EQ(s, 3661);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(y, 7);
    // Read as unsigned: the top bit is part of the year.
    i.PackedDate = int32_t(0x80000000u + 86400u);
    EXPECT_FALSE(i.DecodePackedDate(s, d, m, y));
    // 2147570048 / 35942400 gives 59, a year out of range. The parts are filled in even when the
    // result is false, so a caller must look at the result first.
    EXPECT_EQ(y, int(0x80015180u / 35942400u));
}

TEST(MonInfo, Texts)
{
    struct Case {
        int major, minor, rev;
        const char* version;
        const char* model;
    };
    const Case cases[] = {
        {0x34, 12, 0x85, "v4.12 r5", "QB-NAV-M- QZ"},
        {0xA0, 0, 0x40, "v0.0 r0", "?\?-HB QZ"},
        {0xC2, 3, 0x01, "v2.3 r1", "QF-HD QZ"},
        {0x00, 1, 0xC0, "v0.1 r0", "QA-HB QZ"},
        {0xE0, 1, 0, "v0.1 r0", "?\?-HD QZ"},
    };
    for (const Case& c : cases) {
        CKTMonInfo i;
        i.VersionMajor = c.major;
        i.VersionMinor = c.minor;
        i.Revision = c.rev;
        EXPECT_EQ(i.GetVersionText(), c.version);
        EXPECT_EQ(i.GetModelText(), c.model);
        EXPECT_EQ(i.GetDescription(), AnsiString("KESTRA ") + c.version + " " + c.model);
    }
}

TEST(MonState, Validity)
{
    // Sets just the fields that the limits apply to; the others keep their defaults.
    auto make = [](int32_t lat, int32_t lon, int32_t v1, int32_t v5, int32_t v6) {
        CKTMonState s;
        s.Lat = lat;
        s.Lon = lon;
        s.StateValue1 = v1;
        s.StateValue5 = v5;
        s.StateValue6 = v6;
        return s;
    };
    EXPECT_TRUE(make(-123456789, -200000000, 50, 1, 0).IsValid());
    // The upper limits themselves are valid: 306000000 thousandths of an arc-second are 85 degrees
    // and 648000000 are 180. The lines below go one step beyond a single limit, with the other
    // fields in range.
    EXPECT_TRUE(make(306000000, 648000000, 190, 32, 8).IsValid());
    EXPECT_FALSE(make(306000001, 0, 100, 1, 0).IsValid());
    EXPECT_FALSE(make(0, 648000001, 100, 1, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 49, 1, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 191, 1, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 100, 0, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 100, 33, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 100, -1, 0).IsValid());
    EXPECT_FALSE(make(0, 0, 100, 1, 9).IsValid());
    EXPECT_FALSE(make(0, 0, 100, 1, -1).IsValid());
}

namespace {

// A table record: tag (with its NUL), count, then the raw records.
CMemoryStream TableRecord(const char* tag, uint32_t count, const std::vector<uint8_t>& records)
{
    CMemoryStream ms;
    ms.WriteStr(tag);
    // The count is written as given and not compared with the records, which lets a test claim
    // more records than follow.
    ms.WriteDWord(count);
    ms.Write(records.data(), records.size());
    return ms;
}

std::vector<uint8_t> Words(std::initializer_list<int32_t> w)
{
    std::vector<uint8_t> b(w.size() * 4);
    // Copies the words in the machine's own byte order.
    std::memcpy(b.data(), std::data(w), b.size());
    return b;
}

} // namespace

TEST(MonTables, OlderStateAndIdentityForms)
{
    CGBDMonStates states(nullptr);
    // The older state has 8 words where the present one has 10. StateValue3 and StateValue4 are
    // the ones it lacks, so words 7 and 8 must land in StateValue5 and StateValue6.
    CMemoryStream s = TableRecord("DGMS", 1, Words({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(states.Read(s));
    ASSERT_EQ(states.GetCount(), 1);
    const CKTMonState& st = *states[0];
    EXPECT_EQ(st.Seconds, 1);
    EXPECT_EQ(st.StateValue2, 6);
    EXPECT_EQ(st.StateValue3, 0);
    EXPECT_EQ(st.StateValue4, 0);
    EXPECT_EQ(st.StateValue5, 7);
    EXPECT_EQ(st.StateValue6, 8);

    CGBDMonInfos infos(nullptr);
    // 12 words instead of 15: the later words move to their present members, and InfoValue and
    // InfoDigit3, which this form lacks, must read 0.
    CMemoryStream i = TableRecord("DGMI", 1, Words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ASSERT_TRUE(infos.Read(i));
    ASSERT_EQ(infos.GetCount(), 1);
    const CKTMonInfo& in = *infos[0];
    EXPECT_EQ(in.InfoValue, 0);
    EXPECT_EQ(in.InfoYear, 10);
    EXPECT_EQ(in.InfoDigit1, 11);
    EXPECT_EQ(in.InfoDigit2, 12);
    EXPECT_EQ(in.InfoDigit3, 0);
}

TEST(MonTables, OlderConfigurationForms)
{
    // "DGCF": a byte and 23 int32 numbered 1..23.
    std::vector<uint8_t> r93(93);
    r93[0] = 1;
    for (int k = 0; k < 23; ++k) {
        const int32_t v = k + 1;
        // memcpy because the int32 start at odd offsets (1, 5, 9, ...) after the leading byte.
        // Numbering them in order shows below where each one was moved.
        std::memcpy(r93.data() + 1 + 4 * k, &v, 4);
    }
    CGBDCfgs a(nullptr);
    CMemoryStream s93 = TableRecord("DGCF", 1, r93);
    ASSERT_TRUE(a.Read(s93));
    ASSERT_EQ(a.GetCount(), 1);
    const GBDCFG& c = *a[0];
    EXPECT_EQ(c.FineMode, 1);
    // Members that this form lacks read 0: offsets 1, 57, 61, 89 and from 109 on lie between or
    // after the moved groups.
    EXPECT_EQ(CfgValue(c, 1), 0);
    EXPECT_EQ(CfgValue(c, 5), 1);    // int32 at 1
    EXPECT_EQ(CfgValue(c, 9), 2);    // 5..49 -> 9..53
    EXPECT_EQ(CfgValue(c, 53), 13);
    EXPECT_EQ(CfgValue(c, 57), 0);
    EXPECT_EQ(CfgValue(c, 65), 14);  // 53..73 -> 65..85
    EXPECT_EQ(CfgValue(c, 85), 19);
    EXPECT_EQ(CfgValue(c, 89), 0);
    EXPECT_EQ(CfgValue(c, 93), 20);  // 77..89 -> 93..105
    EXPECT_EQ(CfgValue(c, 105), 23);
    EXPECT_EQ(CfgValue(c, 109), 0);

    // "DCF3": a byte and 33 int32.
    std::vector<uint8_t> r133(133);
    for (int k = 0; k < 33; ++k) {
        const int32_t v = 100 + k;
        std::memcpy(r133.data() + 1 + 4 * k, &v, 4);
    }
    CGBDCfgs b(nullptr);
    CMemoryStream s133 = TableRecord("DCF3", 1, r133);
    ASSERT_TRUE(b.Read(s133));
    const GBDCFG& d = *b[0];
    // Up to offset 57 nothing moves. One int32 was inserted at 61, so the later ones shift by 4:
    // the value 115, stored at 61, is found at 65.
    EXPECT_EQ(CfgValue(d, 1), 100);
    EXPECT_EQ(CfgValue(d, 57), 114);
    EXPECT_EQ(CfgValue(d, 61), 0);
    EXPECT_EQ(CfgValue(d, 65), 115);  // 61..129 -> 65..133
    EXPECT_EQ(CfgValue(d, 133), 132);
    EXPECT_EQ(CfgValue(d, 137), 0);
}

TEST(MonTables, CountsBeyondTheStreamFail)
{
    // Every table refuses a count that the bytes left cannot hold.
    struct Case {
        const char* tag;
        int size;
    };
    for (const Case& c : {Case{"CF31", 141}, Case{"DMS3", 40}, Case{"DCMI20", 60}, Case{"DGMS", 32}}) {
        CGISProgress sink;
        CGBDCfgs cfgs(nullptr);
        CGBDMonStates states(nullptr);
        CGBDMonInfos infos(nullptr);
        // The count is chosen so that a size computed in 32 bits wraps: 0x40000000 * 40 is 10 *
        // 2^32, which leaves 0 and would seem to fit. The stream really holds two records.
        CMemoryStream ms = TableRecord(c.tag, 0x40000000u, std::vector<uint8_t>(size_t(c.size) * 2));
        bool ok;
        int count;
        // The tag's letters choose the table: "CF31" starts with C, "DCMI20" has C second, and the
        // two state tags have neither.
        if (c.tag[0] == 'C') {
            cfgs.Progress = &sink;
            ok = cfgs.Read(ms);
            count = cfgs.GetCount();
        } else if (c.tag[1] == 'C') {
            infos.Progress = &sink;
            ok = infos.Read(ms);
            count = infos.GetCount();
        } else {
            states.Progress = &sink;
            ok = states.Read(ms);
            count = states.GetCount();
        }
        EXPECT_FALSE(ok) << c.tag;
        EXPECT_EQ(count, 0) << c.tag;
        // A refused count leaves the position at the end of the stream, unlike an unknown tag,
        // which leaves it where it was.
        EXPECT_EQ(ms.ReadPos, int32_t(ms.GetSize())) << c.tag;
        EXPECT_EQ(sink.Status, GISSTATUS_ERROR) << c.tag;
        EXPECT_EQ(sink.ErrorText, "Tamaño de bloque inválido.") << c.tag;
    }
}

TEST(MonTables, RoundTripAndOtherTags)
{
    CGBDMonInfos infos(nullptr);
    for (int k = 0; k < 3; ++k) {
        CKTMonInfo i;
        i.MonitorKind = 5;
        i.Revision = k;
        infos.Add(&i);
    }
    CMemoryStream ms;
    ASSERT_TRUE(infos.Write(ms));
    // The tag takes 7 bytes with its closing NUL, the count 4 and each identity 60: 191 in all.
    EXPECT_EQ(ms.GetSize(), 7u + 4 + 3 * 60);
    EXPECT_EQ(std::memcmp(ms.GetData(), "DCMI20", 7), 0);
    CGBDMonInfos back(nullptr);
    ASSERT_TRUE(back.Read(ms));
    ASSERT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back[2]->Revision, 2);

    CGBDCfgs cfgs(nullptr);
    GBDCFG c{};
    // Offset 137 is the last int32, bytes 137 to 140 of 141, so a record cut short in writing or
    // reading would lose it.
    SetCfgValue(c, 137, 77);
    cfgs.Add(&c);
    CMemoryStream mc;
    ASSERT_TRUE(cfgs.Write(mc));
    EXPECT_EQ(mc.GetSize(), 5u + 4 + 141);
    CGBDCfgs cback(nullptr);
    ASSERT_TRUE(cback.Read(mc));
    EXPECT_EQ(CfgValue(*cback[0], 137), 77);

    CMemoryStream other;
    other.WriteStr("DMS4");
    other.WriteDWord(0);
    CGBDMonStates states(nullptr);
    // None of the three tables knows this tag. The position must stay at 0 after the refusal,
    // because the two reads below try the same stream again.
    EXPECT_FALSE(states.Read(other));
    EXPECT_EQ(other.ReadPos, 0);
    EXPECT_FALSE(cback.Read(other));
    EXPECT_FALSE(back.Read(other));
}

TEST(MonTables, InsertAndCount)
{
    CGBDMonStates t(nullptr);
    for (int k = 0; k < 250; ++k) {
        CKTMonState s;
        s.StateValue1 = k;
        ASSERT_NE(t.Add(&s), nullptr);
    }
    CKTMonState mid;
    mid.StateValue1 = -1;
    // The record goes in front of the old index 100, and those from there on move up by one.
    t.Insert(100, &mid);
    EXPECT_EQ(t.GetCount(), 251);
    EXPECT_EQ(t[99]->StateValue1, 99);
    EXPECT_EQ(t[100]->StateValue1, -1);
    EXPECT_EQ(t[101]->StateValue1, 100);
    // An index past the end appends: with 251 records the new one gets index 251, not 1000, and
    // starts at 0.
    CKTMonState* beyond = t.InsertNew(1000);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(t[251], beyond);
    EXPECT_EQ(beyond->StateValue1, 0);
    ASSERT_TRUE(t.SetCount(10));
    EXPECT_EQ(t.GetCount(), 10);
    // Reading past the count gives a null pointer, which the comparisons in the other tests rely
    // on to report missing records.
    EXPECT_EQ(t[10], nullptr);
    CGBDMonStates copy(nullptr);
    copy.Copy(t);
    ASSERT_EQ(copy.GetCount(), 10);
    // The copy owns separate records with equal contents, so changing one table leaves the other
    // as it is.
    EXPECT_NE(copy[3], t[3]);
    EXPECT_EQ(copy[3]->StateValue1, 3);
}
