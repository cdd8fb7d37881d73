// Builds monitor-log records byte by byte for the tests: coordinates, dates,
// the GPS fix group and records of every generation, each closed with the
// byte that makes its sum 0 (the last byte of every record is unread).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace gbdlog {

using Bytes = std::vector<uint8_t>;

// Sets the last byte so that the record's bytes sum to 0 modulo 256.
inline void Seal(uint8_t* r, int len)
{
    uint8_t s = 0;
    for (int i = 0; i < len - 1; ++i) s = uint8_t(s + r[i]);
    r[len - 1] = uint8_t(0u - s);
}

inline void Put16(uint8_t* r, int at, unsigned v)
{
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

inline void Put32(uint8_t* r, int at, uint32_t v)
{
    Put16(r, at, v & 0xFFFF);
    Put16(r, at + 2, v >> 16);
}

// Degrees, minutes and thousandths of an arc-second (with the sign bit).
inline void PutCoord(uint8_t* r, int at, int deg, int min, int thousandths, bool negative)
{
    r[at] = uint8_t(deg);
    r[at + 1] = uint8_t(min | (negative ? 0x80 : 0));
    Put16(r, at + 2, unsigned(thousandths));
}

// A value in degrees, rounded to the thousandth of an arc-second.
inline void PutDegrees(uint8_t* r, int at, double v)
{
    const bool neg = v < 0;
    const long long th = std::llround(std::fabs(v) * 3600000.0);
    const int deg = int(th / 3600000), min = int(th / 60000 % 60), rest = int(th % 60000);
    PutCoord(r, at, deg, min, rest, neg);
}

struct Clock {
    int year = 2005, month = 3, day = 2, hour = 12, minute = 0, second = 0;
};

inline void PutClock(uint8_t* r, int at, const Clock& c)
{
    r[at] = uint8_t(c.year - 2000);
    r[at + 1] = uint8_t(c.month);
    r[at + 2] = uint8_t(c.day);
    r[at + 3] = uint8_t(c.hour);
    r[at + 4] = uint8_t(c.minute);
    r[at + 5] = uint8_t(c.second);
}

// The four 8-byte records of a GPS fix.
struct Fix {
    double lat = -34.5, lon = -58.25;
    Clock clock;
    unsigned altitude = 250, speed = 75;  // tenths
    uint8_t pdop = 10, dop1 = 11, dop2 = 12;
    uint8_t satView = 9, fixMode = 3, satFix = 7, extra = 4;
    bool marked = false;
};

inline Bytes FixGroup(const Fix& f)
{
    Bytes b(32, 0);
    b[0] = 3;
    b[1] = uint8_t(f.clock.year - 2000);
    b[2] = uint8_t(f.clock.month);
    b[3] = uint8_t(f.clock.day);
    b[4] = uint8_t(f.clock.hour);
    b[5] = uint8_t(f.clock.minute);
    b[6] = uint8_t(f.clock.second);
    b[8] = f.marked ? 0x21 : 0x01;
    PutDegrees(b.data(), 9, f.lat);
    Put16(b.data(), 13, f.altitude);
    b[16] = 2;
    PutDegrees(b.data(), 17, f.lon);
    Put16(b.data(), 21, f.speed);
    b[24] = 4;
    b[25] = f.pdop;
    b[26] = f.dop1;
    b[27] = f.dop2;
    b[28] = uint8_t(f.satView | f.fixMode << 4);
    b[29] = f.satFix;
    b[30] = f.extra;
    for (int r = 0; r < 32; r += 8) Seal(b.data() + r, 8);
    return b;
}

// A point record of type 7, 12, 13, 23, 24, 18 or 19.
struct Point {
    int type = 7;
    double lat = -34.5, lon = -58.25;
    Clock clock;
    unsigned speed = 75, altitude = 250;  // tenths
    uint8_t pdop = 10, satView = 9, fixMode = 3, satFix = 7;
    uint8_t extra1 = 100, extra2 = 20;
    unsigned alarm = 0x40;
    unsigned seed = 300;
    uint8_t typeBits = 0;  // gen 1: bit 7 of byte 26; gen 2: bits 6-7 of byte 27 (0..3)
    unsigned rpm = 1200, fert1 = 0, fert2 = 0;
    uint8_t extra3 = 1, extra4 = 2, extra5 = 3, extra6 = 4, extra7 = 5;
    unsigned prescId = 0, prescSeed = 0, prescFert1 = 0, prescFert2 = 0;
    bool zeroDate = false;
};

inline int PointLength(int type)
{
    switch (type) {
    case 7: return 32;
    case 12: case 18: case 23: return 40;
    default: return 48;
    }
}

inline Bytes PointRecord(const Point& p)
{
    const int len = PointLength(p.type);
    Bytes b(size_t(len), 0);
    uint8_t* r = b.data();
    r[0] = uint8_t(p.type);
    PutDegrees(r, 1, p.lat);
    PutDegrees(r, 5, p.lon);
    Put16(r, 9, p.speed);
    Put16(r, 11, p.altitude);
    if (!p.zeroDate) PutClock(r, 13, p.clock);
    else {
        r[16] = uint8_t(p.clock.hour);
        r[17] = uint8_t(p.clock.minute);
        r[18] = uint8_t(p.clock.second);
    }
    r[19] = p.pdop;
    r[20] = uint8_t(p.satView | p.fixMode << 4);
    r[21] = p.satFix;
    r[22] = p.extra1;
    r[23] = p.extra2;
    if (p.type == 7) {
        r[24] = uint8_t(p.alarm);
        r[25] = uint8_t(p.seed);
        r[26] = uint8_t(((p.seed >> 8) & 0x3F) | (p.typeBits ? 0x80 : 0));
        Put16(r, 27, p.rpm);
        r[29] = p.extra3;
    } else {
        Put16(r, 24, p.alarm);
        r[26] = uint8_t(p.seed);
        r[27] = uint8_t(((p.seed >> 8) & 0x3F) | (p.typeBits & 3) << 6);
        Put16(r, 28, p.rpm);
        Put16(r, 30, p.fert1);
        r[32] = p.extra3;
        r[33] = p.extra4;
        r[34] = p.extra5;
        r[35] = p.extra6;
        if (p.type == 23 || p.type == 24) {
            Put16(r, 36, p.fert2);
            r[38] = p.extra7;
        }
        if (p.type == 13 || p.type == 24 || p.type == 19) {
            Put16(r, 39, p.prescId);
            Put16(r, 41, p.prescSeed);
            Put16(r, 43, p.prescFert1);
            Put16(r, 45, p.prescFert2);
        }
    }
    Seal(r, len);
    return b;
}

// A record of the given type and length whose listed bytes are set (the rest
// zero), sealed.
inline Bytes Raw(int type, int len, std::initializer_list<std::pair<int, uint8_t>> bytes)
{
    Bytes b(size_t(len), 0);
    b[0] = uint8_t(type);
    for (auto [at, v] : bytes) b[size_t(at)] = v;
    Seal(b.data(), len);
    return b;
}

// A type-6 configuration: rows, byte 10 (row spacing / 5) and the fine mode.
inline Bytes Config6(int rows, int spacing5, bool fine, std::initializer_list<std::pair<int, uint8_t>> more = {})
{
    Bytes b(32, 0);
    b[0] = 6;
    Put16(b.data(), 1, 17);            // lot
    b[9] = uint8_t(rows | (fine ? 0x80 : 0));
    b[10] = uint8_t(spacing5);
    Put16(b.data(), 11, 500);          // offset 41: 300..1600
    b[13] = 4;                         // offset 45: 1..16
    b[14] = 4;                         // offset 49
    for (auto [at, v] : more) b[size_t(at)] = v;
    Seal(b.data(), 32);
    return b;
}

// A type-17 configuration with the row spacing bytes 8 and 11.
inline Bytes Config17(uint8_t b8, uint8_t b11, std::initializer_list<std::pair<int, uint8_t>> more = {})
{
    Bytes b(48, 0);
    b[0] = 17;
    Put16(b.data(), 2, 21);
    b[8] = b8;
    b[11] = b11;
    Put16(b.data(), 12, 500);
    b[14] = 4;
    b[15] = 4;
    for (auto [at, v] : more) b[size_t(at)] = v;
    Seal(b.data(), 48);
    return b;
}

// Records laid out in 512-byte blocks.
class Log {
public:
    // Appends the record at the next free multiple of 8 of the current block,
    // starting a new block when it does not fit.
    Log& Add(const Bytes& rec)
    {
        if (blocks_.empty() || pos_ + rec.size() > 512) NewBlock();
        std::memcpy(blocks_.back().data() + pos_, rec.data(), rec.size());
        pos_ += (rec.size() + 7) & ~size_t(7);
        return *this;
    }
    // Places the record at an offset of the current block.
    Log& At(size_t offset, const Bytes& rec)
    {
        if (blocks_.empty()) NewBlock();
        std::memcpy(blocks_.back().data() + offset, rec.data(), rec.size());
        pos_ = std::max(pos_, (offset + rec.size() + 7) & ~size_t(7));
        return *this;
    }
    Log& NewBlock()
    {
        blocks_.emplace_back(512, 0);
        pos_ = 0;
        return *this;
    }
    std::string Str() const
    {
        std::string s;
        for (const auto& b : blocks_) s.append(reinterpret_cast<const char*>(b.data()), b.size());
        return s;
    }
    const uint8_t* Block(size_t i) const { return blocks_[i].data(); }
    size_t Blocks() const { return blocks_.size(); }

private:
    std::vector<Bytes> blocks_;
    size_t pos_ = 0;
};

} // namespace gbdlog
