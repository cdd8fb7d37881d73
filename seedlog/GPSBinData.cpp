/*
 * Turns a monitor log into points and tables and stores the result as a tagged record.
 * LoadFromFile hands a text dump to Points line by line, and passes other files as bytes to
 * DecodeLog, which clears the decoder state and gives ScanBlock one 512-byte block at a time.
 * ScanBlock moves a single cursor through the block, shared by the fix-group decoder and the three
 * generation decoders. The decoder state lives in the object and carries over from block to block,
 * so blocks must arrive in file order.
 */
#include "seedlog/GPSBinData.h"

#include <cstring>

#include "foundation/MemStream.h"
#include "seedlog/RecordTag.h"
#include "foundation/Strings.h"
#include "platform/vcl/SysUtils.h"

int GetGBDRecordSize(uint8_t typeByte)
{
    // The top three bits of the type byte are flags, not type: 0x21 and 0x01 are both type 1 and
    // give 8 bytes.
    switch (typeByte & 0x1F) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 14: case 20: return 8;
    case 9: case 10: case 15: case 16: case 21: return 16;
    case 6: case 7: return 32;
    case 12: case 18: case 23: return 40;
    case 11: case 13: case 17: case 19: case 22: case 24: return 48;
    default: return 0;
    }
}

bool CheckGBDRecordSum(const uint8_t* bytes, unsigned count)
{
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256, so a record passes when its last byte completes the
    // others: 0xF0 + 0x0F + 0x01 wraps to 0.
    for (unsigned i = 0; i < count; ++i) sum = uint8_t(sum + bytes[i]);
    return sum == 0;
}

bool CheckLogDate(double& date, int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    TDateTime v = 0.0;
    if (!TryEncodeDate(year, month, day, v)) {
        date = 0.0;
        return false;
    }
    date = v;
    return true;
}

LogTimeResult LogLocalTime(const uint8_t* t, int32_t gmt, int32_t& seconds, int32_t& day)
{
    if (t[3] > 23 || t[4] > 59 || t[5] > 59) return LogTimeBadClock;
    double date = 0.0;
    if (!CheckLogDate(date, 2000 + t[0], t[1], t[2])) return LogTimeBadDate;
    // Worked in 64 bits so that an extreme gmt cannot overflow. With gmt -3, 01:00:00 gives 3600 -
    // 10800 = -7200, which the borrow below turns into 79200, 22:00 on the day before.
    int64_t s = int64_t(t[3]) * 3600 + t[4] * 60 + t[5] + int64_t(gmt) * 3600;
    int64_t d = int64_t(date);
    if (s < 0) {
        s += 86400;
        --d;
    }
    if (s > 86400) {
        s -= 86400;
        ++d;
    }
    // A time zone far beyond a day would leave the seconds out of the day.
    if (s < 0 || s > 86400 || d > kLastLogDay) return LogTimeTooLate;
    // The outputs are written only on success; after any other result the caller must not read
    // them.
    seconds = int32_t(s);
    day = int32_t(d);
    return LogTimeOk;
}

// ---------------------------------------------------------------------------

CGPSBinData::CGPSBinData(CGISObject* parent)
    : CGISObject(parent, GISOBJ_NONE), Enabled(0), Points(this), Cfgs(this), States(this), Infos(this),
      InfoStale(0)
{
    // Reset leaves Enabled at 0, so the flag has to be raised after it.
    Reset();
    NotifyAttributesChanged(this);
    Enabled = 1;
}

CGPSBinData::~CGPSBinData() { Reset(); }

void CGPSBinData::Reset()
{
    Enabled = 0;
    Points.RemoveAll();
    Cfgs.RemoveAll();
    States.RemoveAll();
    CurrentInfo.Clear();
    InfoStale = 0;
    SeedDelay = DelayBuffer{};
    Fert1Delay = DelayBuffer{};
    Fert2Delay = DelayBuffer{};
}

void CGPSBinData::ClearDecoderState()
{
    // Delay slots and ring entries refer to points by index, so leftovers from an earlier log
    // would point at the wrong ones. Points and its settings are not touched.
    FineMode = 0;
    SeedDelay = DelayBuffer{};
    Fert1Delay = DelayBuffer{};
    Fert2Delay = DelayBuffer{};
    std::memset(Ring, 0, sizeof Ring);
    RingTime = 0;
    RingCount = 0;
    HavePrevious = false;
    PrevLat = PrevLon = 0.0;
    std::memset(&CfgBuf, 0, sizeof CfgBuf);
}

