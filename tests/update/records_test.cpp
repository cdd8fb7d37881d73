// Release records: keys, the text record read and written, dates,
// comments, version sorts and the list's text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/FirmwareDB.h"
#include "update/HTTPQRY.h"

namespace {

CFirmWareDBReg Rec(uint32_t id, uint32_t ver, uint32_t sub, uint32_t rev, const char* file = "f.exe")
{
    CFirmWareDBReg r;
    r.Id = id;
    r.BldModel = 1;
    r.Ver = ver;
    r.SubVer = sub;
    r.Rev = rev;
    r.FileName = file;
    r.State = "01";
    // Built last, because MakeKey reads Id, BldModel, Ver, SubVer and Rev.
    r.Key = r.MakeKey();
    return r;
}

// Flattens the order of a list into one text, so that a single comparison checks every position:
// 4.13r0 before 4.12r1 gives "4.13r0 4.12r1 " with a blank at the end.
std::string Versions(const CFirmWareDBRegArray& a)
{
    std::string s;
    for (int i = 0; i < a.Count(); ++i)
        s += std::to_string(a[size_t(i)]->Ver) + "." + std::to_string(a[size_t(i)]->SubVer) + "r" +
             std::to_string(a[size_t(i)]->Rev) + " ";
    return s;
}

TEST(Records, KeysAndTexts)
{
    // 514 is 0202 in hexadecimal and 12 is 0C, so the key reads 0, 0202, 000001, 04, 0C, 01, 0.
    // The line key has zeros in the three version places.
    CFirmWareDBReg r = Rec(514, 4, 12, 1);
    EXPECT_EQ(r.MakeKey(), AnsiString("00202000001040C010"));
    EXPECT_EQ(r.MakeLineKey(), AnsiString("002020000010000000"));
    EXPECT_EQ(r.IdText() + r.BldModelText() + r.VerText() + r.SubVerText() + r.RevText(),
              AnsiString("020200000104" "0C01"));
    // The packed date is day + month * 32 + year * 416, here 3 + 160 + 835328 = 835491. The time
    // is the second of the day, 36000 + 1200 + 30 = 37230.
    r.Date = 3 + 5 * 32 + 2008 * 416;
    r.Time = 37230;
    EXPECT_EQ(r.DateText(), AnsiString("2008-5-3 10:20:30"));
}

TEST(Records, ParseTable)
{
    // Both date spellings, year first with dashes and day first with slashes, must give 835491. An
    // unreadable date does not fail the record: day 1, month 1 and year 0 stay, hence 1 + 32 with
    // time 0.
    struct Case {
        const char* text;
        bool ok;
        const char* comment;
        uint32_t date, time;
    } cases[] = {
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{hello}{2008-5-3 10:20:30}}", true, "hello", 835491, 37230},
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{hello}{3/5/2008 10:20:30}}", true, "hello", 835491, 37230},
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{a{b}c}{2008-5-3 10:20:30}}", true, "a{b}c", 835491, 37230},
        // Numbers beyond an int do not overflow: the reading stops there.
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{x}{99999999999-5-3 1:2:3}}", true, "x", 1 + 1 * 32, 0},
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{x}{nonsense}}", true, "x", 1 + 32, 0},
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{hello}}", false, "", 0, 0},  // nine fields
        {"{{K}{1}{202}{4}{C}{1}{01}{F.exe}{he{llo}{2008-5-3 1:2:3}}", false, "", 0, 0},  // unbalanced comment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CFirmWareDBReg r;
        // Marks set before the parse: a refused record must leave Key alone, and FileSize is not
        // among the ten fields, so it keeps 77 either way.
        r.Key = "old";
        r.FileSize = 77;
        std::string buf = c.text;
        char* cursor = buf.data();
        // In the last case the group opened by the comment closes only at the record's outer brace
        // and takes the date with it, so nine fields are found instead of ten.
        ASSERT_EQ(r.Parse(cursor, buf.data() + buf.size()), c.ok);
        EXPECT_EQ(r.FileSize, 77);
        if (!c.ok) {
            EXPECT_EQ(r.Key, AnsiString("old"));
            continue;
        }
        EXPECT_EQ(r.Key, AnsiString("K"));
        EXPECT_EQ(r.BldModel, 1u);
        EXPECT_EQ(r.Id, 514u);
        EXPECT_EQ(r.Ver, 4u);
        EXPECT_EQ(r.SubVer, 12u);
        EXPECT_EQ(r.Rev, 1u);
        EXPECT_EQ(r.State, AnsiString("01"));
        EXPECT_EQ(r.FileName, AnsiString("F.exe"));
        EXPECT_EQ(r.Comment, AnsiString(c.comment));
        EXPECT_EQ(r.Date, c.date);
        EXPECT_EQ(r.Time, c.time);
    }
    // Nine fields: the cursor ends on the outer closing brace.
    std::string nine = "{{K}{1}{202}{4}{C}{1}{01}{F.exe}{hello}} tail";
    char* cursor = nine.data();
    CFirmWareDBReg r;
    EXPECT_FALSE(r.Parse(cursor, nine.data() + nine.size()));
    // A caller with several records can go on from here, since the next Parse skips ahead to an
    // opening brace by itself.
    EXPECT_EQ(*cursor, '}');
}

