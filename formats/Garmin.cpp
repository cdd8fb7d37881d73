/*
 * Turns lines of tab-separated text into waypoints and tracks. LoadFile reads the list of lines
 * and goes by the first word: a run of Waypoint lines is passed to ReadWaypoint, and a Track line
 * opens a track that the Trackpoint lines behind its header fill through ReadTrackpoint. Both
 * readers cut their line into fields in place and so need a writable copy. A line whose position
 * does not parse is dropped, while an unreadable date falls back on 1 January 2000. Field indexes
 * count from 0 after the line's kind.
 */
#include "formats/Garmin.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Strings.h"
#include "gis/GisUtil.h"
#include "gis/NumText.h"

namespace {

// The comparison covers the prefix's length and ignores case. Callers put the tab into the prefix,
// which keeps "Track" from matching a "Trackpoint" line.
bool StartsWith(const char* line, const char* prefix)
{
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

// The fields of a line after its kind: each field ends at the next tab (cut
// to NUL) or at the line end. tabs receives how many tabs the line had.
std::vector<char*> Fields(char* line, int& tabs)
{
    std::vector<char*> f;
    tabs = 0;
    char* p = std::strchr(line, '\t');
    while (p) {
        ++tabs;
        *p = 0;
        // The pointers lead into the caller's buffer and last as long as it does. Empty fields
        // stay in the list as empty strings, so later indexes keep their place.
        f.push_back(p + 1);
        p = std::strchr(p + 1, '\t');
    }
    return f;
}

// %d of a field, read only when its first character is at or above '0'.
int FieldInt(const std::vector<char*>& f, size_t i)
{
    // An empty field starts with NUL and a negative one with '-', both below '0', so they give 0,
    // as does a missing field.
    if (i >= f.size() || static_cast<unsigned char>(f[i][0]) < '0') return 0;
    int v = 0;
    CNumScan(f[i]).Int(v);
    return v;
}

// "%c%d %lf %c%d %lf": hemisphere, degrees, minutes for latitude then
// longitude, to x and y in degrees.
bool ParsePosition(const char* text, double& x, double& y)
{
    CNumScan s(text);
    char c1 = 0, c2 = 0;
    int d1 = 0, d2 = 0;
    double m1 = 0, m2 = 0;
    s.Char(c1);
    s.Int(d1);
    s.Real(m1);
    s.Blanks();
    s.Char(c2);
    s.Int(d2);
    s.Real(m2);
    if (!s.Ok()) return false;
    // "N45 30.5 W73 15.0" gives y = 45 + 30.5 / 60 = 45.5083 and x = -(73 + 15 / 60) = -73.25. The
    // sign applies to the whole sum so that the minutes count away from zero too. Letters other
    // than S and W count as north and east.
    x = (d2 + m2 / 60) * ((c2 == 'W' || c2 == 'w') ? -1 : 1);
    y = (d1 + m1 / 60) * ((c1 == 'S' || c1 == 's') ? -1 : 1);
    return true;
}

// Two-digit years: below 80 in the 2000s, otherwise in the 1900s.
int FullYear(int year)
{
    if (year < 80) year += 2000;
    if (year < 100) year += 1900;
    return year;
}

uint32_t TimeOfDay(int h, int m, int s)
{
    // Computed in 64 bits because the parsed numbers are not range-checked, then clamped to what
    // 32 bits hold. 13:05:09 gives 47109.
    const int64_t t = (int64_t(h) * 60 + m) * 60 + s;
    return t < 0 ? 0u : (t > UINT32_MAX ? UINT32_MAX : uint32_t(t));
}

int32_t Jan2000()
{
    int32_t d = 0;
    DayNumberOf(2000, 1, 1, d);
    return d;
}

AnsiString WithTxtExtension(const AnsiString& path)
{
    std::string p = path.c_str();
    const size_t slash = p.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "a.b/c" becomes "a.b/c.txt", while
    // "a/c.dat" becomes "a/c.txt".
    const size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
    p += ".txt";
    return AnsiString(p.c_str());
}

} // namespace

int ParseGarminDate(const char* text, int& day, int& month, int& year, int& hours, int& minutes, int& seconds)
{
    day = 1, month = 1, year = 2000, hours = 0, minutes = 0, seconds = 0;
    if (!text || *text < '0' || *text > '9') return 0;
    CNumScan s(text);
    int d = 0, y = 0, h = 0, mi = 0, se = 0;
    char name[4] = {0};
    s.Int(d);
    s.Lit('-');
    s.Word(name, 3);
    s.Lit('-');
    s.Int(y);
    s.Blanks();
    s.Int(h);
    s.Lit(':');
    s.Int(mi);
    s.Lit(':');
    s.Int(se);
    if (!s.Ok()) return 0;
    // August is written "Ago" by the receivers set to Spanish and "Aug" by
    // the others.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Ago", "Sep", "Oct", "Nov", "Dec"};
    // A month name that is not in the table leaves January, and the date still counts as parsed.
    int m = 1;
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(name, kMonths[i]) == 0) m = i + 1;
    if (strcasecmp(name, "Aug") == 0) m = 8;
    // The suffix is looked for in the last two characters of the text. 12 am becomes 0, 12 pm
    // stays 12 and 3 pm becomes 15.
    const size_t len = std::strlen(text);
    const char a = len >= 2 ? text[len - 2] : 0, b = len >= 2 ? text[len - 1] : 0;
    if ((a == 'a' || a == 'A') && (b == 'm' || b == 'M')) {
        if (h == 12) h = 0;
    } else if ((a == 'p' || a == 'P') && (b == 'm' || b == 'M') && h < 12) {
        h += 12;
    }
    day = d, month = m, year = FullYear(y), hours = h, minutes = mi, seconds = se;
    return 1;
}