void CGPSBinData::Copy(const CGPSBinData& o)
{
    if (&o == this) return;
    // The copy keeps its own place in its own owner: Parent and Index are saved here and put back,
    // whatever the base class copies.
    CGISObject* parent = Parent;
    const int32_t index = Index;
    CGISObject::Copy(o);
    Parent = parent;
    Index = index;
    Enabled = o.Enabled;
    FileName = o.FileName;
    Points.Copy(o.Points);
    Cfgs.Copy(o.Cfgs);
    States.Copy(o.States);
    Infos.Copy(o.Infos);
    CurrentInfo = o.CurrentInfo;
    // Decoder buffers are left out, as they matter only while a log is being read.
    InfoStale = o.InfoStale;
}

int64_t CGPSBinData::GetRecordCount() const
{
    // The first operand is widened so that the whole sum is done in 64 bits.
    return int64_t(Points.GetPointCount()) + Cfgs.GetCount() + States.GetCount() + Infos.GetCount();
}

void CGPSBinData::UpdateCurrentInfo()
{
    InfoStale = 0;
    CurrentInfo.Clear();
    const int n = Infos.GetCount();
    // The middle entry represents the log: index 2 of five, and index 2 of four as well. With no
    // entries CurrentInfo stays cleared.
    if (n > 0) CurrentInfo = *Infos[n / 2];
}

namespace {

// The folder of a path, up to and including its last separator.
AnsiString folderOf(const AnsiString& file)
{
    // LastDelimiter counts from 1 and gives 0 when there is no separator, so at is also the length
    // to keep: "logs/a.gbd" gives "logs/".
    const int at = file.LastDelimiter("\\/");
    return at ? file.SubString(1, at) : AnsiString();
}

bool isTextDump(const AnsiString& file)
{
    const std::string& s = file.str();
    const size_t sep = s.find_last_of("\\/");
    const size_t dot = s.rfind('.');
    // A dot before the last separator belongs to a folder name, so "run.txt/log" is not a text
    // dump.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
    return s.compare(dot, std::string::npos, ".txt") == 0;
}

} // namespace

// Adds to what the object already holds; nothing is cleared here except, through DecodeLog, the
// decoder state.
bool CGPSBinData::LoadFromFile(const AnsiString& file)
{
    if (isTextDump(file)) {
        CStringList lines;
        if (!lines.LoadFromFile(file)) return false;
        const int n = lines.GetCount();
        for (int i = 0; i < n; ++i) {
            Points.AddTextLine(lines.GetAt(i));
            PostProgress(GISPRG_STEP, 1, this);
        }
        return true;
    }
    CMemoryStream ms;
    if (!ms.LoadFromFile(file)) return false;
    // Set before decoding, because decoding already adds points.
    Points.SetWayPointPath(folderOf(file));
    return DecodeLog(ms.GetData(), ms.GetSize());
}

bool CGPSBinData::DecodeLog(const uint8_t* data, uint64_t size)
{
    // Must come before the first block, since ScanBlock works on whatever state it finds.
    ClearDecoderState();
    // The delay buffers have 32 slots.
    if (Points.GFSeedDelay > 32) Points.GFSeedDelay = 32;
    if (Points.GFSeedDelay < 0) Points.GFSeedDelay = 0;
    if (Points.SeedDelay2 > 32) Points.SeedDelay2 = 32;
    if (Points.SeedDelay2 < 0) Points.SeedDelay2 = 0;
    // A log of 1300 bytes gives blocks at 0 and 512, then a last one at 1024 with 276 bytes copied
    // and the rest zero.
    for (uint64_t off = 0; off < size; off += kGBDBlockSize) {
        if (size - off >= uint64_t(kGBDBlockSize)) {
            ScanBlock(data + off);
        } else {
            // The last, partial block: the bytes past the end read as zeros.
            uint8_t block[kGBDBlockSize] = {};
            std::memcpy(block, data + off, size_t(size - off));
            ScanBlock(block);
        }
        // Stopping keeps the records decoded so far.
        if (!PostProgress(GISPRG_STEP, 1, this)) return false;
    }
    return true;
}

bool CGPSBinData::ScanBlock(const uint8_t* block)
{
    bool empty = true;
    // Records start at multiples of 8 and type 0 is no record, so looking at the first byte of
    // each 8-byte unit is enough to skip an unused block.
    for (int u = 0; u < kGBDBlockSize; u += 8) {
        if (block[u]) {
            empty = false;
            break;
        }
    }
    if (empty) return true;
    int p = 0;
    // Every pass moves p forward by at least 8, so a block takes at most 64.
    while (p < kGBDBlockSize) {
        // The group is tried first because it is recognised only as four consecutive records. It
        // does not step past itself, so p is advanced here, whereas the generation decoders move p
        // themselves.
        if (DecodeFixGroup(PointBuf, block, p)) {
            p += 32;
            continue;
        }
        if (DecodeGen1(block, p) || DecodeGen2(block, p) || DecodeGen3(block, p)) continue;
        // Nothing matched at this position: step one unit and try again, so a damaged record does
        // not cost the rest of the block.
        p += 8;
    }
    return true;
}

