// The record decoders of the three generations of monitor firmware, with the
// delay corrections of seed and fertiliser values and the time stamps of
// configuration, state and identity records.
#include <cmath>
#include <cstring>

#include "platform/vcl/SysUtils.h"
#include "seedlog/GPSBinData.h"

namespace {

// The value is little-endian and built byte by byte, so the offset need not be aligned: bytes 0x10
// 0x27 give 10000.
inline uint32_t u16(const uint8_t* r, int at) { return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8; }
inline uint32_t u32(const uint8_t* r, int at) { return u16(r, at) | u16(r, at + 2) << 16; }

// Puts day and time on one scale of seconds, so intervals across midnight come out right: day 2,
// second 10 is 172810. The delay and ring code keeps such values and uses a stored 0 as its mark
// for "not started".
inline uint32_t instant(const GBDPOINT& p) { return uint32_t(p.Day) * 86400u + p.Seconds; }

bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Finds the record of one of the types at p (rounded up to a multiple of 8):
// it must fit in the block and pass its checksum.
bool recordAt(const uint8_t* block, int& p, std::initializer_list<int> types)
{
    // The rounding is written back through p even when the answer is false: 13 becomes 16 and
    // stays 16 for the caller.
    if (p & 7) p = (p + 7) & ~7;
    if (p >= kGBDBlockSize) return false;
    const uint8_t t = block[p];
    bool known = false;
    for (int x : types) known |= t == x;
    if (!known) return false;
    const int len = GetGBDRecordSize(t);
    // The length test must come first, as it keeps the checksum from reading beyond the block.
    return p + len <= kGBDBlockSize && CheckGBDRecordSum(block + p, unsigned(len));
}

} // namespace

// Supplies the time stamp for configuration, state and identity records from the newest stored
// point. Without points it yields 0 and kNoPointDay, the pair by which DecodeInfoRecord later
// recognises entries still waiting for a stamp.
bool CGPSBinData::LastPointTime(int32_t& seconds, int32_t& day) const
{
    const GBDPOINT* last = Points.GetLast();
    if (!last) {
        seconds = 0;
        day = kNoPointDay;
        return false;
    }
    seconds = int32_t(last->Seconds);
    day = last->Day;
    return true;
}

// ---------------------------------------------------------------------------
// Recognising records

bool CGPSBinData::DecodeGen1(const uint8_t* block, int& p)
{
    if (!recordAt(block, p, {6, 7, 8, 9})) return false;
    const uint8_t* r = block + p;
    bool ok = false;
    switch (r[0]) {
    case 6: ok = DecodeConfigRecord(r, 6); break;
    case 7: ok = DecodePointRecord(r, 7); break;
    case 8: ok = DecodeStateRecord(r, 8); break;
    case 9: ok = DecodeInfoRecord(r); break;
    }
    // p moves on only when the decoder accepts the record; after a refusal it still points at the
    // record's first byte.
    if (ok) p += GetGBDRecordSize(r[0]);
    return ok;
}

bool CGPSBinData::DecodeGen2(const uint8_t* block, int& p)
{
    if (!recordAt(block, p, {11, 12, 13, 14, 15, 22, 23, 24})) return false;
    const uint8_t* r = block + p;
    bool ok = false;
    switch (r[0]) {
    case 11: case 22: ok = DecodeConfigRecord(r, r[0]); break;
    case 12: case 13: case 23: case 24: ok = DecodePointRecord(r, r[0]); break;
    case 14: ok = DecodeStateRecord(r, 14); break;
    case 15: ok = DecodeInfoRecord(r); break;
    }
    if (ok) p += GetGBDRecordSize(r[0]);
    return ok;
}

bool CGPSBinData::DecodeGen3(const uint8_t* block, int& p)
{
    // Unlike the other two generations, this one searches forward in steps of 8 for the first byte
    // from 17 to 21 whose record fits in the block. Only that candidate is tried: a bad checksum
    // ends the call without looking further.
    if (p & 7) p = (p + 7) & ~7;
    int q = p;
    for (; q < kGBDBlockSize; q += 8) {
        const uint8_t t = block[q];
        if (t >= 17 && t <= 21 && q + GetGBDRecordSize(t) <= kGBDBlockSize) break;
    }
    if (q >= kGBDBlockSize) return false;
    const uint8_t* r = block + q;
    const int len = GetGBDRecordSize(r[0]);
    if (!CheckGBDRecordSum(r, unsigned(len))) return false;
    bool ok = false;
    switch (r[0]) {
    case 17: ok = DecodeConfigRecord(r, 17); break;
    case 18: case 19: ok = DecodePointRecord(r, r[0]); break;
    case 20: ok = DecodeStateRecord(r, 20); break;
    case 21: ok = DecodeInfoRecord(r); break;
    }
    // Steps over the bytes passed in the search as well as the record. On a refusal p keeps its
    // rounded value, not q.
    if (ok) p = q + len;
    return ok;
}

