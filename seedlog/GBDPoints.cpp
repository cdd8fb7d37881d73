/*
 * Holds logged points in one growing block of packed records and derives extremes, statistics,
 * track thinning, hit tests and seeded area from them. Points arrive through Read, which
 * understands four record sizes, through AddTextLine, or one at a time through AddNew. Extremes
 * and statistics are computed on demand: GeometryDirty and StatsDirty mark them stale, and the
 * getters recompute before they answer. Read gathers both while the records pass through, to spare
 * a second pass. Whatever alters the points has to leave these flags set, or the old results are
 * served.
 */
#include "seedlog/GBDPoints.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/BlockCache.h"
#include "foundation/MemStream.h"
#include "seedlog/RecordTag.h"
#include "foundation/Memory.h"
#include "platform/vcl/CLocale.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace {

// StatsDirty 2: the counts and modes in Stats are those of the points (Read
// counted them while the records were in the cache, or the calibration
// changed after a full pass); only the calibration defaults and references
// are left to apply. Anything that changes the points sets 1.
constexpr uint8_t kStatsCounted = 2;

// The largest count whose block stays within kMemMaxRequest. Counts are held against it before
// they are multiplied by the record size for an allocation.
constexpr uint32_t kMaxPoints = uint32_t(kMemMaxRequest / sizeof(GBDPOINT));
constexpr double kBig = 1073741823.5;

} // namespace

int32_t SpeedTenths(float speed)
{
    const double v = double(speed) * 10.0;
    // Written as a negated range so that NaN, which fails every comparison, also gives -1. Values
    // just below 0 truncate to 0, and the upper bound leaves room for the ++r below.
    if (!(v > -0.5 && v < 2147483647.0)) return -1;
    // Rounded half away from zero, as lround (v - r is exact here).
    int32_t r = int32_t(v);
    // A speed of 1.25 gives v = 12.5, r = 12 and rest = 0.5, so the answer is 13.
    const double rest = v - double(r);
    if (rest >= 0.5) ++r;
    return r;
}

namespace {

// The window mode over the filled bins only: filled lists the bins above 0
// whose count is not 0, in ascending order. s(i), the sum of the bins
// i - w + 1 .. i + w, only rises at i = b - w (at least 1) for a filled bin b,
// so the lowest best i is one of those points; each is measured once with two
// running pointers.
uint32_t ModeOfFilledBins(const uint32_t* h, const uint32_t* filled, size_t count, uint32_t w)
{
    uint64_t best = 0, sum = 0;
    uint32_t result = 0;
    size_t lo = 0, hi = 0;
    uint32_t previous = 0;
    for (size_t k = 0; k < count; ++k) {
        // With w = 6, bins 1 to 7 all lead to i = 1, hence the test for a repeated i. For counts
        // of 3 in bin 50 and 2 in bin 55, i = 44 sums 3 and i = 49, whose window is 44 to 55, sums
        // 5 and wins.
        const uint32_t i = filled[k] > w ? filled[k] - w : 1;
        if (i == previous) continue;
        previous = i;
        // Signed, since the window may begin below 0: i = 1 and w = 6 give first = -4.
        const int64_t first = int64_t(i) - int64_t(w) + 1, last = int64_t(i) + int64_t(w);
        while (hi < count && int64_t(filled[hi]) <= last) sum += h[filled[hi++]];
        while (lo < hi && int64_t(filled[lo]) < first) sum -= h[filled[lo++]];
        // Strictly greater, so the lowest i wins a tie. With no filled bins the result stays 0.
        if (sum > best) {
            best = sum;
            result = i;
        }
    }
    return result;
}

} // namespace

uint32_t WindowMode(const uint32_t* h, uint32_t n, uint32_t w)
{
    std::vector<uint32_t> filled;
    // Starts at 1 because bin 0 must not enter the mode; n itself is outside the histogram.
    for (uint32_t b = 1; b < n; ++b)
        if (h[b]) filled.push_back(b);
    return ModeOfFilledBins(h, filled.data(), filled.size(), w);
}

// ---------------------------------------------------------------------------

void CGBDPoints::ResetMax(GBDPOINT& p)
{
    // The start values lie at the low end so that the first point folded in raises them. Kind is
    // not folded and stays as set here, and an empty set keeps all of these values as its maximum.
    std::memset(&p, 0, sizeof p);
    p.Kind = 1;
    p.Y = p.X = -kBig;
    p.Altitude = -2147483648.0f;
}

void CGBDPoints::ResetMin(GBDPOINT& p)
{
    std::memset(&p, 0, sizeof p);
    p.Kind = 3;
    p.PointType = 4;
    p.Y = p.X = kBig;
    p.Seconds = 86399;
    p.Day = 73000;
    p.Altitude = p.Speed = 2147483648.0f;
    p.SatFix = p.SatView = INT32_MAX;
    p.FixMode = 3;
    p.Dop1 = p.Dop2 = p.PDop = 1000.0f;
    p.GpsExtra = p.Extra1 = p.Extra2 = INT32_MAX;
    // Alarm starts with bits 0 to 30 set because foldMinMax ANDs into it; of these, the bits that
    // every point carries remain.
    p.Alarm = p.Extra3 = p.Seed = p.RPM = INT32_MAX;
}

