// The prescription test point publishes a position only when the clicked
// pixel converts to degrees within the globe; otherwise the position half of
// the shared block keeps what it held.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/QtTestApp.h"
#include "map/GBDMap.h"

namespace {

class PointMap : public CGBDMap {
public:
    PointMap() : CGBDMap(false) {}
    void Place(double cx, double cy, double upp)
    {
        SetWindowSize(400, 300);
        ExtendLimits(cx - 1e7, cy - 1e7, cx + 1e7, cy + 1e7);
        m_CenterX = cx;
        m_CenterY = cy;
        m_ShownW = upp * 400;
        m_ShownH = upp * 300;
        UpdateVisibleX();
        UpdateVisibleY();
    }
    void Click(int x, int y) { SRMTestPoint(x, y); }
};

TEST(TestPoint, PositionHalfKeptWhenThePixelHasNoDegrees)
{
    test_common::EnsureQtApp();
    struct Case {
        const char* name;
        double cx, cy;
        bool published;
    };
    // UTM 21 south: the field converts; a point hundreds of thousands of
    // kilometres away does not give degrees on the globe.
    const Case cases[] = {
        {"field", 500000, 6200000, true},
        {"far beyond the zone", 9e8, 9e8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointMap map;
        map.GetTargetProjection()->SetType(PRJ_UTM);
        map.GetTargetProjection()->SetUTMZone(21, false);
        map.Place(c.cx, c.cy, 1.0);
        CSharedSRMData reader;
        ASSERT_NE(reader.pView, nullptr);
        auto* block = static_cast<uint8_t*>(reader.pView);
        std::memset(block, 0xAB, CSharedSRMData::kSize);
        map.Click(200, 150);
        const std::vector<uint8_t> untouched(CSharedSRMData::kSize - 36, 0xAB);
        const std::vector<uint8_t> half(block + 36, block + CSharedSRMData::kSize);
        EXPECT_EQ(half != untouched, c.published);
        // No dose area anywhere: the dose half is never written.
        EXPECT_EQ(std::vector<uint8_t>(block, block + 36), std::vector<uint8_t>(36, 0xAB));
        if (c.published) {
            int32_t lon = 0, lat = 0;
            std::memcpy(&lon, block + 40, 4);
            std::memcpy(&lat, block + 44, 4);
            EXPECT_NEAR(lon / 3.6e6, -57.0, 0.01);
            EXPECT_NEAR(lat / 3.6e6, -34.32, 0.05);
        }
    }
}

} // namespace