// ---------------------------------------------------------------------------
// Configuration records

bool CGPSBinData::DecodeGen1Config(const uint8_t* r, GBDCFG& c)
{
    // The top bit of byte 9 decides how bytes 17 to 19 are read. When it is set, 17 and 18 fill
    // offsets 25, 29 and 33, and offsets 69 and 73 become 0. When it is clear, 17 and 18 form one
    // 16-bit value for offset 69, byte 19 goes to 73, and offset 25 repeats the row count.
    const bool mode = r[9] & 0x80;
    const int32_t rows = r[9] & 0x7F;
    c.FineMode = mode ? 1 : 0;
    SetCfgValue(c, 1, 0);
    SetCfgValue(c, 5, int32_t(u16(r, 1)));
    SetCfgValue(c, 9, int32_t(u16(r, 3)));
    SetCfgValue(c, 21, rows);
    SetCfgValue(c, 25, mode ? r[17] : rows);
    SetCfgValue(c, 29, mode ? (r[18] & 3) + 1 : 1);
    SetCfgValue(c, 33, mode ? r[18] >> 4 : 0);
    // The byte counts steps of 5: 150 gives 750. The limits of 100 to 1200 in DecodeConfigRecord
    // therefore admit bytes 20 to 240.
    SetCfgValue(c, 37, r[10] * 5);
    SetCfgValue(c, 41, int32_t(u16(r, 11)));
    SetCfgValue(c, 45, r[13]);
    SetCfgValue(c, 49, r[14]);
    SetCfgValue(c, 53, r[15]);
    SetCfgValue(c, 65, r[16]);
    SetCfgValue(c, 69, mode ? 0 : int32_t(u16(r, 17)));
    SetCfgValue(c, 73, mode ? 0 : r[19]);
    SetCfgValue(c, 77, r[20]);
    SetCfgValue(c, 81, r[21]);
    SetCfgValue(c, 85, int32_t(u16(r, 22)));
    SetCfgValue(c, 93, r[24]);
    SetCfgValue(c, 97, r[25]);
    SetCfgValue(c, 101, r[26]);
    SetCfgValue(c, 105, r[27]);
    return true;
}

namespace {

// The fields that types 11, 22 and 17 share from offset 41 on.
void fillCfgTail(const uint8_t* r, GBDCFG& c)
{
    // Byte 18 is left to the callers, because types 11 and 22 store it at offset 57 while type 17
    // puts a constant there.
    SetCfgValue(c, 41, int32_t(u16(r, 12)));
    SetCfgValue(c, 45, r[14]);
    SetCfgValue(c, 49, r[15]);
    SetCfgValue(c, 53, int32_t(u16(r, 16)));
    SetCfgValue(c, 65, int32_t(u16(r, 19)));
    SetCfgValue(c, 69, int32_t(u16(r, 21)));
    SetCfgValue(c, 73, r[23]);
    SetCfgValue(c, 77, r[24]);
    SetCfgValue(c, 81, r[25]);
    SetCfgValue(c, 85, int32_t(u16(r, 26)));
    SetCfgValue(c, 89, r[28]);
    SetCfgValue(c, 93, r[29]);
    SetCfgValue(c, 97, r[30]);
    SetCfgValue(c, 101, r[31]);
    SetCfgValue(c, 105, r[32]);
    SetCfgValue(c, 109, r[33]);
    SetCfgValue(c, 113, r[36]);
    SetCfgValue(c, 117, int32_t(u16(r, 34)));
    SetCfgValue(c, 121, int32_t(u16(r, 37)));
    SetCfgValue(c, 125, int32_t(u16(r, 39)));
    SetCfgValue(c, 129, int32_t(u16(r, 41)));
    SetCfgValue(c, 133, r[43]);
}

} // namespace