void CGBDPoints::SetDefaultLimits()
{
    GBDPOINT& lo = LowerLimit;
    GBDPOINT& up = UpperLimit;
    std::memset(&lo, 0, sizeof lo);
    std::memset(&up, 0, sizeof up);
    lo.Kind = 1;
    up.Kind = 3;
    lo.PointType = 0;
    up.PointType = 4;
    lo.Y = lo.X = -365.0;
    up.Y = up.X = 365.0;
    up.Day = INT32_MAX;
    up.Seconds = 86401;
    lo.Altitude = -2147483648.0f;
    up.Altitude = 2147483648.0f;
    // MinSpeed and MaxDOP are copied as they stand now; a later change of either does not reach
    // the limits by itself.
    lo.Speed = MinSpeed;
    up.Speed = 2147483648.0f;
    lo.SatFix = lo.SatView = 3;
    up.SatFix = up.SatView = 12;
    lo.FixMode = 1;
    up.FixMode = 3;
    lo.Dop1 = lo.Dop2 = lo.PDop = 0.5f;
    up.Dop1 = up.Dop2 = up.PDop = MaxDOP;
    up.GpsExtra = INT32_MAX;
    up.Extra1 = up.Extra2 = 255;
    up.Extra3 = 255;
    // A mask rather than a bound: IsPointInLimits refuses a point with any alarm bit above the low
    // eight, while the lower limit's 0 demands no bit.
    up.Alarm = 255;
    up.Seed = 600;
    up.RPM = 10000;
}

CGBDPoints::CGBDPoints(CGISObject* parent)
    : CGISObject(parent, GISOBJ_GBDPOINTS), ScreenPoints(nullptr), TrackLayer(nullptr), WayPointLayer(nullptr)
{
    RemoveAll();
}

CGBDPoints::~CGBDPoints() { RemoveAll(); }

// Drops more than the points: the width, the rates, both layers, the limits and the source
// projection go back to their starting state too. SetCapacity(0) and SetCount(0) end up here, so
// emptying a set that way loses those settings as well.
void CGBDPoints::RemoveAll()
{
    // The block's size comes from m_nCapacity, so this must run before the counts are cleared.
    GiveBackBlock(m_pPoints, size_t(m_nCapacity) * sizeof(GBDPOINT));
    m_pPoints = nullptr;
    m_nCount = m_nCapacity = 0;
    ImplementWidth = 5000;
    SeedKgHaUsed = SeedRef = Fert1KgHaUsed = Fert1Ref = Fert2KgHaUsed = Fert2Ref = 0;
    SeededArea = 0.0;
    TrackLayer.RemoveAll();
    WayPointLayer.RemoveAll();
    ResetMax(MaxPoint);
    ResetMin(MinPoint);
    SetDefaultLimits();
    std::memset(&Stats, 0, sizeof Stats);
    // Computed on first use, so that even an empty set gets its defaults.
    StatsDirty = 1;
    CS2CS.GetSource()->SetType(PRJ_GEOGRAPHIC);
}

void CGBDPoints::Copy(const CGBDPoints& o, CGISObject* parent)
{
    if (&o == this) return;
    // Picked before the copying starts and stored after the base class has copied, so a copy
    // without a given parent stays where it was.
    CGISObject* keep = parent ? parent : Parent;
    RemoveAll();
    CGISObject::Copy(o);
    Parent = keep;
    CGPSBinDataCfg::Copy(o);
    // m_nCount is set only once the block exists and is filled. When no block can be had, the copy
    // carries the settings and layers but no points.
    if (o.m_nCount && SetCapacity(o.m_nCount)) {
        std::memcpy(m_pPoints, o.m_pPoints, size_t(o.m_nCount) * sizeof(GBDPOINT));
        m_nCount = o.m_nCount;
    }
    TrackLayer.Copy(o.TrackLayer);
    WayPointLayer.Copy(o.WayPointLayer);
    ScreenPoints.Copy(o.ScreenPoints);
    SeededArea = o.SeededArea;
    ImplementWidth = o.ImplementWidth;
    SeedKgHaUsed = o.SeedKgHaUsed;
    SeedRef = o.SeedRef;
    Fert1KgHaUsed = o.Fert1KgHaUsed;
    Fert1Ref = o.Fert1Ref;
    Fert2KgHaUsed = o.Fert2KgHaUsed;
    Fert2Ref = o.Fert2Ref;
    MaxPoint = o.MaxPoint;
    MinPoint = o.MinPoint;
    UpperLimit = o.UpperLimit;
    LowerLimit = o.LowerLimit;
    Stats = o.Stats;
    // Marks the copied extremes and statistics stale, so they are worked out from this object's
    // own points on first use.
    GeometryDirty = AttributesDirty = StatsDirty = 1;
}

bool CGBDPoints::SetCapacity(uint32_t n)
{
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n > kMaxPoints) return false;
    if (n < m_nCount && StatsDirty == kStatsCounted) StatsDirty = 1;
    // A new block may be one a point set gave back, its pages still there
    // (TakeBlock advises its blocks for large pages itself).
    GBDPOINT* p = static_cast<GBDPOINT*>(m_pPoints ? std::realloc(m_pPoints, size_t(n) * sizeof(GBDPOINT))
                                                   : TakeBlock(size_t(n) * sizeof(GBDPOINT)));
    // A failed realloc leaves the old block alive, and m_pPoints still refers to it, so the points
    // survive.
    if (!p) return false;
    if (m_pPoints) AdviseLargeBlock(p, size_t(n) * sizeof(GBDPOINT));
    m_pPoints = p;
    m_nCapacity = n;
    if (m_nCount > n) {
        m_nCount = n;
        GeometryDirty = 1;
    }
    return true;
}

bool CGBDPoints::Reserve(uint32_t n)
{
    if (n <= m_nCapacity) return true;
    // Grows by half so that adding points one by one seldom moves the block: needing 1001 points
    // with room for 1000 asks for 1501. The product is 64 bits wide to hold three times n, and a
    // request above kMaxPoints fails at the test against n.
    uint64_t grown = uint64_t(n) * 3 / 2;
    if (grown > kMaxPoints) grown = kMaxPoints;
    if (grown < n) return false;
    return SetCapacity(uint32_t(grown));
}

