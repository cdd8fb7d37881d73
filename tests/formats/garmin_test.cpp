// The GPS text reader: tracks, waypoints, dates and damaged lines.
#include <gtest/gtest.h>

#include <string>

#include "FormatsTestUtil.h"
#include "formats/Garmin.h"
#include "gis/GisUtil.h"

using namespace fmt_test;

namespace {

// Gives the day number the readers are compared with. A date that DayNumberOf refuses fails the
// test but does not stop it, as ASSERT cannot be used in a function that returns a value.
int32_t Day(int y, int m, int d)
{
    int32_t n = 0;
    EXPECT_TRUE(DayNumberOf(y, m, d, n));
    return n;
}

// Loads the lines (joined with CR LF) through a path with another extension.
bool LoadLines(CGarmin& g, const std::string& name, const std::string& text, bool append = false)
{
    // Each name gets its own folder. Only the .txt file is written there while LoadFile is asked
    // for .gpx, so a successful load also shows that the reader changes the extension.
    const std::string dir = ScratchDir("garmin_" + name);
    WriteFile(dir + "/" + name + ".txt", text);
    return g.LoadFile((dir + "/" + name + ".gpx").c_str(), append);
}

} // namespace

TEST(Garmin, ReadsATrackAfterItsThreeHeaderLines)
{
    CommaLocale comma;  // numbers are read the same whatever the locale
    CGarmin g;
    const std::string text =
        "Header\tx\r\n"
        "Track\tACTIVE LOG\r\n"
        "Trackpoint\tS34 11.000 W58 29.000\t01/01/2005 00:00:00\r\n"  // inside the skipped lines: lost
        "h2\r\n"
        "h3\r\n"
        "Trackpoint\tS34 12.000 W58 30.000\t15/03/2005 10:20:30\t25\t0\tx\ty\t7\r\n"
        "Trackpoint\ts34 12.5 w58 30.5\t32/01/2005 10:20:31\t0\t12\r\n"
        "trackpoint\tN34 13.000 E58 31.000\t31/04/05 10:20:32\t3\r\n"
        "Other\r\n";
    ASSERT_TRUE(LoadLines(g, "track", text));
    EXPECT_NE(std::string(g.Path.c_str()).find("track.txt"), std::string::npos);
    ASSERT_EQ(g.GetCount(), 1u);
    const DTrack* t = g[0];
    ASSERT_EQ(t->GetCount(), 3u);
    const TRACKPOINT* p = t->GetPoints();
    // West and south are negative and minutes are sixtieths of a degree: W58 30.000 is -(58 +
    // 30/60) = -58.5, and S34 12.000 is -34.2. x holds the longitude.
    EXPECT_DOUBLE_EQ(p[0].x, -58.5);
    EXPECT_DOUBLE_EQ(p[0].y, -34.2);
    // Two columns feed the altitude: 25 and 0 give 25 here, while 0 and 12 give -12 in the next
    // point.
    EXPECT_EQ(p[0].Altitude, 25);
    EXPECT_EQ(p[0].Speed, 7);
    // Seconds count from midnight: 10 * 3600 + 20 * 60 + 30 = 37230.
    EXPECT_EQ(p[0].Seconds, 37230u);
    EXPECT_EQ(p[0].Day, Day(2005, 3, 15));
    EXPECT_EQ(p[0].Index, 0);
    EXPECT_EQ(p[1].Altitude, -12);
    EXPECT_EQ(p[1].Day, Day(2000, 1, 1)) << "day 32 gives 1 January 2000";
    EXPECT_DOUBLE_EQ(p[2].x, 58 + 31.0 / 60);
    // A bad date does not drop the point, but the result depends on the fault: day 32 falls back
    // to a fixed date, while 31 April gives day number 0.
    EXPECT_EQ(p[2].Day, 0) << "31 April does not exist";
    EXPECT_EQ(t->Width, 1000);
    EXPECT_TRUE(t->Name.IsEmpty());
}

TEST(Garmin, TrackpointYearsFollowTheTwoDigitRule)
{
    CGarmin g;
    // These lines end in LF alone and leave the altitude empty, and the points are still read.
    ASSERT_TRUE(LoadLines(g, "years",
                          "Track\t\nh\nh\nh\n"
                          "Trackpoint\tS1 0 W1 0\t02/02/05 00:00:00\t\n"
                          "Trackpoint\tS1 0 W1 1\t02/02/85 00:00:00\t\n"
                          "Trackpoint\tS1 0 W1 2\t02/02/2005 00:00:00\t\n"));
    ASSERT_EQ(g[0]->GetCount(), 3u);
    EXPECT_EQ(g[0]->GetPoints()[0].Day, Day(2005, 2, 2));
    EXPECT_EQ(g[0]->GetPoints()[1].Day, Day(1985, 2, 2));
    EXPECT_EQ(g[0]->GetPoints()[2].Day, Day(2005, 2, 2));
}

