// World-to-screen conversion of point lists and the two single-pass
// clippers that turn a world path into screen points: the one of tracks
// (crossings on a frame 1000 pixels around the window) and the one of point
// lists (crossings one window beyond it, and a one-pixel border).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "gis/GisUtil.h"
#include "gis/Zoom.h"

// Segment P-Q against a rectangle with min <= max on both axes, borders
// included: the quick rejections, either end inside, then the crossings of
// the segment's line with y = min y, y = max y, x = min x and x = max x.
inline bool SegmentMeetsBox(double px, double py, double qx, double qy, double minX, double minY, double maxX,
                            double maxY)
{
    if ((px < minX && qx < minX) || (px > maxX && qx > maxX) || (py < minY && qy < minY) ||
        (py > maxY && qy > maxY))
        return false;
    if (minX <= px && px <= maxX && minY <= py && py <= maxY) return true;
    if (minX <= qx && qx <= maxX && minY <= qy && qy <= maxY) return true;
    if (px == qx && py == qy) return false;
    const double dx = qx - px, dy = qy - py;
    if (dy != 0) {
        const double xa = px + (minY - py) * dx / dy;
        if (minX <= xa && xa <= maxX) return true;
        const double xb = px + (maxY - py) * dx / dy;
        if (minX <= xb && xb <= maxX) return true;
    }
    if (dx != 0) {
        const double ya = py + (minX - px) * dy / dx;
        if (minY <= ya && ya <= maxY) return true;
        const double yb = py + (maxX - px) * dy / dx;
        if (minY <= yb && yb <= maxY) return true;
    }
    return false;
}

// A snapshot of a view's conversion: the same arithmetic as
// CZoom::WorldToScreenX / WorldToScreenY, read once per list.
struct CScreenMap {
    explicit CScreenMap(CZoom& view)
        : visMinX(view.GetVisibleMinX()), visMaxX(view.GetVisibleMaxX()), visMinY(view.GetVisibleMinY()),
          visMaxY(view.GetVisibleMaxY()), ppuX(view.GetPixelsPerUnitX()), ppuY(view.GetPixelsPerUnitY()),
          W(view.GetWindowWidth()), H(view.GetWindowHeight())
    {
    }
    int64_t X(double x) const { return visMinX < visMaxX ? SaturateToInt32((x - visMinX) * ppuX) : 0; }
    int64_t Y(double y) const { return visMinY < visMaxY ? SaturateToInt32(double(H) - ppuY * (y - visMinY)) : 0; }

    double visMinX, visMaxX, visMinY, visMaxY, ppuX, ppuY;
    int64_t W, H;
};

// A screen coordinate beyond this magnitude abandons the conversion.
constexpr int64_t GIS_SCREEN_ABANDON = 536870911;

namespace screenclip {

constexpr unsigned kLeft = 1, kRight = 2, kAbove = 4, kBelow = 8;

struct SPt {
    int64_t x, y;
    bool operator==(const SPt&) const = default;
};

inline unsigned Outcode(const SPt& p, int64_t W, int64_t H)
{
    return (p.x < 0 ? kLeft : 0) | (p.x > W ? kRight : 0) | (p.y < 0 ? kAbove : 0) | (p.y > H ? kBelow : 0);
}

// x of the line P-Q at y = c and y at x = c, truncated and saturated.
inline int64_t XAtY(int64_t c, const SPt& P, const SPt& Q)
{
    return SaturateToInt32(double(P.x) + double(c - P.y) * double(Q.x - P.x) / double(Q.y - P.y));
}
inline int64_t YAtX(int64_t c, const SPt& P, const SPt& Q)
{
    return SaturateToInt32(double(P.y) + double(c - P.x) * double(Q.y - P.y) / double(Q.x - P.x));
}

inline bool Between(int64_t v, int64_t a, int64_t b) { return a <= b ? (a <= v && v <= b) : (b <= v && v <= a); }

} // namespace screenclip

// The track clipper. Emit receives (x, y, source index).
template <class Emit>
class CTrackClipper {
public:
    static constexpr int64_t F = 1000;

    CTrackClipper(int64_t W, int64_t H, Emit emit) : W_(W), H_(H), emit_(emit) {}

    // The first point.
    bool Start(int64_t x, int64_t y, int32_t k)
    {
        P_ = {x, y};
        cp_ = screenclip::Outcode(P_, W_, H_);
        if (!cp_) emit_(x, y, k);
        return true;
    }