bool DecodeLogCoordinate(const uint8_t* b, bool latitude, double& out)
{
    const int deg = latitude ? (b[0] & 0x7F) : b[0];
    const int min = b[1] & 0x7F;
    // Low byte first. Degrees 34, minutes byte 0x9E (30 with the sign bit) and 15000 thousandths,
    // or 15 arc-seconds, give -(34 + 0.5 + 0.004167) = -34.504167.
    const int th = b[2] | b[3] << 8;
    double v = deg + min / 60.0 + (th * 0.001) / 3600.0;
    if (b[1] & 0x80) v = -v;
    out = v;
    return deg <= (latitude ? 90 : 180) && min <= 60 && th <= 59999;
}

// Decodes four 8-byte records in fixed order: time (type 3), latitude (1), longitude (2) and fix
// quality (4). The point is filled and added only when types, checksums, coordinates and time all
// pass; a rejected group leaves it untouched.
bool CGPSBinData::DecodeFixGroup(GBDPOINT& point, const uint8_t* block, int& p)
{
    // Rounds up to the next record start, for example 13 to 16; the caller sees the rounded value
    // even on failure.
    if (p & 7) p = (p + 7) & ~7;
    if (p + 32 > kGBDBlockSize) return false;
    const uint8_t* g = block + p;
    if ((g[0] & 0x1F) != 3 || (g[8] & 0x1F) != 1 || (g[16] & 0x1F) != 2 || (g[24] & 0x1F) != 4) return false;
    for (int r = 0; r < 32; r += 8)
        if (!CheckGBDRecordSum(g + r, 8)) return false;
    double lat, lon;
    if (!DecodeLogCoordinate(g + 9, true, lat) || !DecodeLogCoordinate(g + 17, false, lon)) return false;
    int32_t seconds, day;
    if (LogLocalTime(g + 1, Points.GMTime, seconds, day) != LogTimeOk) return false;
    std::memset(&point, 0, sizeof point);
    point.Kind = (g[8] & 0x20) ? 3 : 2;
    point.PointType = 3;
    point.Y = lat;
    point.X = lon;
    point.Seconds = uint32_t(seconds);
    point.Day = day;
    // Altitude and speed are 16-bit tenths, low byte first: 1234 becomes 123.4. The quality bytes
    // below count in fifths, so 12 becomes 2.4.
    point.Altitude = float((g[13] | g[14] << 8) * 0.1);
    point.Speed = float((g[21] | g[22] << 8) * 0.1);
    point.PDop = float(g[25] * 0.2);
    point.Dop1 = float(g[26] * 0.2);
    point.Dop2 = float(g[27] * 0.2);
    // One byte holds two values: 0x38 gives SatView 8 and FixMode 3.
    point.SatView = g[28] & 0x0F;
    point.FixMode = g[28] >> 4;
    point.SatFix = g[29];
    point.GpsExtra = g[30];
    Points.Add(&point);
    return true;
}

// ---------------------------------------------------------------------------
// "GBD " record

bool CGPSBinData::Write(CMemoryStream& s)
{
    s.WriteStr("GBD ");
    s.WriteByte(Enabled);
    s.WriteString(FileName);
    // Results are collected before they are combined, so a failing part does not keep the later
    // ones from being written. Read relies on this order.
    const bool a = Points.Write(s);
    const bool b = Cfgs.Write(s);
    const bool c = States.Write(s);
    const bool d = Infos.Write(s);
    return a && b && c && d;
}

bool CGPSBinData::Read(CMemoryStream& s)
{
    if (!MatchRecordTag(s, "GBD ", 4)) return false;
    // Steps over the four tag characters and the NUL after them.
    s.ReadPos += 5;
    s.ReadByte(Enabled);
    s.ReadString(FileName);
    const bool a = Points.Read(s);
    const bool b = Cfgs.Read(s);
    const bool c = States.Read(s);
    const bool d = Infos.Read(s);
    // CurrentInfo is not part of the record, so it is marked as out of date until
    // UpdateCurrentInfo picks it again.
    InfoStale = 1;
    return a && b && c && d;
}