bool CGPSBinData::DecodeGen2Config(const uint8_t* r, GBDCFG& c)
{
    c.FineMode = (r[8] & 0x80) ? 1 : 0;
    SetCfgValue(c, 1, r[7]);
    SetCfgValue(c, 5, int32_t(u16(r, 2)));
    SetCfgValue(c, 9, int32_t(u16(r, 4)));
    SetCfgValue(c, 21, r[8] & 0x7F);
    SetCfgValue(c, 25, r[10]);
    // One byte holds two fields: 0x21 gives 2 here and 2 at offset 33. The sum can reach 4, which
    // DecodeConfigRecord refuses.
    SetCfgValue(c, 29, (r[9] & 3) + 1);
    SetCfgValue(c, 33, r[9] >> 4);
    SetCfgValue(c, 37, r[11] * 5);
    fillCfgTail(r, c);
    SetCfgValue(c, 57, r[18]);
    return true;
}

// The leading fields sit one byte earlier than in type 11. Offset 37 takes two bytes here instead
// of one byte times 5, which makes up the difference, so the shared tail starts at byte 12 in
// both.
bool CGPSBinData::DecodeGen2ConfigB(const uint8_t* r, GBDCFG& c)
{
    c.FineMode = (r[7] & 0x80) ? 1 : 0;
    SetCfgValue(c, 1, r[6]);
    SetCfgValue(c, 5, int32_t(u16(r, 1)));
    SetCfgValue(c, 9, int32_t(u16(r, 3)));
    SetCfgValue(c, 21, r[7] & 0x7F);
    SetCfgValue(c, 25, r[9]);
    SetCfgValue(c, 29, (r[8] & 3) + 1);
    SetCfgValue(c, 33, r[8] >> 4);
    SetCfgValue(c, 37, int32_t(u16(r, 10)));
    fillCfgTail(r, c);
    SetCfgValue(c, 57, r[18]);
    SetCfgValue(c, 61, r[44]);
    SetCfgValue(c, 137, int32_t(u16(r, 45)));
    return true;
}

bool CGPSBinData::DecodeGen3Config(const uint8_t* r, GBDCFG& c)
{
    c.FineMode = 1;
    SetCfgValue(c, 1, r[7]);
    SetCfgValue(c, 5, int32_t(u16(r, 2)));
    SetCfgValue(c, 9, int32_t(u16(r, 4)));
    SetCfgValue(c, 21, 1);
    SetCfgValue(c, 25, 1);
    SetCfgValue(c, 29, 1);
    SetCfgValue(c, 33, 0);
    // The two bytes are not adjacent: 8 is the high one, 11 the low one. With 1 and 44 the value
    // is 300 * 100 = 30000; the limit for this type is 60000.
    SetCfgValue(c, 37, (r[8] * 256 + r[11]) * 100);
    fillCfgTail(r, c);
    SetCfgValue(c, 57, 255);
    return true;
}