    // The segment from the previous point to (x, y); k is the source index
    // of its end. first: the first segment of the path; closing: the segment
    // back to the first point of a ring. False when the point is too far.
    bool Segment(int64_t x, int64_t y, int32_t k, bool first, bool closing)
    {
        using namespace screenclip;
        const SPt Q{x, y};
        if (std::llabs(x) > GIS_SCREEN_ABANDON || std::llabs(y) > GIS_SCREEN_ABANDON) return false;
        if (Q == P_) return true;
        const unsigned cq = Outcode(Q, W_, H_);
        if (!cp_ && !cq) {
            if (!closing) emit_(Q.x, Q.y, k);
        } else if (cp_ && !cq) {
            const SPt e = OnFrame(cp_, P_, Q);
            emit_(e.x, e.y, k);
            if (!closing) emit_(Q.x, Q.y, k);
        } else if (!cp_ && cq) {
            const SPt e = OnFrame(cq, P_, Q);
            emit_(e.x, e.y, k);
        } else if (cp_ & cq) {
            if (first) {
                const SPt a = Pin(P_);
                emit_(a.x, a.y, k);
            }
            const SPt b = Pin(Q);
            emit_(b.x, b.y, k);
        } else {
            Across(Q, k);
        }
        P_ = Q;
        cp_ = cq;
        return true;
    }

private:
    int64_t W_, H_;
    Emit emit_;
    screenclip::SPt P_{0, 0};
    unsigned cp_ = 0;

    // The point of the line P-Q on the frame line of the first outside side
    // of code (above, below, left, right).
    screenclip::SPt OnFrame(unsigned code, const screenclip::SPt& P, const screenclip::SPt& Q) const
    {
        using namespace screenclip;
        if (code & kAbove) return {XAtY(-F, P, Q), -F};
        if (code & kBelow) return {XAtY(H_ + F, P, Q), H_ + F};
        if (code & kLeft) return {-F, YAtX(-F, P, Q)};
        return {W_ + F, YAtX(W_ + F, P, Q)};
    }

    screenclip::SPt Pin(const screenclip::SPt& p) const
    {
        return {p.x < 0 ? -F : (p.x > W_ ? W_ + F : p.x), p.y < 0 ? -F : (p.y > H_ ? H_ + F : p.y)};
    }

    // Both ends outside with no side in common: the two frame crossings that
    // the segment may have, nearer one first.
    void Across(const screenclip::SPt& Q, int32_t k)
    {
        using namespace screenclip;
        const SPt& P = P_;
        const bool hasY = P.y != Q.y, hasX = P.x != Q.x;
        const int64_t h = hasY ? XAtY(H_ + F, P, Q) : 0, l = hasY ? XAtY(-F, P, Q) : 0;
        const int64_t m = hasX ? YAtX(-F, P, Q) : 0, o = hasX ? YAtX(W_ + F, P, Q) : 0;
        SPt slot[2];
        int n = 0;
        auto take = [&](bool cond, SPt c) {
            if (cond && n < 2) slot[n++] = c;
        };
        take(hasY && 0 <= h && h <= W_, {h, H_ + F});
        take(hasY && l != h && 0 <= l && l <= W_, {l, -F});
        take(hasX && 0 <= m && m <= H_, {-F, m});
        take(hasX && 0 <= o && o <= H_, {W_ + F, o});
        take(hasY && Between(h, P.x, Q.x), {h, H_ + F});
        take(hasY && l != h && Between(l, P.x, Q.x), {l, -F});
        take(hasX && Between(m, P.y, Q.y), {-F, m});
        take(hasX && Between(o, P.y, Q.y), {W_ + F, o});
        if (n < 2) return;
        for (SPt& c : slot) {
            c.x = c.x < -F ? -F : (c.x > W_ + F ? W_ + F : c.x);
            c.y = c.y < -F ? -F : (c.y > H_ + F ? H_ + F : c.y);
        }
        const int64_t d0 = std::llabs(P.x - slot[0].x) + std::llabs(P.y - slot[0].y);
        const int64_t d1 = std::llabs(P.x - slot[1].x) + std::llabs(P.y - slot[1].y);
        const SPt& a = d0 < d1 ? slot[0] : slot[1];
        const SPt& b = d0 < d1 ? slot[1] : slot[0];
        emit_(a.x, a.y, k);
        emit_(b.x, b.y, k);
    }
};