bool CGBDPoints::SetCount(uint32_t n)
{
    if (n == m_nCount) return true;
    // Extremes widened during a read no longer match a changed count.
    GeometryDirty = 1;
    if (StatsDirty == kStatsCounted) StatsDirty = 1;
    if (n == 0) {
        RemoveAll();
        return true;
    }
    if (n < m_nCount) {
        m_nCount = n;
        return SetCapacity(n);
    }
    if (!Reserve(n)) return false;
    // A reused or enlarged block may hold old bytes. The AddForm methods rely on the zeros for the
    // fields their input does not bring.
    std::memset(m_pPoints + m_nCount, 0, size_t(n - m_nCount) * sizeof(GBDPOINT));
    m_nCount = n;
    return true;
}

// Marks everything stale before the record is filled by the caller. The pointer holds only until
// the next growth, when realloc may move the block.
GBDPOINT* CGBDPoints::AddNew()
{
    GeometryDirty = AttributesDirty = StatsDirty = 1;
    if (m_nCount >= kMaxPoints || !SetCount(m_nCount + 1)) return nullptr;
    return m_pPoints + m_nCount - 1;
}

GBDPOINT* CGBDPoints::Add(const GBDPOINT* p)
{
    GBDPOINT* n = AddNew();
    if (n && p) *n = *p;
    return n;
}

// Bytes 4 to 79 of this form land four places further on, at record offsets 8 to 83. The type
// comes from the flag byte at 80, nonzero giving 1 and zero giving 2, and Seed and RPM follow: 4 +
// 76 + 1 + 4 + 4 = 89.
GBDPOINT* CGBDPoints::AddForm89(const uint8_t* r)
{
    GBDPOINT* n = AddNew();
    if (!n) return nullptr;
    uint8_t* d = reinterpret_cast<uint8_t*>(n);
    std::memcpy(&n->Kind, r, 4);
    std::memcpy(d + 8, r + 4, 76);
    n->PointType = r[80] ? 1 : 2;
    std::memcpy(&n->Seed, r + 81, 4);
    std::memcpy(&n->RPM, r + 85, 4);
    return n;
}

GBDPOINT* CGBDPoints::AddForm92(const uint8_t* r)
{
    GBDPOINT* n = AddNew();
    if (!n) return nullptr;
    // The first 84 bytes lie as in the record; only Seed and RPM need placing by field, which
    // makes 84 + 4 + 4 = 92.
    std::memcpy(n, r, 84);
    std::memcpy(&n->Seed, r + 84, 4);
    std::memcpy(&n->RPM, r + 88, 4);
    return n;
}

GBDPOINT* CGBDPoints::AddForm124(const uint8_t* r)
{
    GBDPOINT* n = AddNew();
    if (!n) return nullptr;
    std::memcpy(n, r, 108);
    // The 16 bytes after the first 108 belong from PrescId onward, which completes the 124.
    std::memcpy(&n->PrescId, r + 108, 16);
    return n;
}

// ---------------------------------------------------------------------------
// Text lines of a ".txt" point dump

namespace {

// Reads values the way the dump's scanf patterns take them: each number after
// optional blanks, literal characters exactly. Numbers never overflow:
// integers saturate and reals too large for a float become infinite.
float ToFloat(double v)
{
    // Converting a double beyond the float range is undefined in C++, so such values become
    // infinite by hand; NaN and infinities take the plain cast.
    if (std::isfinite(v) && std::fabs(v) > double(FLT_MAX)) return v > 0 ? INFINITY : -INFINITY;
    return float(v);
}

// Each call reads one item and returns the scanner, so a pattern is written as a chain. The first
// mismatch clears ok_, after which later calls change neither the position nor their outputs, and
// one test of ok() at the end covers the whole line.
class LineScanner {
public:
    explicit LineScanner(const char* p) : p_(p) {}
    bool ok() const { return ok_; }

