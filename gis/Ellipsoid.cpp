/*
 * Builds the default list of reference ellipsoids and turns a single ellipsoid into a line of text
 * and back. The list constructor copies a static table, inverting each 1/f into f, then appends
 * empty user slots, with one counter running through both so that code and position agree. SetText
 * reverses GetText: it finds the quotes, scans the numbers, and only then stores everything
 * through Set.
 */
#include "gis/Ellipsoid.h"

#include "gis/NumText.h"
#include "platform/vcl/CLocale.h"

namespace {

struct NamedEllipsoid {
    const char* shortName;
    const char* longName;
    double a;
    double rf;  // 1/f
};

// Row order matters: a row's index becomes the ellipsoid's code, so a row inserted in the middle
// would shift the codes of all rows after it and of the user slots.
const NamedEllipsoid kTable[] = {
    {"MERIT", "MERIT 1983", 6378137.0, 298.257},
    {"SGS85", "Soviet Geodetic System 85", 6378136.0, 298.257},
    {"GRS80", "GRS 1980(IUGG, 1980)", 6378137.0, 298.257222101},
    {"IAU76", "IAU 1976", 6378140.0, 298.257},
    {"airy", "Airy 1830", 6377563.396, 299.324964599},
    {"APL4.9", "Appl. Physics. 1965", 6378137.0, 298.25},
    {"NWL9D", "Naval Weapons Lab., 1965", 6378145.0, 298.25},
    {"mod_airy", "Modified Airy", 6377340.189, 299.324964599},
    {"andrae", "Andrae 1876 (Den., Iclnd.)", 6377104.43, 300.0},
    {"aust_SA", "Australian Natl & S. Amer. 1969", 6378160.0, 298.25},
    {"GRS67", "GRS 67(IUGG 1967)", 6378160.0, 298.247167427},
    {"bessel", "Bessel 1841", 6377397.155, 299.1528128},
    {"bess_nam", "Bessel 1841 (Namibia)", 6377483.865, 299.1528128},
    {"clrk66", "Clarke 1866", 6378206.4, 294.9786982},
    {"clrk80", "Clarke 1880 mod.", 6378249.145, 293.4663},
    {"CPM", "Comm. des Poids et Mesures 1799", 6375738.7, 334.29},
    {"delmbr", "Delambre 1810 (Belgium)", 6376428.0, 311.5},
    {"engelis", "Engelis 1985", 6378136.05, 298.2566},
    {"evrst30", "Everest 1830", 6377276.345, 300.8017},
    {"evrst48", "Everest 1948", 6377304.063, 300.8017},
    {"evrst56", "Everest 1956", 6377301.243, 300.8017},
    {"evrst69", "Everest 1969", 6377295.664, 300.8017},
    {"evrstSS", "Everest (Sabah & Sarawak)", 6377298.556, 300.8017},
    {"fschr60", "Fischer (Mercury Datum) 1960", 6378166.0, 298.3},
    {"fschr60m", "Modified Fischer 1960", 6378155.0, 298.3},
    {"fschr68", "Fischer 1968", 6378150.0, 298.3},
    {"helmert", "Helmert 1906", 6378200.0, 298.3},
    {"hough", "Hough", 6378270.0, 297.0},
    {"intl", "International 1909 (Hayford)", 6378388.0, 297.0},
    {"krass", "Krassovsky, 1942", 6378245.0, 298.3},
    {"kaula", "Kaula 1961", 6378163.0, 298.24},
    {"lerch", "Lerch 1979", 6378139.0, 298.257},
    {"mprts", "Maupertius 1738", 6397300.0, 191.0},
    {"WGS60", "WGS 60", 6378165.0, 298.3},
    {"WGS66", "WGS 66", 6378145.0, 298.25},
    {"WGS72", "WGS 72", 6378135.0, 298.26},
    {"WGS84", "WGS 84", 6378137.0, 298.257223563},
};
constexpr int kNamed = sizeof kTable / sizeof kTable[0];
constexpr int kUserSlots = 8;

// 1-based position of the next double quote at or after from; 0 when none.
int NextQuote(const AnsiString& s, int from)
{
    for (int i = from; i <= s.Length(); ++i)
        if (s[i] == '"') return i;
    return 0;
}

} // namespace

CEllipsoid::CEllipsoid(int code, const char* shortName, double a, double f, const char* longName)
{
    Set(code, shortName, a, f, longName);
}

void CEllipsoid::Set(int code, const char* shortName, double a, double f, const char* longName)
{
    Code = code;
    ShortName = AnsiString(shortName);
    Axis = a;
    Flattening = f;
    LongName = AnsiString(longName);
}

void CEllipsoid::Set(int code, const AnsiString& shortName, double a, double f, const AnsiString& longName)
{
    Code = code;
    ShortName = shortName;
    Axis = a;
    Flattening = f;
    LongName = longName;
}

AnsiString CEllipsoid::GetText() const
{
    // The axis gets six decimals and f twelve in exponent form: the WGS84 row gives
    // 36,6378137.000000,3.352810664747e-03 and then the two quoted names.
    return AnsiString(FormatC("%d,%lf,%.12le,\"%s\",\"%s\"", Code, Axis, Flattening,
                              ShortName.c_str(), LongName.c_str()));
}

bool CEllipsoid::SetText(const AnsiString& text)
{
    // A missing quote yields 0, which the later searches pass on, so the single test of q4 covers
    // all four.
    const int q1 = NextQuote(text, 1);
    const int q2 = q1 ? NextQuote(text, q1 + 1) : 0;
    const int q3 = q2 ? NextQuote(text, q2 + 1) : 0;
    const int q4 = q3 ? NextQuote(text, q3 + 1) : 0;
    if (!q4) return false;

    int code = 0;
    double a = 0.0, f = 0.0;
    // The numbers go into locals first, so a failed scan cannot leave the object half changed.
    CNumScan scan(text.c_str());
    scan.Int(code);
    scan.Lit(',');
    scan.Real(a);
    scan.Lit(',');
    scan.Real(f);
    if (!scan.Ok()) return false;

    // The quotes themselves are left out: with quotes at 5 and 11 the name starts at 6 and is 5
    // characters long. Two adjacent quotes give an empty name.
    Set(code, text.SubString(q1 + 1, q2 - q1 - 1), a, f, text.SubString(q3 + 1, q4 - q3 - 1));
    return true;
}

CEllipsoidArray::CEllipsoidArray()
{
    int code = 0;
    for (; code < kNamed; ++code)
        Add(new CEllipsoid(code, kTable[code].shortName, kTable[code].a, 1.0 / kTable[code].rf,
                           kTable[code].longName));
    // The counter goes on from the 37 table rows, so the user slots get codes 37 to 44. Their axis
    // and flattening start at 0.
    for (int u = 1; u <= kUserSlots; ++u, ++code)
        Add(new CEllipsoid(code, FormatC("UsrDef%d", u).c_str(), 0.0, 0.0, FormatC("User %d", u).c_str()));
}

CEllipsoid* CEllipsoidArray::FindByName(const AnsiString& shortName) const
{
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CEllipsoid* e = GetAt(i);
        // A null entry is passed over; with duplicate names the lowest position wins.
        if (e && e->ShortName == shortName) return e;
    }
    return nullptr;
}