bool CGPSBinData::DecodeConfigRecord(const uint8_t* r, int type)
{
    // The record is built in the member CfgBuf, not in a local, because FindCoarseRunStart later
    // reads the run mode from it.
    GBDCFG& c = CfgBuf;
    std::memset(&c, 0, sizeof c);
    int32_t seconds, day;
    if (LastPointTime(seconds, day)) {
        SetCfgValue(c, GBDCFG_SECONDS, seconds);
        SetCfgValue(c, GBDCFG_DAY, day);
        // Configurations stored before the first point have time and day 0. They now get the stamp
        // of the newest point, going back from the end of the table and stopping at the first
        // entry that already has one.
        for (int i = Cfgs.GetCount() - 1; i >= 0; --i) {
            GBDCFG* old = Cfgs[i];
            if (CfgValue(*old, GBDCFG_SECONDS) || CfgValue(*old, GBDCFG_DAY)) break;
            SetCfgValue(*old, GBDCFG_SECONDS, seconds);
            SetCfgValue(*old, GBDCFG_DAY, day);
        }
    }
    switch (type) {
    case 6: DecodeGen1Config(r, c); break;
    case 11: DecodeGen2Config(r, c); break;
    case 22: DecodeGen2ConfigB(r, c); break;
    default: DecodeGen3Config(r, c); break;
    }
    // A time of 0 makes ApplyDelay and RingStep drop their history and start again at the next
    // point they handle. For the types other than 17, a change of mode restarts the seed delay and
    // an unchanged mode restarts the ring.
    if (type == 17) {
        RingTime = 0;
        FineMode = 1;
    } else {
        if ((c.FineMode != 0) != (FineMode != 0)) SeedDelay.Time = 0;
        else RingTime = 0;
        FineMode = c.FineMode;
    }
    // Accepted values.
    const bool t6 = type == 6, t17 = type == 17, t22 = type == 22;
    auto v = [&](int off) { return CfgValue(c, off); };
    // From here on false means that the bytes are not a believable configuration: nothing is
    // stored and the calling decoder does not advance p.
    if (v(GBDCFG_LOT) >= 10000) return false;
    // Type 17 is exempt because its decoder sets offset 21 to the constant 1, below the lower
    // limit.
    if (!t17 && !inRange(v(21), 6, 64)) return false;
    if (v(25) > 64 || v(29) > 3 || v(33) > 3) return false;
    if (!inRange(v(37), 100, t17 ? 60000 : t22 ? 2500 : 1200)) return false;
    if (!inRange(v(41), 300, 1600)) return false;
    const int32_t maxUnits = t6 ? 16 : 32;
    if (!inRange(v(45), 1, maxUnits) || !inRange(v(49), 1, maxUnits)) return false;
    if (t22 && (v(57) > 64 || v(61) > 64)) return false;
    if (!t17 && v(69) > (t6 ? 400 : 600)) return false;
    if (!t17 && (v(73) > 100 || v(77) > 8)) return false;
    if (v(85) > (t17 ? 8000 : 6000)) return false;
    if (v(93) > 4) return false;
    // Seen as a signed byte, the accepted values run from -12 to 12, since 244 to 255 are the
    // bytes of -12 to -1.
    if (!(v(97) <= 12 || inRange(v(97), 244, 255))) return false;
    // A record that the table could not take still counts as decoded, so the caller moves past it;
    // only the width keeps its old value.
    if (!Cfgs.Add(&c)) return true;
    // The product is formed in 64 bits before 999 is added: 16 rows at 750 give 12999.
    Points.ImplementWidth = uint32_t(int64_t(v(GBDCFG_ROWS)) * v(GBDCFG_ROWSPACING) + 999);
    return true;
}

// ---------------------------------------------------------------------------
// Point records

bool CGPSBinData::DecodePointCommon(const uint8_t* r, GBDPOINT& o, bool& skip, int generation)
{
    // Two separate verdicts come out of this method. A false result refuses the record, so p stays
    // where it is; skip lets the record be consumed without storing a point. The tests go on after
    // a failure, so the previous position is updated in any case.
    std::memset(&o, 0, sizeof o);
    o.Kind = 1;
    skip = false;
    bool reject = false;
    double lat = 0, lon = 0;
    reject |= !DecodeLogCoordinate(r + 1, true, lat);
    reject |= !DecodeLogCoordinate(r + 5, false, lon);
    o.Y = lat;
    o.X = lon;
    o.Speed = float(u16(r, 9) * 0.1);
    o.Altitude = float(u16(r, 11) * 0.1);
    if (HavePrevious) {
        if (o.Y == PrevLat && o.X == PrevLon) {
            skip = true;
        } else if (o.Speed == 0.0f) {
            const double dy = o.Y - PrevLat, dx = o.X - PrevLon;
            // At speed 0 a small move counts as standing still. The limit works out to about
            // 6.94e-6 degrees, or 0.025 arc seconds, which is some 0.8 m of latitude.
            if ((dy * dy + dx * dx) * 1000000.0 < 4.8225308641975306e-05) skip = true;
        }
    }
    // Remembers every decoded position, including those of skipped and refused records, so the
    // comparison above is with the preceding record and not with the last stored point.
    HavePrevious = true;
    PrevLat = o.Y;
    PrevLon = o.X;

    int32_t seconds = 0, day = 0;
    switch (LogLocalTime(r + 13, Points.GMTime, seconds, day)) {
    case LogTimeOk:
        o.Seconds = uint32_t(seconds);
        o.Day = day;
        break;
    case LogTimeBadClock: reject = true; break;
    case LogTimeBadDate:
        skip = true;
        // A bad date with three zero bytes at 13 to 15 is only skipped; with a nonzero byte among
        // them the record is refused.
        if (r[13] || r[14] || r[15]) reject = true;
        break;
    case LogTimeTooLate:
        skip = true;
        reject = true;
        break;
    }
    o.PDop = float(r[19] * 0.2);
    o.SatView = r[20] & 0x0F;
    o.FixMode = r[20] >> 4;
    o.SatFix = r[21];
    // A zero in one of these fields skips the point, while a value above its limit refuses the
    // record. Byte 20 carries two of them: 0x38 gives SatView 8 and FixMode 3.
    if (r[19] == 0 || o.SatView == 0 || o.FixMode == 0 || o.SatFix == 0) skip = true;
    if (r[19] > 250 || o.SatFix > 64 || o.FixMode > 4) reject = true;
    o.Extra1 = r[22];
    o.Extra2 = r[23];
    if (generation != 2 && !inRange(o.Extra1, 60, 180)) reject = true;
    if (o.Extra2 > 40) reject = true;
    return !reject;
}

