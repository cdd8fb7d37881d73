// Colour classes for the tests of the seeded-track drawing and export: a
// colour and a lower threshold per class; shading leaves colours alone.
#pragma once

#include <utility>
#include <vector>

#include "seedlog/ColorScale.h"

class TestScale : public IColorScale {
public:
    explicit TestScale(std::vector<std::pair<TColor, double>> classes) : m_Classes(std::move(classes)) {}
    unsigned GetCount() const override { return unsigned(m_Classes.size()); }
    TColor GetColor(int i) const override { return m_Classes[size_t(i)].first; }
    double GetValue(int i) const override { return m_Classes[size_t(i)].second; }
    int FindClass(double v) const override
    {
        int c = 0;
        for (size_t i = 0; i < m_Classes.size(); ++i)
            if (m_Classes[i].second <= v) c = int(i);
        return c;
    }
    TColor Shade(TColor color, int) const override { return color; }

private:
    std::vector<std::pair<TColor, double>> m_Classes;
};
