// A rectangular dose area added to a prescription map in tests.
#pragma once

#include <gtest/gtest.h>

#include "gis/DPoints.h"
#include "map/SeedRateMap.h"

namespace test_common {

inline void DoseBox(CSeedRateMap& map, unsigned product, int dose, double x0, double y0, double x1, double y1)
{
    DPoints p;
    p.Add(x0, y0);
    p.Add(x1, y0);
    p.Add(x1, y1);
    p.Add(x0, y1);
    ASSERT_TRUE(map.AddArea(product, unsigned(dose), &p));
}

} // namespace test_common