    LineScanner& Int(int32_t& out)
    {
        long long v;
        if (Integer(v, 10)) out = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
        return *this;
    }
    // "%u": an optional sign, a negative value wraps as strtoul does.
    LineScanner& UInt(uint32_t& out)
    {
        long long v;
        // -1 gives 4294967295, 5000000000 is held at 4294967295, and anything below -4294967295
        // gives 1.
        if (Integer(v, 10)) out = v > (long long)UINT32_MAX ? UINT32_MAX : v < -(long long)UINT32_MAX ? 1u : uint32_t(v);
        return *this;
    }
    LineScanner& Hex(uint32_t& out)
    {
        if (!ok_) return *this;
        Blanks();
        if (*p_ == '-' || *p_ == '+') {  // keep to unsigned hexadecimal digits
            ok_ = false;
            return *this;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(p_, &end, 16);
        if (end == p_) {
            ok_ = false;
            return *this;
        }
        out = v > UINT32_MAX || errno == ERANGE ? UINT32_MAX : uint32_t(v);
        p_ = end;
        return *this;
    }
    LineScanner& Dbl(double& out)
    {
        if (!ok_) return *this;
        Blanks();
        char* end = nullptr;
        double v = StrToDoubleC(p_, &end);
        if (end == p_) {
            ok_ = false;
            return *this;
        }
        out = v;
        p_ = end;
        return *this;
    }
    LineScanner& Flt(float& out)
    {
        double v = 0;
        Dbl(v);
        if (ok_) out = ToFloat(v);
        return *this;
    }
    LineScanner& Lit(const char* text)
    {
        for (; ok_ && *text; ++text) {
            // A blank in the pattern matches any run of white space, also none. Every other
            // character must be there exactly, so the NUL at the end of the line is a mismatch and
            // is never stepped over.
            if (*text == ' ') {
                Blanks();
                continue;
            }
            if (*p_ != *text) ok_ = false;
            else ++p_;
        }
        return *this;
    }

private:
    void Blanks()
    {
        while (*p_ == ' ' || (*p_ >= '\t' && *p_ <= '\r')) ++p_;
    }
    bool Integer(long long& v, int base)
    {
        if (!ok_) return false;
        Blanks();
        char* end = nullptr;
        errno = 0;
        v = std::strtoll(p_, &end, base);
        if (end == p_) {
            ok_ = false;
            return false;
        }
        p_ = end;
        return true;
    }

    const char* p_;
    bool ok_ = true;
};

} // namespace

GBDPOINT* CGBDPoints::AddTextLine(const AnsiString& line)
{
    if (line.Length() < 44) return nullptr;
    GBDPOINT p;
    std::memset(&p, 0, sizeof p);
    // Values are scanned into locals: the record is packed.
    int32_t kind = 0, type = 0, hh = 0, mm = 0, ss = 0, dd = 0, mo = 0, yy = 0, satFix = 0, satView = 0, fixMode = 0;
    double x = 0, y = 0;
    float alt = 0, speed = 0, pdop = 0;
    uint32_t seed = 0, rpm = 0, extra1 = 0, extra2 = 0, alarm = 0, extra3 = 0;
    // "%d %d %lf,%lf,%f,%f,%d:%d:%d,%d/%d/%d,%d,%d,%d,%f,%u,%u,%u,0x%X,0x%X,0x%X"
    LineScanner a(line.c_str());
    a.Int(kind).Lit(" ").Int(type).Lit(" ").Dbl(x).Lit(",").Dbl(y).Lit(",").Flt(alt).Lit(",");
    a.Flt(speed).Lit(",").Int(hh).Lit(":").Int(mm).Lit(":").Int(ss).Lit(",").Int(dd).Lit("/").Int(mo).Lit("/");
    a.Int(yy).Lit(",").Int(satFix).Lit(",").Int(satView).Lit(",").Int(fixMode).Lit(",").Flt(pdop).Lit(",");
    a.UInt(seed).Lit(",").UInt(rpm).Lit(",").UInt(extra1).Lit(",0x").Hex(extra2).Lit(",0x").Hex(alarm);
    a.Lit(",0x").Hex(extra3);
    // Only a complete match counts; otherwise the line is scanned again from its start for the
    // short pattern. Text after the last value is not looked at in either case.
    if (a.ok()) {
        p.Kind = kind;
        p.PointType = type;
        p.X = x;
        p.Y = y;
        p.Altitude = alt;
        p.Speed = speed;
        p.SatFix = satFix;
        p.SatView = satView;
        p.FixMode = fixMode;
        p.PDop = pdop;
        p.Seed = seed;
        p.RPM = rpm;
        p.Extra1 = int32_t(extra1);
        p.Extra2 = int32_t(extra2);
        p.Alarm = alarm;
        p.Extra3 = extra3;
        // 01:02:03 gives 3600 + 120 + 3 = 3723. The sum is 64 bits wide because a saturated hour
        // times 3600 would overflow an int.
        p.Seconds = uint32_t(int64_t(hh) * 3600 + int64_t(mm) * 60 + ss);
        int32_t day = 0;
        // An impossible date throws where a line of the wrong form returns null. It does so before
        // Add, so the set is unchanged.
        if (!TryEncodeDayNumber(yy, mo, dd, day)) throw EConvertError("Fecha inv\341lida");
        p.Day = day;
        return Add(&p);
    }
    // "%lf,%lf,%lf,%lf,%d,%d"
    double a2 = 0, s2 = 0;
    int32_t seconds = 0, day = 0;
    LineScanner b(line.c_str());
    b.Dbl(x).Lit(",").Dbl(y).Lit(",").Dbl(a2).Lit(",").Dbl(s2).Lit(",").Int(seconds).Lit(",").Int(day);
    if (!b.ok()) return nullptr;
    // The short pattern brings position, altitude, speed and time only; the other fields, Kind and
    // PointType among them, keep their zeros.
    p.X = x;
    p.Y = y;
    p.Altitude = ToFloat(a2);
    p.Speed = ToFloat(s2);
    p.Seconds = uint32_t(seconds);
    p.Day = day;
    return Add(&p);
}

// ---------------------------------------------------------------------------
// Extremes and statistics

namespace {

bool instantBefore(int32_t d1, uint32_t s1, int32_t d2, uint32_t s2)
{
    return d1 < d2 || (d1 == d2 && s1 < s2);
}

} // namespace

// Raises the field into the maximum and lowers it into the minimum (the
// records are packed: fields are never bound to references).
#define FOLD(f)                  \
    do {                         \
        if (p.f > mx.f) mx.f = p.f; \
        if (p.f < mn.f) mn.f = p.f; \
    } while (0)

namespace {

// Widens mx and mn to the n records from first on.
void foldMinMax(const GBDPOINT* first, uint32_t n, GBDPOINT& mx, GBDPOINT& mn)
{
    for (uint32_t i = 0; i < n; ++i) {
        const GBDPOINT& p = first[i];
        // FOLD makes two independent tests because the first point has to set both extremes. A NaN
        // fails both and is passed over.
        FOLD(Y);
        FOLD(X);
        FOLD(Altitude);
        FOLD(Speed);
        FOLD(PDop);
        FOLD(SatFix);
        FOLD(SatView);
        FOLD(FixMode);
        FOLD(GpsExtra);
        FOLD(Extra1);
        FOLD(Extra2);
        FOLD(Extra3);
        FOLD(Seed);
        FOLD(RPM);
        // Day and Seconds move as a pair. From day 10 at 80000 and day 11 at 500 the latest is day
        // 11 at 500; folded apart they would give day 11 at 80000, a moment no point has.
        if (instantBefore(mx.Day, mx.Seconds, p.Day, p.Seconds)) {
            mx.Day = p.Day;
            mx.Seconds = p.Seconds;
        }
        if (instantBefore(p.Day, p.Seconds, mn.Day, mn.Seconds)) {
            mn.Day = p.Day;
            mn.Seconds = p.Seconds;
        }
        // For Alarm the maximum gathers the bits seen in any point and the minimum keeps the bits
        // common to the points.
        mx.Alarm |= p.Alarm;
        mn.Alarm &= p.Alarm;
    }
}

} // namespace

// Starts again from the reset values, since widening alone could never narrow the extremes after a
// point was changed or removed.
void CGBDPoints::UpdateMinMax()
{
    ResetMax(MaxPoint);
    ResetMin(MinPoint);
    foldMinMax(m_pPoints, m_nCount, MaxPoint, MinPoint);
    GeometryDirty = 0;
}

GBDPOINT* CGBDPoints::GetMaxPoint()
{
    if (GeometryDirty) UpdateMinMax();
    return &MaxPoint;
}

GBDPOINT* CGBDPoints::GetMinPoint()
{
    if (GeometryDirty) UpdateMinMax();
    return &MinPoint;
}

namespace {

// One histogram that remembers which bins it filled, so that it is emptied in
// time proportional to the points counted rather than to its size. The
// histograms of a thread are reused from one point set to the next.
struct SparseHistogram {
    std::vector<uint32_t> bins;
    // Holds each bin whose count is not 0 exactly once, in order of first use; Clear empties only
    // the bins listed here.
    std::vector<uint32_t> used;

