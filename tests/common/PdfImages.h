// The page pixels a printed PDF holds: its images taken out unchanged by
// pdfimages (one per band the printer sent) and stacked top to bottom.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/RunTool.h"

namespace test_common {

// prefix: where pdfimages writes its files ("<prefix>-000.png", ...).
inline QImage PdfBandPixels(const std::filesystem::path& pdf, const std::filesystem::path& prefix)
{
    auto r = RunTool({"pdfimages", "-png", pdf.string(), prefix.string()});
    EXPECT_TRUE(r.Ok()) << r.Text();
    std::vector<QImage> bands;
    int width = 0, height = 0;
    for (int i = 0;; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d.png", i);
        const std::filesystem::path file = prefix.string() + suffix;
        if (!std::filesystem::exists(file)) break;
        bands.push_back(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32));
        width = std::max(width, bands.back().width());
        height += bands.back().height();
    }
    QImage page(width, height, QImage::Format_RGB32);
    int y = 0;
    for (const QImage& b : bands) {
        for (int row = 0; row < b.height(); ++row)
            std::memcpy(page.scanLine(y + row), b.constScanLine(row), size_t(b.width()) * 4);
        y += b.height();
    }
    return page;
}

// Pixels that differ between two pages of one size, and pixels of the first
// that carry ink (not white).
struct PageDifference {
    int64_t differ = 0;
    int64_t inked = 0;
};
inline PageDifference ComparePages(const QImage& a, const QImage& b)
{
    PageDifference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            d.differ += a.pixel(x, y) != b.pixel(x, y);
            d.inked += (a.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        }
    return d;
}

} // namespace test_common