bool CGPSBinData::DecodeGen1Point(const uint8_t* r, GBDPOINT& o, bool& skip)
{
    const bool ok = DecodePointCommon(r, o, skip, 1);
    o.Alarm = r[24];
    // Six bits of byte 26 extend the value to 14 bits: 0x2C and 0x81 give 44 + 256 = 300. The top
    // bit of the same byte selects the point type below.
    o.Seed = r[25] + (r[26] & 0x3F) * 256u;
    // The condition of the choice is the whole "or": the bit in the record or the FineMode left by
    // the latest configuration gives type 1.
    o.PointType = (r[26] & 0x80) || FineMode ? 1 : 2;
    o.RPM = u16(r, 27);
    o.Extra3 = r[29];
    return ok;
}

namespace {

// Offsets 24 to 38 (and 39 to 46) of generations 2 and 3.
void fillPointTail(const uint8_t* r, GBDPOINT& o, int type)
{
    // Fields that a type does not carry stay 0, because DecodePointCommon has cleared the point
    // before.
    o.Alarm = u16(r, 24);
    o.Seed = r[26] + (r[27] & 0x3F) * 256u;
    o.RPM = u16(r, 28);
    o.Fert1 = u16(r, 30);
    o.Extra3 = r[32];
    o.Extra4 = r[33];
    o.Extra5 = r[34];
    o.Extra6 = r[35];
    if (type == 23 || type == 24) {
        o.Fert2 = u16(r, 36);
        o.Extra7 = r[38] * 2u;
    }
    if (type == 13 || type == 24 || type == 19) {
        o.PrescId = u16(r, 39);
        o.PrescSeed = u16(r, 41);
        o.PrescFert1 = u16(r, 43);
        o.PrescFert2 = u16(r, 45);
    }
}

// Compares with the newest stored point, so it has to run before the new one is added. With no
// earlier point, or a type without these fields, the answer is false.
bool prescriptionChangedFrom(const CGBDPoints& points, const GBDPOINT& o, int type)
{
    if (type != 13 && type != 24 && type != 19) return false;
    const GBDPOINT* last = points.GetLast();
    return last && (last->PrescId != o.PrescId || last->PrescSeed != o.PrescSeed);
}

} // namespace

bool CGPSBinData::DecodeGen2Point(const uint8_t* r, GBDPOINT& o, bool& skip, bool& changed)
{
    const bool ok = DecodePointCommon(r, o, skip, 2);
    fillPointTail(r, o, r[0]);
    // The top two bits of byte 27 choose the type, and with it the correction: bit 7 set gives 1
    // or 6, which go through the seed delay, and clear gives 2 or 5, which go through the ring.
    static constexpr int32_t kTypes[4] = {2, 5, 1, 6};
    o.PointType = kTypes[r[27] >> 6];
    changed = prescriptionChangedFrom(Points, o, r[0]);
    return ok;
}

bool CGPSBinData::DecodeGen3Point(const uint8_t* r, GBDPOINT& o, bool& skip, bool& changed)
{
    const bool ok = DecodePointCommon(r, o, skip, 3);
    fillPointTail(r, o, r[0]);
    // None of the correction methods accepts type 7, so these points keep the values read from the
    // record.
    o.PointType = 7;
    changed = prescriptionChangedFrom(Points, o, r[0]);
    return ok;
}