CGarmin::CGarmin() : CGISTrackLayer(nullptr), Waypoints(nullptr) { RemoveAll(); }

void CGarmin::RemoveAll()
{
    Path = "";
    DTrackArray::RemoveAll();
    Waypoints.RemoveAll();
}

int CGarmin::ReadWaypoint(char* line)
{
    if (!line || !*line || !StartsWith(line, "Waypoint\t")) return 0;
    int tabs = 0;
    const std::vector<char*> f = Fields(line, tabs);
    // The kind, then fields 1 to 6: a tab after each of the first five.
    if (tabs < 6) return 0;
    int d, mo, y, h, mi, se;
    // The result is not checked: on failure the outputs hold the default date and the waypoint is
    // still kept.
    ParseGarminDate(f[1], d, mo, y, h, mi, se);
    const int alt5 = FieldInt(f, 4), alt6 = FieldInt(f, 5);
    double x = 0, yy = 0;
    // Parsed before Add, so a bad position leaves no half-filled waypoint in the layer.
    if (!ParsePosition(f[3], x, yy)) return 0;
    DWayPoint* w = Waypoints.Add();
    if (!w) return 0;
    w->SetName(f[0]);
    const uint32_t t = TimeOfDay(h, mi, se);
    // The first altitude field wins unless it is 0; then the second is taken with its sign
    // reversed, so 0 and 12 give -12.
    const double alt = alt5 != 0 ? alt5 : -double(alt6);
    int32_t day = 0;
    if (!DayNumberOf(y, mo, d, day)) day = Jan2000();
    // Each value is stored and announced only when it differs from what the new waypoint already
    // holds.
    if (w->x != x) w->x = x, w->NotifyGeometryChanged(w, 0);
    if (w->y != yy) w->y = yy, w->NotifyGeometryChanged(w, 0);
    if (w->Seconds != t) w->Seconds = t, w->NotifyGeometryChanged(w, 0);
    if (w->Altitude != alt) w->Altitude = alt, w->NotifyGeometryChanged(w, 0);
    if (w->Day != day) w->Day = day, w->NotifyGeometryChanged(w, 0);
    return 1;
}

