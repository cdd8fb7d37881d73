// Helpers of the geometry tests: a view whose pixels are world units, a byte
// builder for expected records, and a recording progress sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/MemStream.h"
#include "gis/GISObject.h"
#include "gis/Projection.h"
#include "gis/Zoom.h"

namespace gistest {

// A W x H window showing one world unit per pixel; Sx/Sy give the world
// point that lands on a screen pixel.
struct PixelView {
    CZoom z;
    double x0 = 0, y0 = 0;
    int W, H;
    PixelView(int w, int h) : W(w), H(h)
    {
        z.ExtendLimits(0, 0, w, h);
        z.SetWindowSize(w, h);
        z.SetUnitsPerPixel(1);
        x0 = z.GetVisibleMinX();
        y0 = z.GetVisibleMinY();
    }
    double Wx(double sx) const { return x0 + sx; }
    double Wy(double sy) const { return y0 + (H - sy); }
};

// Little-endian record bytes.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& Tag(const char* t)
    {
        b.insert(b.end(), t, t + 5);
        return *this;
    }
    Bytes& Str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    template <class T>
    Bytes& Val(T v)
    {
        uint8_t tmp[sizeof(T)];
        std::memcpy(tmp, &v, sizeof(T));
        b.insert(b.end(), tmp, tmp + sizeof(T));
        return *this;
    }
    Bytes& U32(uint32_t v) { return Val(v); }
    Bytes& I32(int32_t v) { return Val(v); }
    Bytes& F64(double v) { return Val(v); }
    Bytes& U8(uint8_t v) { return Val(v); }
};

inline std::vector<uint8_t> Content(const CMemoryStream& s)
{
    const uint8_t* d = s.GetData();
    return d ? std::vector<uint8_t>(d, d + s.GetSize()) : std::vector<uint8_t>();
}

inline void Load(CMemoryStream& s, const std::vector<uint8_t>& bytes)
{
    if (!bytes.empty()) s.Write(bytes.data(), bytes.size());
    s.ReadPos = 0;
}

// Geographic WGS84 to UTM zone 20 south: a latitude beyond 89.00001 degrees
// is refused.
struct GeoToUtm {
    CCS2CS t;
    GeoToUtm()
    {
        CProjection geo;
        geo.SetType(PRJ_GEOGRAPHIC);
        CProjection utm;
        utm.SetType(PRJ_UTM);
        utm.SetUTMZone(20, false);
        t.SetSource(&geo);
        t.SetTarget(&utm);
    }
};

// A root with a sink that records the codes posted and can refuse after a
// given number of messages.
struct SinkRoot {
    CGISObject root{nullptr, GISOBJ_NONE};
    CGISProgress sink;
    SinkRoot()
    {
        root.Progress = &sink;
        root.PostProgress(GISPRG_BEGIN, AnsiString("t"), &root);
        root.PostProgress(GISPRG_TOTAL, 100, &root);
    }
};

} // namespace gistest