bool CGPSBinData::DecodePointRecord(const uint8_t* r, int type)
{
    bool skip = false, changed = false, ok;
    const int generation = type == 7 ? 1 : (type == 18 || type == 19) ? 3 : 2;
    if (generation == 1) ok = DecodeGen1Point(r, PointBuf, skip);
    else if (generation == 2) ok = DecodeGen2Point(r, PointBuf, skip, changed);
    else ok = DecodeGen3Point(r, PointBuf, skip, changed);
    // Refused records return false, skipped ones true. The same goes for a point that could not be
    // added: the record is consumed, but no correction runs.
    if (!ok) return false;
    if (skip) return true;
    if (!Points.Add(&PointBuf)) return true;
    GBDPOINT* pts = Points.GetPoints();
    const int n = int(Points.GetPointCount() - 1);
    // The corrections need the new point in the array at index n, because they mostly write to
    // earlier points: the newest reading tells what was really applied some seconds before.
    if (generation == 1) {
        ApplySeedDelay1(pts, n);
        ApplyCoarseRing1(pts, n);
    } else if (generation == 2) {
        ApplySeedDelay(pts, n);
        ApplyFert1Delay(pts, n);
        ApplyFert2Delay(pts, n);
        ApplyCoarseRing(pts, n, changed);
    } else {
        ApplySeedDelay(pts, n);
        ApplyCoarseRing(pts, n, changed);
    }
    return true;
}

// ---------------------------------------------------------------------------
// State and identity records

bool CGPSBinData::DecodeStateRecord(const uint8_t* r, int type)
{
    CKTMonState st;
    const bool havePoint = LastPointTime(st.Seconds, st.Day);
    if (havePoint) {
        const GBDPOINT* last = Points.GetLast();
        // Degrees become thousandths of an arc second, cut toward zero: 45.5 gives 163800000.
        st.Lat = SaturateToInt32(std::trunc(last->Y * 3600000.0));
        st.Lon = SaturateToInt32(std::trunc(last->X * 3600000.0));
        // Earlier states without position and time take those of the newest point. The day is not
        // tested, because LastPointTime sets it to kNoPointDay even when there are no points.
        for (int i = States.GetCount() - 1; i >= 0; --i) {
            CKTMonState* old = States[i];
            if (old->Lat || old->Lon || old->Seconds) break;
            old->Seconds = st.Seconds;
            old->Day = st.Day;
            old->Lat = st.Lat;
            old->Lon = st.Lon;
        }
    }
    if (type == 8) {
        // Type 8 has a 16-bit first value and nothing for values 3 and 4, so the remaining bytes
        // land in other fields than in the later types.
        st.StateValue1 = int32_t(u16(r, 1));
        st.StateValue2 = r[3];
        st.StateValue5 = r[4];
        st.StateValue6 = r[5];
    } else {
        st.StateValue1 = r[1];
        st.StateValue2 = r[2];
        st.StateValue3 = r[3];
        st.StateValue4 = r[4];
        st.StateValue5 = r[5];
        st.StateValue6 = r[6];
    }
    if (!st.IsValid()) return false;
    States.Add(&st);
    return true;
}