TEST(Garmin, WaypointsWithBothAugustSpellingsAndAmPm)
{
    CGarmin g;
    const std::string text =
        "Waypoint\tMolino\t12-NOV-05 08:15:00 pm\t\tS34 12.000 W58 30.000\t0\t12\tmore\r\n"
        "Waypoint\tTranquera\t12-Ago-05 10:00:00\t\tS34 12.000 W58 30.000\t7\t0\r\n"
        "Waypoint\tPuesto\t12-aug-05 12:30:00 AM\t\tS34 12.000 W58 30.000\t7\t0\r\n"
        "Waypoint\tMal\t31-Apr-05 10:00:00\t\tS34 12.000 W58 30.000\t7\t0\r\n"
        "Waypoint\tSin fecha\tayer\t\tS34 12.000 W58 30.000\t7\t0\r\n"
        "Waypoint\tCorta\t12-NOV-05 08:15:00\t\tS34 12.000 W58 30.000\t7\r\n"
        "Waypoint\tSin lugar\t12-NOV-05 08:15:00\t\tcerca\t7\t0\r\n";
    ASSERT_TRUE(LoadLines(g, "wpt", text));
    EXPECT_EQ(g.GetCount(), 0u);
    // Seven lines give five waypoints: Corta lacks its last column and Sin lugar has no readable
    // position. An unreadable date alone does not drop a waypoint.
    ASSERT_EQ(g.Waypoints.GetCount(), 5u);
    const DWayPoint* w = g.Waypoints[0];
    EXPECT_STREQ(w->Name.c_str(), "Molino");
    // 08:15 pm is 20:15, so 20 * 3600 + 15 * 60 = 72900.
    EXPECT_EQ(w->Seconds, 72900u);
    EXPECT_EQ(w->Day, Day(2005, 11, 12));
    EXPECT_EQ(w->Altitude, -12);
    EXPECT_DOUBLE_EQ(w->x, -58.5);
    EXPECT_EQ(w->SourceIndex, -1);
    EXPECT_EQ(g.Waypoints[1]->Day, Day(2005, 8, 12));
    EXPECT_EQ(g.Waypoints[2]->Day, Day(2005, 8, 12)) << "Aug is August too";
    EXPECT_EQ(g.Waypoints[2]->Seconds, 1800u) << "12:30 am";
    // Unlike a trackpoint, a waypoint dated 31 April gets the fallback date and not day number 0.
    EXPECT_EQ(g.Waypoints[3]->Day, Day(2000, 1, 1));
    EXPECT_EQ(g.Waypoints[4]->Day, Day(2000, 1, 1));
    EXPECT_EQ(g.Waypoints[4]->Seconds, 0u);
}

TEST(Garmin, DateTable)
{
    struct Case {
        const char* text;
        int ok, day, month, year, hours;
    };
    // An unknown month name still parses and counts as January, while a leading letter or missing
    // seconds fails the whole text and gives 1/1/2000 at hour 0. Twelve is the special hour: 12 am
    // becomes 0 and 12 pm stays 12, while 1 pm becomes 13.
    const Case cases[] = {
        {"12-MAR-05 10:20:30", 1, 12, 3, 2005, 10}, {"12-mar-85 10:20:30", 1, 12, 3, 1985, 10},
        {"1-Ago-2005 1:2:3", 1, 1, 8, 2005, 1},     {"1-Aug-2005 1:2:3 pm", 1, 1, 8, 2005, 13},
        {"1-Xyz-05 12:00:00am", 1, 1, 1, 2005, 0},  {"1-Dec-05 12:00:00 pm", 1, 1, 12, 2005, 12},
        {"x1-Dec-05 1:2:3", 0, 1, 1, 2000, 0},      {"1-Dec-05 1:2", 0, 1, 1, 2000, 0},
        {"", 0, 1, 1, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // These start without values, so the parser has to fill them on failure too: the checks
        // below read the date and hour in every row.
        int d, m, y, h, mi, s;
        EXPECT_EQ(ParseGarminDate(c.text, d, m, y, h, mi, s), c.ok);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(h, c.hours);
    }
}

TEST(Garmin, EmptyTracksAndMissingFiles)
{
    CGarmin g;
    EXPECT_FALSE(LoadLines(g, "bad", "Track\t\nh\nh\nh\nTrackpoint\tnowhere\t01/01/2005 00:00:00\t\n"))
        << "a track without a readable point is dropped";
    EXPECT_EQ(g.GetCount(), 0u);
    EXPECT_FALSE(LoadLines(g, "short", "Track\t\nh\nh\nTrackpoint\tS1 0 W1 0\t01/01/2005 00:00:00\t\n"))
        << "a Track line with fewer than four lines after it";
    ASSERT_TRUE(LoadLines(g, "one", "Waypoint\ta\t\t\tS1 0 W1 0\t1\t0\n"));
    // The file holds nothing usable, so with append a true result does not mean that this file
    // gave anything.
    EXPECT_TRUE(LoadLines(g, "none", "nothing\n", true)) << "appending keeps what was read";
    EXPECT_EQ(g.Waypoints.GetCount(), 1u);
    // Without append, a failed load still empties the object: the waypoint kept so far is gone
    // afterwards.
    EXPECT_FALSE(g.LoadFile("/nonexistent/folder/file.gpx", false));
    EXPECT_EQ(g.Waypoints.GetCount(), 0u);
}
