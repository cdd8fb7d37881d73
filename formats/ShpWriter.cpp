#include "formats/ShpWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/BinFile.h"

static_assert(std::endian::native == std::endian::little, "shape records are written as little-endian bytes");

namespace {

struct Box {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    bool empty = true;
    void Add(double x, double y)
    {
        if (empty) {
            xmin = xmax = x;
            ymin = ymax = y;
            empty = false;
            return;
        }
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    void Add(const Box& b)
    {
        if (b.empty)
            return;
        Add(b.xmin, b.ymin);
        Add(b.xmax, b.ymax);
    }
    bool Finite() const
    {
        return std::isfinite(xmin) && std::isfinite(ymin) && std::isfinite(xmax) && std::isfinite(ymax);
    }
};

// Every point has a finite position: a NaN or an infinity would make the
// boxes of the files depend on where it stands, and no reader can use it.
bool AllFinite(const Pnt* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y))
            return false;
    return true;
}

// Gathers bytes and hands them to the file in large pieces.
class Emitter {
public:
    explicit Emitter(CBinFile& f) : m_file(f) { m_buf.reserve(kChunk); }
    void BE32(uint32_t v)
    {
        v = __builtin_bswap32(v);
        Put(&v, 4);
    }
    void LE32(int32_t v) { Put(&v, 4); }
    void Double(double v) { Put(&v, 8); }
    void Put(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_buf.insert(m_buf.end(), b, b + n);
        if (m_buf.size() >= kChunk)
            Flush();
    }
    bool Flush()
    {
        if (!m_buf.empty()) {
            if (!m_file.Append(m_buf.data(), m_buf.size()))
                m_ok = false;
            m_buf.clear();
        }
        return m_ok;
    }

private:
    static constexpr size_t kChunk = size_t(1) << 18;
    CBinFile& m_file;
    std::vector<uint8_t> m_buf;
    bool m_ok = true;
};

// The 100-byte header of both files.
void MakeHeader(uint8_t* h, uint32_t lengthWords, int32_t shapeType, const Box& box)
{
    std::memset(h, 0, 100);
    const uint32_t code = __builtin_bswap32(9994u);
    const uint32_t len = __builtin_bswap32(lengthWords);
    const int32_t version = 1000;
    const double b[4] = {box.xmin, box.ymin, box.xmax, box.ymax};
    std::memcpy(h, &code, 4);
    std::memcpy(h + 24, &len, 4);
    std::memcpy(h + 28, &version, 4);
    std::memcpy(h + 32, &shapeType, 4);
    std::memcpy(h + 36, b, sizeof b);
}

void WriteHeader(Emitter& e, uint32_t lengthWords, int32_t shapeType, const Box& box)
{
    uint8_t h[100];
    MakeHeader(h, lengthWords, shapeType, box);
    e.Put(h, sizeof h);
}

// The index: header and one entry per record of equal content length.
bool WriteIndex(const char* shxPath, uint32_t n, int32_t shapeType, const Box& box, uint32_t recordWords)
{
    CBinFile f;
    if (!f.CreateReplacement(shxPath))
        return false;
    Emitter e(f);
    WriteHeader(e, 50 + 4 * n, shapeType, box);
    for (uint32_t i = 0; i < n; ++i) {
        e.BE32(50 + (recordWords + 4) * i);
        e.BE32(recordWords);
    }
    return e.Flush() && f.Close();
}

struct Vec {
    double x, y;
};

// The side vector of a displacement: perpendicular to it, to the right of
// the direction of travel, of length w / 2; zero for no displacement.
Vec Side(Vec d, double w)
{
    double len = std::hypot(d.x, d.y);
    if (len == 0 || !std::isfinite(len))
        return {0, 0};
    double k = w / (2 * len);
    return {d.y * k, -d.x * k};
}

bool IsZero(Vec d) { return d.x == 0 && d.y == 0; }

// Writes one swath polygon: the corners on the right (+s) and on the left
// (-s) of travel at its start and at its end, as a clockwise closed ring.
void EmitPolygon(Emitter& e, int32_t number, Vec startR, Vec startL, Vec endR, Vec endL, Box& all)
{
    Box b;
    b.Add(startR.x, startR.y);
    b.Add(startL.x, startL.y);
    b.Add(endR.x, endR.y);
    b.Add(endL.x, endL.y);
    all.Add(b);
    e.BE32(uint32_t(number));
    e.BE32(64);
    e.LE32(5);
    e.Double(b.xmin);
    e.Double(b.ymin);
    e.Double(b.xmax);
    e.Double(b.ymax);
    e.LE32(1);
    e.LE32(5);
    e.LE32(0);
    const Vec ring[5] = {startR, startL, endL, endR, startR};
    for (const Vec& v : ring) {
        e.Double(v.x);
        e.Double(v.y);
    }
}

}  // namespace