bool CGPSBinData::DecodeInfoRecord(const uint8_t* r)
{
    CKTMonInfo info;
    if (LastPointTime(info.Seconds, info.Day)) {
        for (int i = Infos.GetCount() - 1; i >= 0; --i) {
            CKTMonInfo* old = Infos[i];
            // Here the mark of an unstamped entry includes kNoPointDay, as LastPointTime wrote it;
            // configurations use 0 for both fields instead.
            if (old->Seconds != 0 || old->Day != kNoPointDay) break;
            old->Seconds = info.Seconds;
            old->Day = info.Day;
        }
    }
    info.MonitorKind = r[1];
    info.VersionMajor = r[2];
    info.VersionMinor = r[3];
    info.Revision = r[4];
    info.PackedDate = int32_t(u32(r, 5));
    info.InfoDay = r[9];
    info.InfoMonth = r[10];
    info.InfoYear = r[11];
    info.InfoValue = r[12];
    // Each byte holds two decimal digits: 47 is split into 4 and 7.
    info.InfoDigit1 = r[13] / 10;
    info.InfoDigit2 = r[13] % 10;
    info.InfoDigit3 = r[14] / 10;
    info.InfoDigit4 = r[14] % 10;
    if (!info.IsValid()) return false;
    if (Infos.Add(&info)) InfoStale = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Delay corrections

bool CGPSBinData::ApplyDelay(DelayBuffer& buf, GBDPOINT* pts, int n, int which)
{
    // Slot[s] holds the index of the point entered s seconds ago, or 0 for none. A point that has
    // waited D seconds takes the value of the point arriving then. With D = 3 and one point a
    // second, point 10 moves through slots 0, 1 and 2 and takes its value from point 13. With D =
    // 0 the gap branch is always taken, so Slot[D - 1] is not used.
    const int D = Points.GFSeedDelay < 0 ? 0 : Points.GFSeedDelay > 32 ? 32 : Points.GFSeedDelay;
    const uint32_t t = instant(pts[n]);
    // The value that point dst takes from point src.
    auto corrected = [&](const GBDPOINT& src, GBDPOINT& dst) {
        if (which == FertNone) {
            dst.Seed = src.Seed;
            return;
        }
        // The divisor is the speed of the point that receives the value, not of the source: a raw
        // 100 with a divisor of 80 gives 900. Raw values have 16 bits, so the product fits in 32.
        // A divisor of 0 or less gives 0.
        const int32_t div = SpeedTenths(dst.Speed);
        const uint32_t raw = which == Fert1 ? src.Fert1 : src.Fert2;
        const uint32_t value = div > 0 ? raw * 720u / uint32_t(div) : 0u;
        if (which == Fert1) dst.Fert1 = value;
        else dst.Fert2 = value;
    };
    auto zero = [&](GBDPOINT& dst) {
        if (which == FertNone) dst.Seed = 0;
        else if (which == Fert1) dst.Fert1 = 0;
        else dst.Fert2 = 0;
    };
    if (buf.Time == 0) {
        std::memset(buf.Slot, 0, sizeof buf.Slot);
        buf.Time = t;
        buf.Slot[0] = n;
        return true;
    }
    if (t == buf.Time) return true;
    // When time runs backwards the history is worthless. This point is not entered; the next one
    // starts the buffer afresh.
    if (t < buf.Time) {
        buf.Time = 0;
        return true;
    }
    const uint32_t dt = t - buf.Time;
    buf.Time = t;
    // After a gap longer than the delay the new point says nothing about the waiting ones. They
    // all take the value of the newest of them, the one in the lowest used slot j, working from
    // the oldest slot k down to j.
    if (dt > uint32_t(D)) {
        int k = -1, j = -1;
        for (int s = 0; s < D; ++s) {
            if (!buf.Slot[s]) continue;
            if (j < 0) j = s;
            k = s;
        }
        if (j >= 0) {
            // The source is read first: it is corrected by itself last.
            const GBDPOINT src = pts[buf.Slot[j]];
            for (int s = k; s >= j; --s) {
                if (!buf.Slot[s]) continue;
                GBDPOINT& dst = pts[buf.Slot[s]];
                if (dst.Speed > 0.0f) corrected(src, dst);
                else zero(dst);
            }
        }
        std::memset(buf.Slot, 0, sizeof buf.Slot);
    } else {
        // One pass per elapsed second, so several points can take their value from the same new
        // one: with D = 3 and dt = 2, those in slots 2 and 1 both do. Seconds without a point
        // leave a 0 in their slot.
        for (uint32_t step = 0; step < dt; ++step) {
            if (buf.Slot[D - 1]) {
                GBDPOINT& dst = pts[buf.Slot[D - 1]];
                if (dst.Speed > 1.0f) corrected(pts[n], dst);
                else zero(dst);
            }
            std::memmove(buf.Slot + 1, buf.Slot, size_t(D - 1) * sizeof(int32_t));
            buf.Slot[0] = 0;
        }
    }
    buf.Slot[0] = n;
    return true;
}

bool CGPSBinData::ApplySeedDelay1(GBDPOINT* pts, int n)
{
    // Index 0 means an empty slot, so point 0 is never entered. The other delay and ring methods
    // keep the same rule.
    if (n <= 0 || pts[n].PointType != 1) return false;
    return ApplyDelay(SeedDelay, pts, n, FertNone);
}

bool CGPSBinData::ApplySeedDelay(GBDPOINT* pts, int n)
{
    if (n <= 0 || (pts[n].PointType != 1 && pts[n].PointType != 6)) return false;
    return ApplyDelay(SeedDelay, pts, n, FertNone);
}

namespace {
bool fertType(int32_t t) { return t == 1 || t == 2 || t == 5 || t == 6; }
} // namespace

bool CGPSBinData::ApplyFert1Delay(GBDPOINT* pts, int n)
{
    if (n <= 0 || !fertType(pts[n].PointType)) return false;
    return ApplyDelay(Fert1Delay, pts, n, Fert1);
}

bool CGPSBinData::ApplyFert2Delay(GBDPOINT* pts, int n)
{
    if (n <= 0 || !fertType(pts[n].PointType)) return false;
    return ApplyDelay(Fert2Delay, pts, n, Fert2);
}

bool CGPSBinData::ApplyCoarseRing1(GBDPOINT* pts, int n)
{
    if (n <= 0 || pts[n].PointType != 2) return false;
    return RingStep(pts, n, true, false);
}

bool CGPSBinData::ApplyCoarseRing(GBDPOINT* pts, int n, bool changed)
{
    if (n <= 0 || (pts[n].PointType != 2 && pts[n].PointType != 5)) return false;
    return RingStep(pts, n, false, changed);
}

bool CGPSBinData::RingStep(GBDPOINT* pts, int n, bool firstGeneration, bool changed)
{
    // Ring lists the points since the last change of the seed value. When a new value appears, it
    // is written back over the last part of that list, as it describes ground already covered.
    const uint32_t t = instant(pts[n]);
    if (RingTime == 0 || RingCount <= 0) {
        std::memset(Ring, 0, sizeof Ring);
        RingTime = t;
        RingCount = 1;
        Ring[0] = n;
        return true;
    }
    // Later generations ignore a second point within the same second; the first generation enters
    // it.
    if (!firstGeneration && t == RingTime) return true;
    if (t < RingTime) {
        RingTime = 0;
        return true;
    }
    // A cleared alarm bit 0x40, or a new prescription in later generations, ends the run. This
    // point is not entered either, and the next one starts a new list.
    if (!(pts[n].Alarm & 0x40) || (!firstGeneration && changed)) {
        RingTime = 0;
        RingCount = 0;
        return true;
    }
    if (RingCount > 64) RingCount = 64;
    if (RingCount > 0 && pts[n].Seed != pts[Ring[RingCount - 1]].Seed) {
        int k = 0;
        FindCoarseRunStart(k, pts, n);
        // With points 5 to 9 in the list at 300 and point 10 at 320, the points from Ring[k] on
        // become 320. Those before k keep 300, and the list then starts again with point 10.
        for (int s = k; s < RingCount; ++s) pts[Ring[s]].Seed = pts[n].Seed;
        RingCount = 0;
    }
    // A full list drops its oldest entry to stay within 64.
    if (RingCount >= 64) {
        std::memmove(Ring, Ring + 1, 63 * sizeof(int32_t));
        RingCount = 63;
    }
    Ring[RingCount++] = n;
    RingTime = t;
    return true;
}

// Walks back from the newest entry, adding up intervals until the run is long enough; k then names
// its oldest entry. If the list is too short for that, k ends at 0 and the whole list is used.
void CGPSBinData::FindCoarseRunStart(int& k, GBDPOINT* pts, int n)
{
    k = RingCount - 1;
    if (k <= 0) {
        k = 0;
        return;
    }
    const GBDPOINT& pn = pts[n];
    if (CfgValue(CfgBuf, GBDCFG_RUNMODE) == 2) {
        // The run covers about one plant spacing (metres) of travel.
        const double L = pn.Seed >= 10 ? 1000.0 / pn.Seed : 10.0;
        double s = double(int64_t(instant(pn)) - int64_t(instant(pts[Ring[k]]))) * pn.Speed / 36.0;
        while (s < L && k > 0) {
            const GBDPOINT& a = pts[Ring[k]];
            s += double(int64_t(instant(a)) - int64_t(instant(pts[Ring[k - 1]]))) * a.Speed / 36.0;
            --k;
        }
        return;
    }
    // In other run modes the run covers at least 10 seconds, whatever the speed. The signed 64-bit
    // differences keep a step back in time from wrapping to a huge value.
    int64_t s = int64_t(instant(pn)) - int64_t(instant(pts[Ring[k]]));
    while (s < 10 && k > 0) {
        s += int64_t(instant(pts[Ring[k]])) - int64_t(instant(pts[Ring[k - 1]]));
        --k;
    }
}