int CGarmin::ReadTrackpoint(char* line, DTrack* track)
{
    if (!line || !*line || !track || !StartsWith(line, "Trackpoint\t")) return 0;
    int tabs = 0;
    const std::vector<char*> f = Fields(line, tabs);
    // The kind, then a tab after fields 1 and 2.
    if (tabs < 3) return 0;
    int d = 0, mo = 0, y = 0, h = 0, mi = 0, se = 0;
    if (f[1][0] >= '0' && f[1][0] <= '9') {
        CNumScan s(f[1]);
        s.Int(d), s.Lit('/'), s.Int(mo), s.Lit('/'), s.Int(y);
        s.Blanks();
        s.Int(h), s.Lit(':'), s.Int(mi), s.Lit(':'), s.Int(se);
        if (!s.Ok()) d = mo = y = h = mi = se = 0;
    }
    // A line with just three tabs has no fields 3 and 6; FieldInt gives 0 for them.
    const int alt3 = FieldInt(f, 2), alt4 = FieldInt(f, 3), speed = FieldInt(f, 6);
    double x = 0, yy = 0;
    if (!ParsePosition(f[0], x, yy)) return 0;
    TRACKPOINT* p = track->Add();
    if (!p) return 0;
    p->x = x;
    p->y = yy;
    p->Seconds = TimeOfDay(h, mi, se);
    // Also catches the zeros left by an unreadable time field.
    if (mo < 1 || mo > 12 || d < 1 || d > 31) d = 1, mo = 1, y = 2000;
    // The same two-digit year rule as the waypoints.
    int32_t day = 0;
    // A date such as 31 February passes the test above; if DayNumberOf refuses it, Day keeps the
    // value the point had from Add.
    if (DayNumberOf(FullYear(y), mo, d, day)) p->Day = day;
    p->Altitude = alt3 != 0 ? alt3 : -double(alt4);
    p->Speed = speed;
    return 1;
}

bool CGarmin::LoadFile(const AnsiString& path, bool append)
{
    // The old content goes before the file is read, so a failed load without append leaves the
    // reader empty.
    if (!append) RemoveAll();
    Path = WithTxtExtension(path);
    CStringList list;
    if (!list.LoadFromFile(Path)) return false;
    const int n = list.GetCount();
    auto lineAt = [&list](int i) {
        const AnsiString s = list.GetAt(i);
        // The extra character is the closing NUL, which the string functions of the readers rely
        // on.
        return std::vector<char>(s.c_str(), s.c_str() + s.Length() + 1);
    };
    auto startsWith = [&list](int i, const char* prefix) { return StartsWith(list.GetAt(i).c_str(), prefix); };
    int i = 0;
    while (i < n) {
        if (startsWith(i, "Waypoint\t")) {
            while (i < n && startsWith(i, "Waypoint\t")) {
                std::vector<char> l = lineAt(i);
                ReadWaypoint(l.data());
                ++i;
            }
        } else if (i + 4 < n && startsWith(i, "Track\t")) {
            DTrack* t = Add();
            // Skips the Track line and the three lines behind it; the test of i + 4 against n
            // keeps i inside the list. The Trackpoint lines must follow without a gap, since the
            // outer loop passes over one that comes after an interruption.
            i += 4;
            while (i < n && startsWith(i, "Trackpoint\t")) {
                if (t) {
                    std::vector<char> l = lineAt(i);
                    ReadTrackpoint(l.data(), t);
                }
                ++i;
            }
            // t was added last, so the last item is the one to remove when no point could be read.
            if (t && t->GetCount() == 0) RemoveAt(GetCount() - 1);
        } else {
            ++i;
        }
    }
    return GetCount() > 0 || Waypoints.GetCount() > 0;
}