bool SaveSHPPoints(const char* shpPath, const char* shxPath, const CArray<Pnt>& points)
{
    const uint32_t n = points.GetCount();
    if (!shpPath || n > kMaxSHPPoints)
        return false;
    const Pnt* p = points.GetData();
    if (!AllFinite(p, n))
        return false;
    Box box;
    for (uint32_t i = 0; i < n; ++i)
        box.Add(p[i].x, p[i].y);

    CBinFile f;
    if (!f.CreateReplacement(shpPath))
        return false;
    Emitter e(f);
    WriteHeader(e, 50 + 14 * n, 1, box);
    for (uint32_t i = 0; i < n; ++i) {
        e.BE32(i + 1);
        e.BE32(10);
        e.LE32(1);
        e.Double(p[i].x);
        e.Double(p[i].y);
    }
    if (!e.Flush() || !f.Close())
        return false;
    return !shxPath || WriteIndex(shxPath, n, 1, box, 10);
}

bool SaveSHPPolygons(const char* shpPath, const char* shxPath, double width, const CArray<Pnt>& points)
{
    const uint32_t n = points.GetCount();
    if (!shpPath || n > kMaxSHPPolygons)
        return false;
    const Pnt* p = points.GetData();
    const double w = width;
    if (!std::isfinite(w) || !AllFinite(p, n))
        return false;

    CBinFile f;
    if (!f.CreateReplacement(shpPath))
        return false;
    Emitter e(f);
    // The header goes in last, when the extent of every ring is known.
    static const uint8_t blank[100] = {};
    e.Put(blank, sizeof blank);

    Box all;
    uint32_t a = 0;
    while (a < n) {
        // The run [a, b): up to the next point that starts a new one.
        uint32_t b = a + 1;
        while (b < n && p[b].start == 0)
            ++b;
        const Vec p0 {p[a].x, p[a].y};
        if (b - a == 1) {
            const Vec ext {w / 2, w / 2};
            const Vec s = Side(ext, w);
            const Vec end {p0.x + ext.x, p0.y + ext.y};
            EmitPolygon(e, int32_t(a + 1), {p0.x + s.x, p0.y + s.y}, {p0.x - s.x, p0.y - s.y},
                        {end.x + s.x, end.y + s.y}, {end.x - s.x, end.y - s.y}, all);
        } else {
            Vec d {p[a + 1].x - p0.x, p[a + 1].y - p0.y};
            Vec s = Side(d, w);
            Vec startR {p0.x + s.x, p0.y + s.y};
            Vec startL {p0.x - s.x, p0.y - s.y};
            for (uint32_t j = a; j + 1 < b; ++j) {
                if (j > a) {
                    const Vec dj {p[j + 1].x - p[j].x, p[j + 1].y - p[j].y};
                    if (!IsZero(dj))
                        d = dj;
                }
                s = Side(d, w);
                const Vec endR {p[j + 1].x + s.x, p[j + 1].y + s.y};
                const Vec endL {p[j + 1].x - s.x, p[j + 1].y - s.y};
                EmitPolygon(e, int32_t(j + 1), startR, startL, endR, endL, all);
                startR = endR;
                startL = endL;
            }
            // The last point continues the swath one step further.
            const Vec last {p[b - 1].x + d.x, p[b - 1].y + d.y};
            EmitPolygon(e, int32_t(b), startR, startL, {last.x + s.x, last.y + s.y}, {last.x - s.x, last.y - s.y},
                        all);
        }
        a = b;
    }

    // The points' box widened by the width, grown to hold every ring.
    Box box;
    if (n == 0) {
        box.Add(-w, -w);
        box.Add(w, w);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            box.Add(p[i].x, p[i].y);
        box.xmin -= w;
        box.ymin -= w;
        box.xmax += w;
        box.ymax += w;
        box.Add(all);
    }
    // Finite points far apart can still reach an infinite corner.
    if (!box.Finite())
        return false;
    uint8_t h[100];
    MakeHeader(h, 50 + 68 * n, 5, box);
    if (!e.Flush() || !f.WriteAt(0, h, sizeof h) || !f.Close())
        return false;
    return !shxPath || WriteIndex(shxPath, n, 5, box, 64);
}