    explicit SparseHistogram(uint32_t n) : bins(n, 0) {}
    void Count(uint32_t b)
    {
        if (bins[b]++ == 0) used.push_back(b);
    }
    uint32_t Mode(uint32_t w)
    {
        // ModeOfFilledBins moves its two pointers forward only and needs the bins in ascending
        // order.
        std::sort(used.begin(), used.end());
        const size_t skip = !used.empty() && used[0] == 0 ? 1 : 0;  // bin 0 never counts
        return ModeOfFilledBins(bins.data(), used.data() + skip, used.size() - skip, w);
    }
    void Clear()
    {
        for (uint32_t b : used) bins[b] = 0;
        used.clear();
    }
};

// The bin counts go with the masks in Count: 32768 for 0x7FFF, 1024 for 0x3FF. A change to one
// needs the other, or a record could index past the end.
struct StatHistograms {
    SparseHistogram fineSeed{32768}, coarseSeed{1024};
    SparseHistogram fineFert1{32768}, coarseFert1{32768};
    SparseHistogram fineFert2{32768}, coarseFert2{32768};
    SparseHistogram fineSpeed{256}, coarseSpeed{256};

    // Counts n points into the histograms and the grain counts of s.
    void Count(const GBDPOINT* points, uint32_t n, GBDSTATS& s)
    {
        for (uint32_t i = 0; i < n; ++i) {
            const GBDPOINT& p = points[i];
            const int32_t speed = SpeedTenths(p.Speed);
            if (IsFineGrain(p)) {
                ++s.FineCount;
                fineSeed.Count(p.Seed & 0x7FFF);
                fineFert1.Count(p.Fert1 & 0x7FFF);
                fineFert2.Count(p.Fert2 & 0x7FFF);
                // Tenths from 0 to 254 are counted. A speed that is unusable or higher is left
                // out, though its point still counts towards the grain and the other histograms.
                if (speed >= 0 && speed < 255) fineSpeed.Count(uint32_t(speed));
            } else {
                ++s.CoarseCount;
                // Only the low ten bits count for coarse grain, so 1030 falls into bin 6.
                coarseSeed.Count(p.Seed & 0x3FF);
                coarseFert1.Count(p.Fert1 & 0x7FFF);
                coarseFert2.Count(p.Fert2 & 0x7FFF);
                if (speed >= 0 && speed < 255) coarseSpeed.Count(uint32_t(speed));
            }
        }
    }
    // The modes and dominant values into s; the histograms are left empty.
    void Finish(GBDSTATS& s)
    {
        // Each mode looks at 12 bins, from i - 5 to i + 6; for the speeds that is a span of 1.2. A
        // speed mode of 49 comes out as 4.9.
        constexpr uint32_t w = 6;
        s.FineSeed = int32_t(fineSeed.Mode(w));
        s.CoarseSeed = int32_t(coarseSeed.Mode(w));
        s.FineFert1 = int32_t(fineFert1.Mode(w));
        s.CoarseFert1 = int32_t(coarseFert1.Mode(w));
        s.FineFert2 = int32_t(fineFert2.Mode(w));
        s.CoarseFert2 = int32_t(coarseFert2.Mode(w));
        s.CoarseSpeed = float(coarseSpeed.Mode(w) * 0.1);
        s.FineSpeed = float(fineSpeed.Mode(w) * 0.1);
        Clear();
        // A tie goes to the coarse side, as does a set without points.
        s.FineDominant = s.FineCount > s.CoarseCount ? 1 : 0;
        s.DominantSpeed = s.FineDominant ? s.FineSpeed : s.CoarseSpeed;
        s.DominantFert1 = s.FineDominant ? s.FineFert1 : s.CoarseFert1;
        s.DominantFert2 = s.FineDominant ? s.FineFert2 : s.CoarseFert2;
    }
    void Clear()
    {
        for (SparseHistogram* x : {&fineSeed, &coarseSeed, &fineFert1, &coarseFert1, &fineFert2, &coarseFert2,
                                   &fineSpeed, &coarseSpeed})
            x->Clear();
    }
};

} // namespace

void CGBDPoints::UpdateStatistics()
{
    // The value 2 says Stats already fits the points, so the pass over them is skipped and only
    // the part below runs.
    if (StatsDirty != kStatsCounted) {
        std::memset(&Stats, 0, sizeof Stats);
        thread_local StatHistograms h;
        h.Count(m_pPoints, m_nCount, Stats);
        h.Finish(Stats);
    }
    StatsDirty = 0;
    // A rate of 0 is taken as not set and becomes 90; any other rate is kept.
    if (!SeedKgHaUsed) SeedKgHaUsed = 90;
    if (!Fert1KgHaUsed) Fert1KgHaUsed = 90;
    if (!Fert2KgHaUsed) Fert2KgHaUsed = 90;
    // The seed reference is the fine-grain mode whichever grain dominates, while the two
    // fertiliser references follow the dominant one.
    SeedRef = uint32_t(Stats.FineSeed);
    Fert1Ref = uint32_t(Stats.DominantFert1);
    Fert2Ref = uint32_t(Stats.DominantFert2);
}

void CGBDPoints::MarkCalibrationChanged()
{
    // A 1 must stand, since it asks for the points to be counted again. From 0 or 2 the next
    // GetStatistics only applies the defaults and references anew.
    if (StatsDirty != 1) StatsDirty = kStatsCounted;
}

GBDSTATS* CGBDPoints::GetStatistics()
{
    if (StatsDirty) UpdateStatistics();
    return &Stats;
}

// ---------------------------------------------------------------------------
// Limits and track compression

bool CGBDPoints::IsPointInLimits(uint32_t i, const GBDPOINT* lo, const GBDPOINT* up) const
{
    if (i >= m_nCount) return false;
    const GBDPOINT& p = m_pPoints[i];
    if (lo) {
        // Subtracting t makes every one of these comparisons a double one, so an unsigned field
        // with a limit of 0 is compared with a tiny negative number instead of a wrapped value.
        constexpr double t = 1e-14;
        if (p.Y < lo->Y - t || p.X < lo->X - t || p.Altitude < lo->Altitude - t || p.Speed < lo->Speed - t ||
            p.PDop < lo->PDop - t || p.SatFix < lo->SatFix - t || p.SatView < lo->SatView - t ||
            p.FixMode < lo->FixMode - t || p.GpsExtra < lo->GpsExtra - t || p.Seed < lo->Seed - t ||
            p.RPM < lo->RPM - t)
            return false;
        if (instantBefore(p.Day, p.Seconds, lo->Day, lo->Seconds)) return false;
        // Alarm limits work on bits. With a lower limit of 0x01 and an upper one of 0x03, 0x03
        // passes, 0x02 lacks the demanded bit and 0x05 has one outside the mask.
        if ((p.Alarm & lo->Alarm) != lo->Alarm) return false;
    }
    if (up) {
        if (p.Y > up->Y || p.X > up->X || p.Altitude > up->Altitude || p.Speed > up->Speed || p.PDop > up->PDop ||
            p.SatFix > up->SatFix || p.SatView > up->SatView || p.FixMode > up->FixMode ||
            p.GpsExtra > up->GpsExtra || p.Seed > up->Seed || p.RPM > up->RPM)
            return false;
        if (instantBefore(up->Day, up->Seconds, p.Day, p.Seconds)) return false;
        if ((p.Alarm & ~up->Alarm) != 0) return false;
    }
    return true;
}

// Tells whether b has to be kept when a is the last point kept. The caller must go on with b as it
// stands afterwards, because it may have been moved back by one. Without compression, or with no
// earlier point, everything is kept.
bool CGBDPoints::KeepTrackPoint(int32_t a, int32_t& b) const
{
    if (!ComprimirTrack || a < 0) return true;
    // The ends are kept whatever the deviations, so the thinned track still spans the whole set.
    if (b == 0 || int64_t(b) == int64_t(m_nCount) - 1) return true;
    if (b < a || b < 0 || uint32_t(b) >= m_nCount) return false;
    const GBDPOINT& pa = m_pPoints[a];
    const GBDPOINT& pb = m_pPoints[b];
    if (std::fabs(double(pa.Altitude) - double(pb.Altitude)) > MaxDeltaH) return true;
    if (std::fabs(double(pa.Speed) - double(pb.Speed)) > MaxDeltaV) return true;
    if (b == a + 1) return false;
    if (b == a) return true;
    const double dx = pb.X - pa.X, dy = pb.Y - pa.Y;
    const CProjection* cs = CS2CS.GetSource();
    for (int32_t w = a + 1; w < b; ++w) {
        const GBDPOINT& pw = m_pPoints[w];
        double fx, fy;
        // A line along an axis has no usable slope or inverse slope, so its foot point is read off
        // directly.
        if (dx == 0) {
            fx = pb.X;
            fy = pw.Y;
        } else if (dy == 0) {
            fx = pw.X;
            fy = pb.Y;
        } else {
            const double m = dy / dx, im = dx / dy;
            // The foot of the perpendicular from w on the line a to b, where the line of slope m
            // meets the one of slope -im through w. For a = (0,0), b = (4,4) and w = (2,0) both
            // slopes are 1, fx = (-4 + 4 + 2) / 2 = 1 and fy = 1.
            fx = ((pw.Y - pb.Y) + m * pb.X + im * pw.X) / (m + im);
            fy = pb.Y + (fx - pb.X) * m;
        }
        if (cs->Distance(fx, fy, pw.X, pw.Y) > MaxDeltaDir) {
            // The line to b strays too far from a point it would skip, so the point before b is
            // kept instead. With a = 10 and b = 14, a stray point 12 makes b 13.
            b = b - 1;
            return true;
        }
    }
    return false;
}

AnsiString CGBDPoints::GetTimeText(uint32_t i) const
{
    if (i >= m_nCount) return AnsiString();
    // The time is passed as a fraction of a day: 43200 seconds are 0.5, shown as 12:00:00.
    return FormatDateTime("hh:mm:ss", double(m_pPoints[i].Seconds) / 86400.0);
}

AnsiString CGBDPoints::GetDateText(uint32_t i) const
{
    if (i >= m_nCount) return AnsiString();
    return DateText(m_pPoints[i].Day);
}

// ---------------------------------------------------------------------------
// Projection

void CGBDPoints::MarkChanged()
{
    StatsDirty = 1;
    NotifyGeometryChanged(this);
}

// The stored area belongs to the old positions; it stays 0 until GetSeededArea runs again.
void CGBDPoints::GeometryChanged(CGISObject*) { SeededArea = 0.0; }

void CGBDPoints::ReprojectLayers()
{
    TrackLayer.Reproject(CS2CS);
    WayPointLayer.Reproject(CS2CS);
}

int CGBDPoints::HitTest(int x1, int y1, int x2, int y2) const
{
    // Runs from the last track to the first, so where tracks overlap the one with the highest
    // index is hit. The test before the decrement also copes with an empty layer.
    for (uint32_t t = TrackLayer.GetCount(); t-- > 0;) {
        const DTrack* track = TrackLayer[t];
        const int i = track ? track->HitTestScreen(x1, y1, x2, y2) : -1;
        if (i != -1) return i >= 0 && uint32_t(i) < m_nCount ? i : -1;
    }
    return -1;
}

double CGBDPoints::GetSeededArea(const CProjection* projection)
{
    SeededArea = 0.0;
    if (!projection) return 0.0;
    double total = 0.0;
    for (uint32_t t = 0; t < TrackLayer.GetCount(); ++t) {
        const DTrack* track = TrackLayer[t];
        if (!track) continue;
        const TRACKPOINT* tp = track->GetPoints();
        double sum = 0.0;
        for (uint32_t k = 1; k < track->GetCount(); ++k) {
            const int32_t src = tp[k].Index;
            // The point at its end decides whether a segment counts: no seed there, or an index
            // outside the set, leaves it out.
            if (src < 0 || uint32_t(src) >= m_nCount || m_pPoints[src].Seed == 0) continue;
            double dx = 0, dy = 0;
            sum += projection->DistanceXY(tp[k].x, tp[k].y, tp[k - 1].x, tp[k - 1].y, &dx, &dy);
        }
        // Width is taken in thousandths of the distance unit: a run of 100 at Width 5000 adds 500.
        // Tracks are simply summed, so ground covered twice counts twice.
        total += sum * track->Width * 0.001;
    }
    if (total < 0) return -1.0;
    SeededArea = total;
    return total;
}

bool CGBDPoints::SetProjection(const CProjection* target)
{
    if (m_nCount == 0) return true;
    // A null target means the one CS2CS already has.
    if (target) CS2CS.SetTarget(target);
    if (CS2CS.GetSource()->IsEqual(CS2CS.GetTarget())) return true;
    // All or nothing: the positions are transformed in a copy and written
    // back only when every point succeeded.
    std::vector<double> pairs;
    try {
        pairs.resize(size_t(m_nCount) * 2);
    } catch (const std::bad_alloc&) {
        SetStatus(GISSTATUS_ERROR);
        return false;
    }
    for (uint32_t i = 0; i < m_nCount; ++i) {
        pairs[2 * size_t(i)] = m_pPoints[i].X;
        pairs[2 * size_t(i) + 1] = m_pPoints[i].Y;
    }
    if (!CS2CS.Transform(pairs.data(), int(m_nCount))) {
        SetStatus(GISSTATUS_ERROR);
        return false;
    }
    for (uint32_t i = 0; i < m_nCount; ++i) {
        m_pPoints[i].X = pairs[2 * size_t(i)];
        m_pPoints[i].Y = pairs[2 * size_t(i) + 1];
    }
    // The layers are converted with the same CS2CS, so this must come before the next line makes
    // source and target equal.
    ReprojectLayers();
    // The points are now in the target system. Recording that makes a second call with the same
    // target return early instead of transforming them twice.
    CS2CS.SetSource(CS2CS.GetTarget());
    MarkChanged();
    return true;
}

// ---------------------------------------------------------------------------
// "DGPT" record

namespace {

// Posts the points done since the last post about every 100 ms.
class ProgressPacer {
public:
    explicit ProgressPacer(CGISObject* o) : o_(o), last_(GetTickCount()) {}
    bool Step(uint32_t n)
    {
        pending_ += n;
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x54 is 100
        // ms.
        if (GetTickCount() - last_ < 100) return true;
        last_ = GetTickCount();
        return Flush();
    }
    bool Flush()
    {
        const int64_t n = pending_;
        // Cleared before the post, so the same points are not reported twice.
        pending_ = 0;
        return o_->PostProgress(GISPRG_STEP, n, o_);
    }

private:
    CGISObject* o_;
    DWORD last_;
    int64_t pending_ = 0;
};

bool failBlock(CGISObject* o, CMemoryStream& s)
{
    o->SetStatus(GISSTATUS_ERROR);
    o->SetErrorText("Tama\361o de bloque inv\341lido.");
    // Skips to the end of the stream, so nothing after the broken block is taken for data.
    s.ReadPos = int32_t(s.GetSize());
    return false;
}

} // namespace

bool CGBDPoints::Write(CMemoryStream& s)
{
    s.WriteStr("DGPT");
    // Records go out as they lie in memory, so a change to GBDPOINT's layout needs a new version
    // here and a matching size in Read.
    s.WriteDWord(MakeVersion(3, 1, 0));
    s.WriteDWord(ImplementWidth).WriteDWord(SeedKgHaUsed).WriteDWord(SeedRef);
    CGPSBinDataCfg::Write(s);
    s.WriteDWord(m_nCount);
    ProgressPacer pace(this);
    // Points go out in runs between progress checks.
    constexpr uint32_t kRun = 4096;
    for (uint32_t i = 0; i < m_nCount; i += kRun) {
        const uint32_t n = std::min(kRun, m_nCount - i);
        s.Write(m_pPoints + i, size_t(n) * sizeof(GBDPOINT));
        if (!pace.Step(n)) return true;
    }
    pace.Flush();
    return true;
}

bool CGBDPoints::Read(CMemoryStream& s)
{
    RemoveAll();
    if (!MatchRecordTag(s, "DGPT", 4)) return false;
    s.ReadPos += 5;
    uint32_t word = 0, version = MakeVersion(1, 0, 0);
    s.ReadDWord(word);
    // Words from 0x80010000 up are versions. The oldest layout has none and begins with the width,
    // so a word of 5000 is the width itself.
    if (word >= 0x80010000u) {
        version = word;
        s.ReadDWord(ImplementWidth);
    } else {
        ImplementWidth = word;
    }
    s.ReadDWord(SeedKgHaUsed).ReadDWord(SeedRef);
    if (version <= MakeVersion(3, 0, 0)) {
        SetDefaults();
        CS2CS.SetSource(CS2CS.GetTarget());
    } else if (!CGPSBinDataCfg::Read(s)) {
        return failBlock(this, s);
    }
    uint32_t count = 0;
    if (!s.ReadDWord(count)) return failBlock(this, s);
    // Versions 1.x have records of 89 bytes, 2.x of 92 and 3.0 of 124; from 3.1.0 on they are 132
    // bytes and can be read straight into the block.
    const uint32_t size = version < MakeVersion(2, 0, 0) ? 89 : version < MakeVersion(3, 0, 0) ? 92
                        : version < MakeVersion(3, 1, 0) ? 124 : 132;
    const int64_t left = int64_t(s.GetSize()) - int64_t(s.ReadPos);
    // Computed in 64 bits and before any memory is asked for, so a false count fails here instead
    // of causing a huge allocation.
    if (left < 0 || uint64_t(count) * size > uint64_t(left)) return failBlock(this, s);
    // A count of 0 must not reach SetCapacity, which would call RemoveAll and drop the settings
    // just read.
    if (count > kMaxPoints || (count && !SetCapacity(count))) return failBlock(this, s);
    // The block's pages are backed on another processor ahead of the records.
    CBackAhead ahead(m_pPoints, size_t(count) * sizeof(GBDPOINT));
    ProgressPacer pace(this);
    constexpr uint32_t kRun = 4096;
    bool go = true;
    bool counted = false;
    if (size == 132) {
        // Runs of records go from the stream (or straight from its source)
        // into the point block, and are counted for the statistics while
        // they are in the cache.
        thread_local StatHistograms h;
        // Empties the thread's histograms on every way out. A cancelled or failed read never
        // reaches Finish, and counts left behind would enter the next set's statistics.
        struct Cleared {
            StatHistograms& h;
            ~Cleared() { h.Clear(); }
        } cleared{h};
        GBDSTATS stats;
        std::memset(&stats, 0, sizeof stats);
        for (uint32_t i = 0; i < count && go; i += kRun) {
            const uint32_t n = std::min(kRun, count - i);
            if (!s.ReadThrough(m_pPoints + m_nCount, size_t(n) * 132)) {
                // The block is still being worked on elsewhere; this has to end before RemoveAll
                // gives it back.
                ahead.Stop();
                RemoveAll();
                return failBlock(this, s);
            }
            h.Count(m_pPoints + m_nCount, n, stats);
            foldMinMax(m_pPoints + m_nCount, n, MaxPoint, MinPoint);
            m_nCount += n;
            go = pace.Step(n);
        }
        // A cancelled read keeps the points it has but not these partial counts; a full pass makes
        // up the statistics later.
        if (go) {
            h.Finish(stats);
            Stats = stats;
            counted = true;
        }
    } else {
        const uint8_t* data = s.GetData() + s.ReadPos;
        for (uint32_t i = 0; i < count && go; i += kRun) {
            const uint32_t n = std::min(kRun, count - i);
            const uint8_t* r = data + uint64_t(i) * size;
            const uint32_t from = m_nCount;
            for (uint32_t k = 0; k < n; ++k, r += size) {
                // The capacity was set for the whole count, so these calls append in place and
                // never move the block.
                if (size == 89) AddForm89(r);
                else if (size == 92) AddForm92(r);
                else AddForm124(r);
            }
            foldMinMax(m_pPoints + from, m_nCount - from, MaxPoint, MinPoint);
            s.ReadPos += int32_t(n * size);
            go = pace.Step(n);
        }
    }
    // The extremes were widened run by run over every point now held (also
    // when the read was cancelled part way); only later changes of the points
    // need a full pass.
    GeometryDirty = 0;
    AttributesDirty = 1;
    StatsDirty = counted ? kStatsCounted : 1;
    // Called on its own line so that the remaining points are posted even after a cancel; inside
    // the && below it would then be skipped.
    const bool last = pace.Flush();
    return go && last;
}
