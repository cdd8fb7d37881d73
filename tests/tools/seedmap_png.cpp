// Draws the seeding map of a monitor log once per map type and writes each
// picture as a PNG, for people to look at.
//
//   seedmap_png LOG.gbd OUTDIR
//
// The log is read into lots with a UTM zone 21 south map; OUTDIR receives
// map_0_lotes.png ... map_7_fecha.png (1000 x 750, tracks as wide as the
// implement for the speed and density maps). Exit status 0 when every map
// drew something.
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/draw/Bitmap.h"
#include "gis/Zoom.h"
#include "platform/gdi/Graphics.h"
#include "platform/vcl/Classes.h"
#include "seedlog/GBDRecord.h"
#include "seedlog/TrackRuns.h"
#include "tests/common/QtTestApp.h"

// Turns one log into a series of colour-coded track maps. The records are read and filtered into a
// selection, whose extent fixes one shared view; the selection is projected through that view
// once, and its smallest and largest values set the class thresholds. Each map then pairs a colour
// scale with a drawing style and is painted on its own bitmap, which is copied pixel by pixel into
// a QImage and saved.
TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

// Classes with thresholds spread evenly over [low, high], blue to red.
class Ramp : public IColorScale {
public:
    // Each value is the lower bound of its class, so the last class starts below high: count 3
    // over 0 to 30 gives 0, 10 and 20.
    Ramp(int count, double low, double high)
    {
        for (int i = 0; i < count; ++i) {
            // A single class would divide by zero, so it takes 255 directly.
            const int r = count > 1 ? 255 * i / (count - 1) : 255;
            // Red sits in the low byte and blue in the third; three classes have red 0, 127 and
            // 255.
            m_Colors.push_back(TColor(r | (80 << 8) | ((255 - r) << 16)));
            m_Values.push_back(low + (high - low) * i / std::max(1, count));
        }
    }
    Ramp(std::vector<TColor> colors, std::vector<double> values) : m_Colors(colors), m_Values(values) {}
    unsigned GetCount() const override { return unsigned(m_Colors.size()); }
    TColor GetColor(int i) const override { return m_Colors[size_t(i)]; }
    double GetValue(int i) const override { return m_Values[size_t(i)]; }
    // Gives the last class whose threshold does not exceed v; a v below them all falls in class 0.
    // Where thresholds repeat the later one wins: with 0, 0, 255 a v of 0 gives class 1.
    int FindClass(double v) const override
    {
        int c = 0;
        for (size_t i = 0; i < m_Values.size(); ++i)
            if (m_Values[i] <= v) c = int(i);
        return c;
    }
    TColor Shade(TColor color, int) const override { return color; }

private:
    std::vector<TColor> m_Colors;
    std::vector<double> m_Values;
};

bool SavePng(CBitMap& bmp, const std::string& file)
{
    const int w = bmp.GetWidth(), h = bmp.GetHeight();
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // TColor keeps red in the low byte and qRgb keeps blue there, so copying the number
            // whole would swap the two.
            const uint32_t c = uint32_t(bmp.GetPixel(x, y));
            img.setPixel(x, y, qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
        }
    return img.save(QString::fromStdString(file), "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: seedmap_png LOG.gbd OUTDIR\n");
        return 2;
    }
    test_common::EnsureQtApp();
    CGBDRecord rec;
    rec.Settings.CS2CS.GetTarget()->SetType(PRJ_UTM);
    rec.Settings.CS2CS.GetTarget()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(argv[1]));
    if (!rec.ReadGBDFiles(&names)) {
        std::fprintf(stderr, "seedmap_png: %s gave no log\n", argv[1]);
        return 1;
    }
    rec.ApplyFilters(nullptr, nullptr, "");
    CGBDRecordSel* sel = rec.GetSelection();
    sel->Refresh();
    const CGISObjectArea& e = sel->Extent;
    // Written as a negated test so that a NaN bound is refused along with an extent of no width or
    // height.
    if (!(e.MaxX > e.MinX && e.MaxY > e.MinY)) {
        std::fprintf(stderr, "seedmap_png: empty map\n");
        return 1;
    }
    const int W = 1000, H = 750;
    CGISZoom view;
    view.m_pProjection = rec.Settings.CS2CS.GetTarget();
    view.SetWindowSize(W, H);
    view.ExtendLimits(e.MinX, e.MinY, e.MaxX, e.MaxY);
    // The larger ratio lets both directions fit, and 1.1 leaves a margin: 2000 by 750 units give
    // ratios 2 and 1, so 2.2 units per pixel and tracks about 909 pixels across.
    view.SetUnitsPerPixel(std::max((e.MaxX - e.MinX) / W, (e.MaxY - e.MinY) / H) * 1.1);
    sel->WorldToScreen(&view);

    // Ranges of the values over the selection's merged extremes.
    sel->Refresh();
    const GBDPOINT* lo = sel->Merged.GetMinPoint();
    const GBDPOINT* hi = sel->Merged.GetMaxPoint();
    // Day and seconds are joined into one count so that the date scale runs on across midnight.
    const double t0 = double(lo->Day) * 86400.0 + lo->Seconds;
    const double t1 = double(hi->Day) * 86400.0 + hi->Seconds;
    struct Map {
        const char* name;
        Ramp scale;
        int style;
    };
    // The position in this list is the type number handed to Draw and the digit in the file name,
    // so the entries must keep their order.
    std::vector<Map> maps = {
        {"lotes", Ramp(1, 0, 1), GBDMAP_STYLE_LINES},
        {"velocidad", Ramp(6, lo->Speed, hi->Speed), GBDMAP_STYLE_REALWIDTH},
        {"semillas_pm", Ramp(3, lo->Seed, hi->Seed), GBDMAP_STYLE_REALWIDTH},
        {"semillas_kgha", Ramp(3, lo->Seed, hi->Seed), GBDMAP_STYLE_REALWIDTH},
        {"fertilizante1", Ramp(3, lo->Fert1, hi->Fert1), GBDMAP_STYLE_LINES},
        {"fertilizante2", Ramp(3, lo->Fert2, hi->Fert2), GBDMAP_STYLE_LINES},
        {"alarmas", Ramp({0x00C000, 0x00C0FF, 0x0000FF}, {0, 0, 255}), GBDMAP_STYLE_LINESPOINTS},
        {"fecha", Ramp(16, t0, t1), GBDMAP_STYLE_LINES},
    };
    int failures = 0;
    for (int type = 0; type < int(maps.size()); ++type) {
        CBitMap bmp(pf32bit, bmDIB);
        bmp.Create(W, H);
        bmp.Fill(clWhite);
        const bool drew = sel->Draw(&view, bmp.GetCanvas(), &maps[size_t(type)].scale, type,
                                    maps[size_t(type)].style, 100);
        const std::string file = std::string(argv[2]) + "/map_" + std::to_string(type) + "_" +
                                 maps[size_t(type)].name + ".png";
        const bool saved = SavePng(bmp, file);
        std::printf("%s: %s%s\n", file.c_str(), drew ? "drawn" : "nothing drawn", saved ? "" : " (not saved)");
        // A coarse-grain log draws nothing on the fine-grain density map.
        if (!saved || (!drew && type != GBDMAP_DRAW_SEEDKGHA && type != GBDMAP_DRAW_SEEDPM)) ++failures;
    }
    return failures ? 1 : 0;
}