TEST(Records, CommentsTravelSafely)
{
    std::string longText;
    for (int i = 0; i < 200; ++i) longText += "Mejoras en la lectura de registros. ";
    struct Case {
        std::string text;
        bool hex;
    } cases[] = {
        {"corto", false},
        {"{", true},             // a brace always travels packed
        {"a}b", true},
        {longText, true},        // compresses well
        {"", false},
        {"\xF1" "and\xFA", false},
        // A comment that is itself a packed comment travels packed.
        {EncodeComment(AnsiString(longText)).str(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        AnsiString enc = EncodeComment(AnsiString(c.text));
        // Fields are delimited by braces, so none may be left after encoding, whether the text was
        // packed or not.
        EXPECT_EQ(enc.str().find_first_of("{}"), std::string::npos);
        EXPECT_EQ(enc != AnsiString(c.text), c.hex);
        EXPECT_EQ(DecodeComment(enc), AnsiString(c.text));
        // And through a whole record.
        CFirmWareDBReg r = Rec(514, 4, 13, 0);
        r.Comment = AnsiString(c.text);
        CFirmWareDBReg back;
        ASSERT_TRUE(back.SetValue(r.ToText(), 0));
        EXPECT_EQ(back.Comment, r.Comment);
    }
    // Not a container, odd length, lower case, a 2 GiB announcement: unchanged.
    for (const char* t : {"ABCDEF", "ABC", "477a3130", "477A3130FFFFFF7F789C0300000001"})
        EXPECT_EQ(DecodeComment(t), AnsiString(t));
}

TEST(Records, VersionSorts)
{
    CFirmWareDBRegArray a;
    a.AddCopy(Rec(514, 4, 12, 1));
    a.AddCopy(Rec(514, 4, 13, 0));
    a.AddCopy(Rec(514, 4, 9, 5));
    // SubVer is compared as a number, so 4.9 ranks below 4.12 although its text would sort above
    // it.
    a.Sort(true);
    EXPECT_EQ(Versions(a), "4.13r0 4.12r1 4.9r5 ");
    a.Sort(false);
    EXPECT_EQ(Versions(a), "4.9r5 4.12r1 4.13r0 ");

    // Product 7 counts revisions from 40 on as 40 lower; on a tie those
    // stand first in both directions.
    for (bool desc : {true, false}) {
        // Revision 45 counts as 5 here, so the two records tie. By the plain key 45 would come
        // last in ascending order.
        CFirmWareDBRegArray seven;
        seven.AddCopy(Rec(7, 1, 2, 5));
        seven.AddCopy(Rec(7, 1, 2, 45));
        seven.Sort(desc);
        EXPECT_EQ(seven[0]->Rev, 45u) << desc;
        EXPECT_EQ(seven[1]->Rev, 5u) << desc;
    }
    // Mixed products: the plain key only.
    CFirmWareDBRegArray mixed;
    // One record with another Id switches the rule off for the whole list, so 45 stays above 5.
    mixed.AddCopy(Rec(7, 1, 2, 5));
    mixed.AddCopy(Rec(8, 1, 2, 45));
    mixed.Sort(true);
    EXPECT_EQ(mixed[0]->Rev, 45u);

    CFirmWareDBRegArray empty;
    empty.Sort(true);
    EXPECT_EQ(empty.Count(), 0);

    CFirmWareDB db;
    db.AddGroup()->AddCopy(Rec(516, 1, 0, 0));
    db.AddGroup();
    db.AddGroup()->AddCopy(Rec(514, 1, 0, 0));
    db[2]->AddCopy(Rec(514, 2, 0, 0));
    // Groups are placed by the Id of their first record, lowest first even when descending is
    // asked for, and an empty group counts as 0. Inside the 514 group the flag does apply, so
    // version 2 leads.
    db.Sort(true);
    EXPECT_EQ(db[0]->Count(), 0);
    EXPECT_EQ(db[1]->GetAt(0)->Ver, 2u);
    EXPECT_EQ(db[2]->GetAt(0)->Id, 516u);
    CFirmWareDB copy;
    copy.Copy(db);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy[1]->Count(), 2);
}

TEST(Records, ListTextFormRoundTrip)
{
    CFirmWareDBRegArray a;
    a.AddCopy(Rec(514, 4, 12, 1, "telrn041201I.exe"));
    a.AddCopy(Rec(513, 1, 0, 2, "x.exe"));
    a[1]->Comment = "Notas {con llaves}";
    ASSERT_EQ(a.GetCount(), 3);
    // Index 0 holds the number of records and the records start at index 1, which is why two
    // records make three values.
    EXPECT_EQ(a.GetValue(0), AnsiString("2"));
    CFirmWareDBRegArray b;
    // The count at index 0 is accepted but adds nothing, so b grows only by the two records.
    for (int i = 0; i < a.GetCount(); ++i) EXPECT_TRUE(b.SetValue(a.GetValue(unsigned(i)), unsigned(i)));
    EXPECT_TRUE(b.SetValue("garbage", 3));  // dropped
    ASSERT_EQ(b.Count(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(b[size_t(i)]->ToText(), a[size_t(i)]->ToText());
    EXPECT_EQ(a.GetValue(9), AnsiString());
}

TEST(Scanners, FieldsAndGroups)
{
    std::string t = "{12}{ab{c}";
    char *f, *pos;
    // NextField ends at the first closing brace and takes an inner opening brace as text. pos is
    // where the next scan starts.
    ASSERT_TRUE(CHTTPQRY::NextField(t.data(), &f, &pos));
    EXPECT_STREQ(f, "12");
    ASSERT_TRUE(CHTTPQRY::NextField(pos, &f, &pos));
    EXPECT_STREQ(f, "ab{c");
    EXPECT_FALSE(CHTTPQRY::NextField(pos, &f, &pos));

    std::string g = "{x{y}}{z}";
    // NextGroup counts nested braces and ends at the matching one, which is what a comment with
    // braces needs.
    ASSERT_TRUE(CHTTPQRY::NextGroup(g.data(), &f, &pos));
    EXPECT_STREQ(f, "x{y}");
    ASSERT_TRUE(CHTTPQRY::NextGroup(pos, &f, &pos));
    EXPECT_STREQ(f, "z");

    std::string none = "no braces";
    EXPECT_FALSE(CHTTPQRY::NextField(none.data(), &f, &pos));
    EXPECT_EQ(none, "no braces");
    std::string open = "{a{b}";
    EXPECT_FALSE(CHTTPQRY::NextGroup(open.data(), &f, &pos));
    EXPECT_FALSE(CHTTPQRY::NextField(nullptr, &f, &pos));

    CHTTPQRY q;
    q.UploadFolder = "files";
    // A bare name goes into the upload folder with a slash in front; a name that already begins
    // with a slash is kept as a full path.
    EXPECT_EQ(q.UploadTargetPath("report.bin"), AnsiString("/files/report.bin"));
    EXPECT_EQ(q.UploadTargetPath("/x/report.bin"), AnsiString("/x/report.bin"));
    EXPECT_EQ(CHTTPQRY::FileNameOf("C:\\a\\b/c.exe"), AnsiString("c.exe"));
    EXPECT_EQ(CHTTPQRY::FileNameOf("/a/"), AnsiString());
    EXPECT_EQ(CHTTPQRY::DirectoryOf("/a/b.exe"), AnsiString("/a/"));
}

} // namespace
