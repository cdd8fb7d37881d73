// The map view control on a real layer window: toolkit mouse, wheel and key
// events go through the bridge into the control's handlers; the overlay and
// the back bitmap are checked pixel by pixel at known world points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/EncoderSample.h"
#include "common/CommaLocale.h"
#include "common/LayerWindowTest.h"
#include "common/RunTool.h"
#include "common/TestDirs.h"
#include "foundation/MemStream.h"
#include "foundation/draw/Bitmap.h"
#include "gis/Polygon.h"
#include "map/GBDMap.h"
#include "map/MonitorExport.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"
#include "platform/vcl/Classes.h"

namespace {

// The control with a view that can be placed exactly.
class TestMap : public CGBDMap {
public:
    explicit TestMap(bool save = false) : CGBDMap(save) {}
    // Centre and units per pixel inside wide limits.
    void SetWorld(double cx, double cy, double upp)
    {
        ExtendLimits(-1e6, -1e6, 1e6, 1e6);
        m_CenterX = cx;
        m_CenterY = cy;
        m_ShownW = upp * GetWindowWidth();
        m_ShownH = upp * GetWindowHeight();
        UpdateVisibleX();
        UpdateVisibleY();
    }
    double CenterX() { return GetCenterX(); }
    double CenterY() { return GetCenterY(); }
    uint32_t NewAreaCount() const { return m_NewArea.GetCount(); }
    double NewAreaX(uint32_t i) const { return m_NewArea.GetX(i); }
    double NewAreaY(uint32_t i) const { return m_NewArea.GetY(i); }
};

DPoints* Square(double x0, double y0, double x1, double y1)
{
    auto* p = new DPoints();
    p->Add(x0, y0);
    p->Add(x1, y0);
    p->Add(x1, y1);
    p->Add(x0, y1);
    return p;
}

TColor Inverse(TColor c) { return TColor(~uint32_t(c) & 0xFFFFFF); }

class MapViewTest : public test_common::LayerWindowTest {
protected:
    void SetUp() override
    {
        LayerWindowTest::SetUp();
        if (HasFatalFailure()) return;
        SetUiHost(&host);
        win = CreateLayerWindow(top, 0, 0, 400, 300, nullptr);
        ASSERT_TRUE(IsWindow(win));
        QCoreApplication::processEvents();
        map = std::make_unique<TestMap>();
        map->Attach(win);
        ASSERT_EQ(map->GetWindowWidth(), 400);
        ASSERT_EQ(map->GetWindowHeight(), 300);
        map->SetWorld(200, 150, 1.0);   // world x = pixel x, world y = 300 - pixel y
        map->Redraw();
    }
    void TearDown() override
    {
        map.reset();
        if (IsWindow(win)) DestroyWindow(win);
        SetUiHost(nullptr);
        LayerWindowTest::TearDown();
    }

    void Send(QEvent::Type t, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m = {})
    {
        QWidget* w = WidgetFromWindow(win);
        QMouseEvent e(t, QPointF(p), QPointF(w->mapToGlobal(p)), b, bs, m);
        QApplication::sendEvent(w, &e);
    }
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        Send(QEvent::MouseButtonPress, p, b, b, m);
    }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        Send(QEvent::MouseButtonRelease, p, b, Qt::NoButton, m);
    }
    void Move(QPoint p, Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers m = {})
    {
        Send(QEvent::MouseMove, p, Qt::NoButton, held, m);
    }
    void Click(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        Press(p, b);
        Release(p, b);
    }
    void Key(int key, Qt::KeyboardModifiers m = {})
    {
        QWidget* w = WidgetFromWindow(win);
        QKeyEvent down(QEvent::KeyPress, key, m);
        QApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(w, &up);
    }
    void Wheel(QPoint p, int delta, Qt::KeyboardModifiers m = {})
    {
        QWidget* w = WidgetFromWindow(win);
        QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }
    // One paint of the control into a window-sized target.
    void Paint()
    {
        ASSERT_TRUE(target.Create(400, 300, 24));
        ASSERT_TRUE(map->OnPaint(target.GetCanvas()));
    }
    // Two prescription areas: product 1 on world (100,100)-(200,200) with
    // dose 50 and product 2 on (250,100)-(350,200) with dose 70.
    void AddTwoAreas()
    {
        std::unique_ptr<DPoints> a(Square(100, 100, 200, 200)), b(Square(250, 100, 350, 200));
        ASSERT_TRUE(map->SeedRateMap.AddArea(1, 50, a.get()));
        ASSERT_TRUE(map->SeedRateMap.AddArea(2, 70, b.get()));
        map->SeedRateMap.Layers.ToScreen(map.get());
    }
    CGISPolygonLayer* Layer(int p) { return map->SeedRateMap.Layers.GetAt(uint32_t(p)); }

    ScriptedUiHost host;
    HWND win = nullptr;
    std::unique_ptr<TestMap> map;
    CBitMap target;
};

TEST_F(MapViewTest, ZoomAllOnAnEmptyProjectKeepsAUsableView)
{
    std::vector<int> cursors;
    map->SetOnCursor([&](void*, int32_t c) { cursors.push_back(c); }, nullptr);
    map->SetTool(GBDMAP_TOOL_AREA);
    Click(QPoint(10, 10));
    ASSERT_TRUE(map->NewProject());
    EXPECT_EQ(map->GetTool(), GBDMAP_TOOL_PAN);
    EXPECT_EQ(map->GetCursor(), GBDMAP_CUR_ZOOMPOS);
    ASSERT_TRUE(map->ZoomAll());
    const double upp = map->GetUnitsPerPixelX();
    EXPECT_TRUE(std::isfinite(upp) && upp > 0);
    // Pixels still map to distinct world points.
    EXPECT_LT(map->PixelToWorldX(10), map->PixelToWorldX(20));
    EXPECT_GT(map->PixelToWorldY(10), map->PixelToWorldY(20));
}

TEST_F(MapViewTest, PixelToWorldFollowsTheView)
{
    EXPECT_DOUBLE_EQ(map->PixelToWorldX(0), 0);
    EXPECT_DOUBLE_EQ(map->PixelToWorldX(123), 123);
    EXPECT_DOUBLE_EQ(map->PixelToWorldY(0), 300);
    EXPECT_DOUBLE_EQ(map->PixelToWorldY(300), 0);
    map->SetWorld(1000, 2000, 2.0);
    EXPECT_DOUBLE_EQ(map->PixelToWorldX(100), 1000 - 400 + 200);
    EXPECT_DOUBLE_EQ(map->PixelToWorldY(100), 2000 - 300 + 400);
}

TEST_F(MapViewTest, ToolTableCursorsReachTheOwner)
{
    std::vector<int> seen;
    map->SetOnCursor([&](void*, int32_t c) { seen.push_back(c); }, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), GBDMAP_CUR_ZOOMPOS);   // the stored cursor of a new control
    struct Row {
        int tool, idle, downL, downR, moveL;
    };
    const Row rows[] = {
        {1, 11, 11, 11, 11}, {2, 8, 9, 9, 9},     {4, 2, 3, 4, 5},      {8, 7, 7, 7, 7},      {9, 6, 6, 6, 6},
        {10, 12, 12, 12, 12}, {14, 14, 14, 14, 14}, {15, 15, 15, 15, 15}, {16, 17, 17, 17, 17},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tool);
        ASSERT_TRUE(map->SetTool(r.tool));
        EXPECT_EQ(seen.back(), r.idle);
        map->SetButtonCursor(r.tool, GBDMAP_KEY_LBUTTON);
        EXPECT_EQ(seen.back(), r.downL);
        map->SetButtonCursor(r.tool, GBDMAP_KEY_RBUTTON);
        EXPECT_EQ(seen.back(), r.downR);
        map->SetMoveCursor(r.tool, GBDMAP_KEY_LBUTTON);
        EXPECT_EQ(seen.back(), r.moveL);
        Key(Qt::Key_Escape);
    }
    // The zoom tool through real input: a left press shows the zoom-in
    // cursor, a right press the zoom-out one, a release the idle one.
    map->SetTool(GBDMAP_TOOL_ZOOM);
    Press(QPoint(50, 50));
    EXPECT_EQ(seen.back(), 3);
    Release(QPoint(50, 50));
    EXPECT_EQ(seen.back(), 2);
    Press(QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(seen.back(), 4);
    Release(QPoint(50, 50), Qt::RightButton);
    // IPZ hovering shows its own idle cursor, not the information one.
    map->SetTool(GBDMAP_TOOL_IPZ);
    EXPECT_EQ(seen.back(), 13);
    Move(QPoint(60, 60));
    EXPECT_EQ(map->GetSubTool(), GBDMAP_TOOL_INFO);
    EXPECT_EQ(seen.back(), 13);
    EXPECT_STREQ(GBDMapCursorName(16), "IDC_SRMEDITMOVPT");
    EXPECT_EQ(GBDMapCursorName(0), nullptr);
    EXPECT_EQ(GBDMapCursorName(18), nullptr);
    EXPECT_FALSE(map->SetTool(17));
    EXPECT_FALSE(map->SetTool(-1));
}

TEST_F(MapViewTest, WheelAcceptsTheWindowEdgeOnly)
{
    const double before = map->GetUnitsPerPixelX();
    Wheel(QPoint(401, 150), -120);
    EXPECT_DOUBLE_EQ(map->GetUnitsPerPixelX(), before);
    Wheel(QPoint(400, 150), -120);   // backward turn zooms in by 1.1
    EXPECT_NEAR(map->GetUnitsPerPixelX(), before / 1.1, 1e-9);
    Wheel(QPoint(400, 150), 120, Qt::ShiftModifier);   // forward with Shift zooms out by 1.5
    EXPECT_NEAR(map->GetUnitsPerPixelX(), before / 1.1 * 1.5, 1e-9);
    // The world point under the wheel stays put.
    EXPECT_NEAR(map->PixelToWorldX(400), 400, 1e-6);
}

TEST_F(MapViewTest, ArrowKeysScrollBySteps)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        double dx, dy;
    };
    const Case cases[] = {
        {Qt::Key_Left, {}, 10, 0},
        {Qt::Key_Right, {}, -10, 0},
        {Qt::Key_Up, Qt::ShiftModifier, 0, -100},
        {Qt::Key_Down, Qt::ControlModifier, 0, 1},
        {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier, 100, 0},   // Shift wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        map->SetWorld(200, 150, 1.0);
        Key(c.key, c.mods);
        // Screen y grows downwards: a positive pixel step up the screen moves
        // the centre down in world y.
        EXPECT_NEAR(map->CenterX(), 200 + c.dx, 1e-9);
        EXPECT_NEAR(map->CenterY(), 150 + c.dy, 1e-9);
    }
    // Numeric-pad plus zooms in by 1.5, minus with Shift out by 1.1.
    map->SetWorld(200, 150, 1.0);
    Key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1 / 1.5, 1e-9);
    Key(Qt::Key_Minus, Qt::KeypadModifier | Qt::ShiftModifier);
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1.1 / 1.5, 1e-9);
}

TEST_F(MapViewTest, IpzSwitchesToPanBeyondFivePixels)
{
    map->SetTool(GBDMAP_TOOL_IPZ);
    // Five pixels: still a click, which zooms in at the release point.
    Press(QPoint(200, 150));
    Move(QPoint(205, 150), Qt::LeftButton);
    EXPECT_EQ(map->GetSubTool(), GBDMAP_TOOL_ZOOM);
    Release(QPoint(205, 150));
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1 / 1.5, 1e-9);
    EXPECT_NEAR(map->PixelToWorldX(205), 205, 1e-6);

    // Six pixels: pan for the rest of the drag, and the release does not zoom.
    map->SetWorld(200, 150, 1.0);
    Press(QPoint(200, 150));
    Move(QPoint(206, 150), Qt::LeftButton);
    EXPECT_EQ(map->GetSubTool(), GBDMAP_TOOL_PAN);
    Move(QPoint(204, 150), Qt::LeftButton);   // back within 5: still panning
    EXPECT_EQ(map->GetSubTool(), GBDMAP_TOOL_PAN);
    Release(QPoint(204, 150));
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1.0, 1e-12);
    EXPECT_NEAR(map->CenterX(), 196, 1e-9);   // the map followed the mouse 4 pixels right
    // A right click zooms out.
    Click(QPoint(100, 100), Qt::RightButton);
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1.5, 1e-9);
}

TEST_F(MapViewTest, ZoomBoxIsFittedDrawnOnTheOverlayAndZoomsOnRelease)
{
    map->SetTool(GBDMAP_TOOL_ZOOM);
    CBitMap back(map->m_Bitmap);
    Press(QPoint(200, 150));
    Move(QPoint(300, 160), Qt::LeftButton);
    EXPECT_EQ(map->GetDragHalfW(), 100);
    EXPECT_EQ(map->GetDragHalfH(), 10);
    Paint();
    EXPECT_EQ(map->GetDragHalfW(), 100);
    EXPECT_EQ(map->GetDragHalfH(), 75);
    const CBitMap& ov = map->GetOverlay();
    // The box's corners and edges are inverted; inside and outside are not.
    for (auto [x, y] : {std::pair{100, 75}, {300, 225}, {200, 75}, {100, 150}}) {
        SCOPED_TRACE(x * 1000 + y);
        EXPECT_EQ(ov.GetPixel(x, y), Inverse(back.GetPixel(x, y)));
        EXPECT_EQ(target.GetPixel(x, y), ov.GetPixel(x, y));
    }
    EXPECT_EQ(ov.GetPixel(200, 150), back.GetPixel(200, 150));
    EXPECT_EQ(ov.GetPixel(99, 75), back.GetPixel(99, 75));
    // Nothing of it in the back bitmap.
    for (int y = 0; y < 300; y += 5)
        for (int x = 0; x < 400; x += 5) ASSERT_EQ(map->m_Bitmap.GetPixel(x, y), back.GetPixel(x, y));
    Release(QPoint(300, 160));
    EXPECT_NEAR(map->GetShownWidth(), 200, 1e-6);
    EXPECT_NEAR(map->CenterX(), 200, 1e-6);
    EXPECT_NEAR(map->CenterY(), 150, 1e-6);

    // 9 x 20 is a click: zoom by 1.1 with Shift at the release point.
    map->SetWorld(200, 150, 1.0);
    Press(QPoint(200, 150), Qt::LeftButton, Qt::ShiftModifier);
    Move(QPoint(209, 170), Qt::LeftButton, Qt::ShiftModifier);
    Release(QPoint(209, 170), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_NEAR(map->GetUnitsPerPixelX(), 1 / 1.1, 1e-9);
}

TEST_F(MapViewTest, RubberBandsInvertWhatLiesUnder)
{
    map->SetTool(GBDMAP_TOOL_AREA);
    CBitMap back(map->m_Bitmap);
    Click(QPoint(50, 50));
    Click(QPoint(150, 50));
    Click(QPoint(150, 150));
    Paint();
    const CBitMap& ov = map->GetOverlay();
    EXPECT_EQ(ov.GetPixel(130, 70), Inverse(back.GetPixel(130, 70)));   // inside the triangle
    EXPECT_EQ(ov.GetPixel(60, 140), back.GetPixel(60, 140));              // outside
    EXPECT_EQ(map->m_Bitmap.GetPixel(130, 70), back.GetPixel(130, 70));
    // Esc empties the area; the next paint shows the map as it is.
    Key(Qt::Key_Escape);
    Paint();
    EXPECT_EQ(map->GetOverlay().GetPixel(130, 70), back.GetPixel(130, 70));

    // The path tool: a white inverting line through the clicked points.
    map->SetTool(GBDMAP_TOOL_DISTANCEMP);
    Click(QPoint(20, 200));
    Click(QPoint(220, 200));
    Paint();
    EXPECT_EQ(map->GetOverlay().GetPixel(120, 200), Inverse(back.GetPixel(120, 200)));
    EXPECT_EQ(map->GetOverlay().GetPixel(120, 205), back.GetPixel(120, 205));
    // Delete removes the last point: a single point draws no line.
    Key(Qt::Key_Delete);
    Paint();
    EXPECT_EQ(map->GetOverlay().GetPixel(120, 200), back.GetPixel(120, 200));
}

TEST_F(MapViewTest, DrawnAreaLandsInTheChosenProductAtTheClickedPoints)
{
    map->OnNewArea = [](void*, int32_t& product, int32_t& dose) {
        product = 2;
        dose = 120;
        return true;
    };
    ASSERT_TRUE(map->SetTool(GBDMAP_TOOL_SRMADD));
    // A held move without a press of this tool adds nothing.
    Move(QPoint(30, 30), Qt::LeftButton);
    EXPECT_EQ(map->NewAreaCount(), 0u);
    Click(QPoint(50, 50));
    // A right-button drag changes no vertex.
    Move(QPoint(70, 90), Qt::RightButton);
    ASSERT_EQ(map->NewAreaCount(), 1u);
    EXPECT_DOUBLE_EQ(map->NewAreaX(0), 50);
    EXPECT_DOUBLE_EQ(map->NewAreaY(0), 250);
    // A left drag moves the point its own press placed.
    Press(QPoint(150, 40));
    Move(QPoint(150, 50), Qt::LeftButton);
    Release(QPoint(150, 50));
    Click(QPoint(150, 120));
    ASSERT_EQ(map->NewAreaCount(), 3u);
    Click(QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(map->NewAreaCount(), 0u);
    EXPECT_TRUE(host.Boxes().empty());
    CGISPolygonLayer* layer = Layer(2);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->GetCount(), 1u);
    const DPolygon* area = layer->GetAt(0);
    EXPECT_EQ(area->Value, 120);
    ASSERT_EQ(area->GetCount(), 3u);
    const double expect[3][2] = {{50, 250}, {150, 250}, {150, 180}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(area->GetX(i), expect[i][0]);
        EXPECT_DOUBLE_EQ(area->GetY(i), expect[i][1]);
    }
}

TEST_F(MapViewTest, RefusedAreaShowsTheMessageAndClearsTheOutline)
{
    bool accept = true;
    map->OnNewArea = [&](void*, int32_t& product, int32_t& dose) {
        product = 0;
        dose = 100;
        return accept;
    };
    map->SetTool(GBDMAP_TOOL_SRMADD);
    Click(QPoint(50, 50));
    Click(QPoint(150, 50));
    Click(QPoint(150, 150), Qt::RightButton);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_STREQ(host.Boxes()[0].text.c_str(), "Par\341metro no v\341lido");
    EXPECT_STREQ(host.Boxes()[0].caption.c_str(), "ERROR");
    EXPECT_EQ(host.Boxes()[0].type & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(map->NewAreaCount(), 0u);
    EXPECT_EQ(map->SeedRateMap.IsEmpty(), true);
    // An owner that declines: no message, the outline is dropped all the same.
    accept = false;
    Click(QPoint(50, 50));
    Click(QPoint(150, 50));
    Click(QPoint(150, 150));
    Click(QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(map->NewAreaCount(), 0u);
    EXPECT_TRUE(map->SeedRateMap.IsEmpty());
}

TEST_F(MapViewTest, EditorSelectsDragsRedosesMovesAndDeletes)
{
    AddTwoAreas();
    CGBDEditObj& ed = map->SeedRateMap.Editor;
    int edits = 0;
    ed.OnEdit = [&](CGBDEditObj*, CGISObject* sel) {
        ++edits;
        static_cast<DPolygon*>(sel)->Value = 77;
        return true;
    };
    std::vector<int> cursors;
    map->SetOnCursor([&](void*, int32_t c) { cursors.push_back(c); }, nullptr);
    // Without a current product the edit tool chooses one (the first with a
    // dose: both are uniform).
    ASSERT_EQ(map->SeedRateMap.CurrentProduct, -1);
    ASSERT_TRUE(map->SetTool(GBDMAP_TOOL_SRMEDIT));
    ASSERT_EQ(map->SeedRateMap.CurrentProduct, 1);

    // A left click inside the area of product 1 selects it.
    Click(QPoint(150, 150));
    DPolygon* area = Layer(1)->GetAt(0);
    ASSERT_EQ(ed.GetSelected(), area);
    EXPECT_EQ(area->Selected, 1);
    // The area of product 2 is not of the current product: a click there
    // clears the selection.
    Click(QPoint(300, 150));
    EXPECT_EQ(ed.GetSelected(), nullptr);
    EXPECT_EQ(area->Selected, 0);
    Click(QPoint(150, 150));
    ASSERT_EQ(ed.GetSelected(), area);

    // Selected area: white outline, grey fill on the overlay only.
    Paint();
    EXPECT_EQ(map->GetOverlay().GetPixel(150, 150), TColor(0x808080));
    EXPECT_EQ(map->GetOverlay().GetPixel(200, 150), clWhite);   // outline
    EXPECT_EQ(map->GetOverlay().GetPixel(103, 103), clWhite);   // vertex mark
    for (auto [x, y] : {std::pair{150, 150}, {200, 150}, {103, 103}})
        EXPECT_NE(map->m_Bitmap.GetPixel(x, y), map->GetOverlay().GetPixel(x, y));

    // Hovering near vertex 0 (world 100,100 = pixel 100,200) shows the
    // move-vertex cursor.
    Move(QPoint(104, 196));
    EXPECT_EQ(ed.VertexIndex, 0);
    EXPECT_EQ(cursors.back(), GBDMAP_CUR_SRMEDITMOVPT);
    Move(QPoint(155, 150));
    EXPECT_EQ(cursors.back(), GBDMAP_CUR_SRMEDIT);

    // Drag vertex 0 by (+10, -5) pixels: world (+10, +5).
    Press(QPoint(102, 198));
    Move(QPoint(112, 193), Qt::LeftButton);
    Release(QPoint(112, 193));
    EXPECT_DOUBLE_EQ(area->GetX(0), 110);
    EXPECT_DOUBLE_EQ(area->GetY(0), 105);
    EXPECT_DOUBLE_EQ(area->GetX(1), 200);   // the others stay
    ASSERT_EQ(ed.GetSelected(), area);

    // A right click on the selected area re-doses it in place.
    Click(QPoint(160, 150), Qt::RightButton);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(area->Value, 77);
    EXPECT_EQ(Layer(1)->GetCount(), 1u);

    // With product 2 current, re-dosing moves the area into product 2; the
    // copy stays selected.
    map->SeedRateMap.CurrentProduct = 2;
    Click(QPoint(160, 150), Qt::RightButton);
    EXPECT_EQ(edits, 2);
    EXPECT_EQ(Layer(1)->GetCount(), 0u);
    ASSERT_EQ(Layer(2)->GetCount(), 2u);
    DPolygon* moved = Layer(2)->GetAt(1);
    EXPECT_EQ(ed.GetSelected(), moved);
    EXPECT_EQ(ed.ItemIndex, 1);
    EXPECT_EQ(moved->Selected, 1);
    EXPECT_DOUBLE_EQ(moved->GetX(0), 110);

    // Esc unselects; Delete then does nothing.
    Key(Qt::Key_Escape);
    EXPECT_EQ(ed.GetSelected(), nullptr);
    EXPECT_EQ(moved->Selected, 0);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Layer(2)->GetCount(), 2u);
    // Select the copy again and delete it.
    Click(QPoint(150, 150));
    ASSERT_EQ(ed.GetSelected(), moved);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Layer(2)->GetCount(), 1u);
    EXPECT_EQ(ed.GetSelected(), nullptr);
    EXPECT_EQ(Layer(2)->GetAt(0)->Value, 70);
}

TEST_F(MapViewTest, EditorSelectTakesOnlyExistingIndexes)
{
    AddTwoAreas();
    std::unique_ptr<DPoints> c(Square(10, 10, 20, 20));
    ASSERT_TRUE(map->SeedRateMap.AddArea(1, 30, c.get()));
    map->SeedRateMap.CurrentProduct = 1;
    CGBDEditObj& ed = map->SeedRateMap.Editor;
    struct Case {
        int kind, index;
        bool ok;
    };
    const Case cases[] = {{2, -1, false}, {2, 0, true},  {2, 1, true},      {2, 2, false},
                          {2, 3, false},  {0, 0, false}, {1, 0, false},     {2, INT32_MIN, false},
                          {2, INT32_MAX, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(ed.Select(k.kind, k.index), k.ok);
        if (k.ok) {
            EXPECT_EQ(ed.GetSelected(), Layer(1)->GetAt(uint32_t(k.index)));
            EXPECT_EQ(ed.ItemIndex, k.index);
        } else {
            EXPECT_EQ(ed.GetSelected(), nullptr);
            EXPECT_EQ(ed.Kind, 0);
        }
    }
    // No current product: nothing to select.
    map->SeedRateMap.CurrentProduct = -1;
    EXPECT_FALSE(ed.Select(2, 0));
}

// Each channel of the colour blended at 80 % over the old one.
TColor Blend80(TColor c, TColor old)
{
    const int alpha = 80 * 256 / 100;
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t a = (uint32_t(c) >> (8 * k)) & 0xFF, b = (uint32_t(old) >> (8 * k)) & 0xFF;
        out |= ((alpha * a + (256 - alpha) * b) >> 8) << (8 * k);
    }
    return TColor(out);
}

bool Near(TColor a, TColor b)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(int((uint32_t(a) >> (8 * k)) & 0xFF) - int((uint32_t(b) >> (8 * k)) & 0xFF)) > 1) return false;
    return true;
}

TEST_F(MapViewTest, RedrawBlendsOnlyTheCurrentProductsAreasOverTheMap)
{
    AddTwoAreas();
    map->Redraw();
    const TColor bg = map->m_Bitmap.GetPixel(5, 5);
    // No current product: the map shows no dose areas.
    EXPECT_EQ(map->m_Bitmap.GetPixel(150, 150), bg);
    EXPECT_EQ(map->m_Bitmap.GetPixel(300, 150), bg);
    for (int product : {1, 2}) {
        SCOPED_TRACE(product);
        map->SeedRateMap.CurrentProduct = product;
        map->Redraw();
        const uint32_t* p = map->SeedRateMap.DoseParams;
        const int dose = product == 1 ? 50 : 70;
        const unsigned code = CSeedRateMap::EncodeDose(dose, p[product], p[8 + product]);
        const TColor expect = Blend80(CSeedRateMap::DisplayColor(code, code), bg);
        const QPoint inside = product == 1 ? QPoint(150, 150) : QPoint(300, 150);
        const QPoint other = product == 1 ? QPoint(300, 150) : QPoint(150, 150);
        EXPECT_TRUE(Near(map->m_Bitmap.GetPixel(inside.x(), inside.y()), expect))
            << std::hex << map->m_Bitmap.GetPixel(inside.x(), inside.y()) << " " << expect;
        EXPECT_EQ(map->m_Bitmap.GetPixel(other.x(), other.y()), bg);
        EXPECT_EQ(map->m_Bitmap.GetPixel(50, 250), bg);
    }
}

TEST_F(MapViewTest, PaintReachesTheWindowAndSizeWaitsForARunningJob)
{
    map->Invalidate();
    UpdateWindow(win);
    EXPECT_NE(map->m_pPaintCanvas, nullptr);

    map->BeginJob();
    EXPECT_TRUE(map->OnSize(0, 200, 100));
    EXPECT_EQ(map->GetWindowWidth(), 400);
    EXPECT_EQ(map->GetOverlay().GetWidth(), 400);
    map->EndJob();
    EXPECT_EQ(map->GetWindowWidth(), 200);
    EXPECT_EQ(map->GetWindowHeight(), 100);
    EXPECT_EQ(map->GetOverlay().GetWidth(), 200);
    EXPECT_EQ(map->m_Bitmap.GetHeight(), 100);
    // Without a job the size applies at once; the same size again is no change.
    EXPECT_TRUE(map->OnSize(0, 300, 200));
    EXPECT_EQ(map->GetWindowWidth(), 300);
    EXPECT_FALSE(map->SetSize(300, 200));
    EXPECT_TRUE(map->SetSize(320, 200));
}

TEST_F(MapViewTest, CursorPositionReadsDegreesMinutesSeconds)
{
    map->GetTargetProjection()->SetType(PRJ_GEOGRAPHIC);
    CommaLocale comma;   // the texts keep their decimal points
    struct Case {
        double lon, lat;
        const char* lonText;
        const char* latText;
    };
    const Case cases[] = {
        {-58.25, -34.5, "58\260 15' 00.000'' O", "34\260 30' 00.000'' S"},
        {-58.25, -34.9999999, "58\260 15' 00.000'' O", "35\260 00' 00.000'' S"},
        {12.5, 45.25, "12\260 30' 00.000'' E", "45\260 15' 00.000'' N"},
        {-181, -34.5, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lon);
        map->SetWorld(c.lon, c.lat, 1e-6);
        Move(QPoint(200, 150));
        EXPECT_NEAR(map->GetCursorPos().Lon, c.lon, 1e-9);
        EXPECT_NEAR(map->GetCursorPos().Lat, c.lat, 1e-9);
        EXPECT_STREQ(map->GetCursorPos().LonText.c_str(), c.lonText);
        EXPECT_STREQ(map->GetCursorPos().LatText.c_str(), c.latText);
    }
}

TEST_F(MapViewTest, StatusTextFollowsTheTool)
{
    std::vector<std::string> texts;
    map->SetOnStatusText([&](void*, const AnsiString& t) { texts.emplace_back(t.c_str()); }, nullptr);
    struct Case {
        int tool;
        const char* text;
    };
    const Case cases[] = {
        {GBDMAP_TOOL_DISTANCEPP, "Arrastre el mouse desde el inicio al fin del tramo a medir."},
        {GBDMAP_TOOL_DISTANCEMP, "Haga clic sobre los puntos de quiebre de la trayectoria a medir."},
        {GBDMAP_TOOL_AREA, "Haga clic en los v\351rtices del \341rea a medir."},
        {GBDMAP_TOOL_SRMEDIT, "El mapa de dosificaci\363n est\341 vac\355o."},
        {GBDMAP_TOOL_INFO, "0.0 Hect\341reas trabajadas."},
    };
    for (const Case& c : cases) {
        map->SetTool(c.tool);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), c.text);
    }
    // A measured path of 300 m in a metric system reads its length.
    map->GetTargetProjection()->SetType(PRJ_UTM);
    map->GetTargetProjection()->SetUTMZone(21, false);
    map->SetWorld(500000, 6100000, 1.0);
    map->SetTool(GBDMAP_TOOL_DISTANCEMP);
    Click(QPoint(50, 100));
    Click(QPoint(350, 100));
    EXPECT_EQ(texts.back().rfind("Longitud: ", 0), 0u) << texts.back();
}

TEST_F(MapViewTest, TestPointPublishesDosesAndPosition)
{
    map->GetTargetProjection()->SetType(PRJ_GEOGRAPHIC);
    map->SetWorld(-58.25, -34.5, 1e-4);
    // A geographic view keeps a wide minimum extent: only its centre pixel
    // is placed exactly.
    std::unique_ptr<DPoints> a(Square(-68.25, -44.5, -48.25, -24.5));
    ASSERT_TRUE(map->SeedRateMap.AddArea(1, 123, a.get()));
    map->SeedRateMap.Layers.ToScreen(map.get());
    map->SetTool(GBDMAP_TOOL_SRMINFO);
    // Hovering shows the doses under the cursor.
    Move(QPoint(200, 150));
    EXPECT_STREQ(map->GetHint().Text.c_str(), "Producto 2: 123 Kg/Ha\r\n");
    Move(QPoint(5, 5));
    EXPECT_TRUE(map->GetHint().Text.IsEmpty());

    CSharedSRMData reader;
    ASSERT_NE(reader.pView, nullptr);
    auto* block = static_cast<uint8_t*>(reader.pView);
    std::memset(block, 0, CSharedSRMData::kSize);
    Click(QPoint(200, 150));
    auto i32 = [&](int off) {
        int32_t v;
        std::memcpy(&v, block + off, 4);
        return v;
    };
    auto f64 = [&](int off) {
        double v;
        std::memcpy(&v, block + off, 8);
        return v;
    };
    EXPECT_EQ(i32(0), 100);
    EXPECT_EQ(f64(4), -1);
    EXPECT_EQ(f64(12), 123);
    EXPECT_EQ(f64(20), -1);
    EXPECT_EQ(f64(28), -1);
    EXPECT_EQ(i32(36), 100);
    EXPECT_NEAR(i32(40), -209700000, 1);
    EXPECT_NEAR(i32(44), -124200000, 1);
    EXPECT_EQ(i32(48), 100);
    EXPECT_EQ(i32(58), 0x40000000);
    // Outside every area only the position half is written.
    std::memset(block, 0, 36);
    Click(QPoint(5, 5));
    EXPECT_EQ(i32(0), 0);
    EXPECT_EQ(i32(36), 100);
}

TEST_F(MapViewTest, EditingACopyLeavesTheSourceUntouched)
{
    AddTwoAreas();
    map->SeedRateMap.CurrentProduct = 1;
    CMemoryStream before;
    ASSERT_TRUE(map->SeedRateMap.Write(before));
    {
        CSeedRateMap copy;
        copy.Copy(map->SeedRateMap);
        copy.Editor.SetView(map.get());
        copy.Layers.ToScreen(map.get());
        ASSERT_TRUE(copy.Editor.OnMouseDown(150, 150, GBDMAP_KEY_LBUTTON, GBDMAP_KEY_LBUTTON));
        ASSERT_EQ(copy.Editor.GetSelected(), copy.Layers.GetAt(1)->GetAt(0));
        EXPECT_TRUE(copy.Editor.OnKeyDown(VK_DELETE));
        EXPECT_EQ(copy.Layers.GetAt(1)->GetCount(), 0u);
    }
    EXPECT_EQ(map->SeedRateMap.Editor.GetSelected(), nullptr);
    EXPECT_EQ(Layer(1)->GetAt(0)->Selected, 0);
    CMemoryStream after;
    ASSERT_TRUE(map->SeedRateMap.Write(after));
    ASSERT_EQ(after.GetSize(), before.GetSize());
    EXPECT_EQ(std::memcmp(after.GetData(), before.GetData(), size_t(before.GetSize())), 0);
}

// The log encoder's sample log, written once per test program.
std::string SampleLog()
{
    return test_common::EncoderSampleLog("gbd_map").string();
}

TEST_F(MapViewTest, TracksInClassColoursTurnGreyUnderAChosenProduct)
{
    map->GetTargetProjection()->SetType(PRJ_UTM);
    map->GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(SampleLog().c_str()));
    ASSERT_TRUE(map->ReadGBDFiles(&names));
    ASSERT_TRUE(map->ZoomAll());
    map->MapType = GBDMAP_DRAW_SPEED;
    std::set<TColor> classes;
    for (unsigned i = 0; i < map->ColorScales[GBDMAP_DRAW_SPEED].GetCount(); ++i)
        classes.insert(map->ColorScales[GBDMAP_DRAW_SPEED].GetColor(int(i)));
    const CGBDPoints& pts = map->Areas[0]->Points;
    const uint32_t n = pts.GetPointCount();
    auto probe = [&](auto&& test) {
        int hits = 0, probes = 0;
        for (uint32_t i = n / 4; i < 3 * n / 4; i += 97) {
            const GBDPOINT* p = pts.GetAt(i);
            if (p->Kind == 2) continue;
            ++probes;
            hits += test(TColor(map->m_Bitmap.GetPixel(map->WorldToScreenX(p->X), map->WorldToScreenY(p->Y)) & 0xFFFFFF));
        }
        EXPECT_GT(probes, 5);
        return probes > 0 && hits >= probes * 9 / 10;
    };
    map->Redraw();
    EXPECT_TRUE(probe([&](TColor c) { return classes.count(c) > 0; }));
    map->SeedRateMap.CurrentProduct = 0;
    map->Redraw();
    EXPECT_TRUE(probe([&](TColor c) {
        return c != clBlack && (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF);
    }));
}

// The map's image export is the project image of what the view shows, in the
// view's coordinate system.
TEST_F(MapViewTest, SeedingMapImageIsTheProjectImageOfTheView)
{
    map->GetTargetProjection()->SetType(PRJ_UTM);
    map->GetTargetProjection()->SetUTMZone(21, false);
    TStringList names;
    names.Add(AnsiString(SampleLog().c_str()));
    ASSERT_TRUE(map->ReadGBDFiles(&names));
    const auto dir = test_common::TestScratchDir("gbd_map_image");
    const std::string viaMap = (dir / "map.gbm").string(), direct = (dir / "direct.gbm").string();
    ASSERT_TRUE(map->ExportGBM(viaMap.c_str(), 0.5, nullptr));
    ASSERT_TRUE(ExportGBM(*map, *map->GetTargetProjection(), direct.c_str(), 0.5, nullptr));
    CMemoryStream a, b;
    ASSERT_TRUE(a.LoadFromFile(viaMap.c_str()));
    ASSERT_TRUE(b.LoadFromFile(direct.c_str()));
    ASSERT_GT(a.GetSize(), 0u);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), size_t(a.GetSize())), 0);
    EXPECT_FALSE(map->ExportGBM(viaMap.c_str(), 0, nullptr));
}

TEST(MapViewSettings, PreviewControlLeavesTheSettingsFileAlone)
{
    test_common::EnsureQtApp();
    const std::string path = IObjCfgArray::GetDefaultFileName().c_str();
    auto read = [&] {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    {
        CGBDMap main(true);
        main.Settings.GMTime = 5;
    }
    const std::string saved = read();
    ASSERT_FALSE(saved.empty());
    {
        CGBDMap preview(false);
        EXPECT_EQ(preview.Settings.GMTime, 5);   // read at start
        preview.Settings.GMTime = -3;
    }
    EXPECT_EQ(read(), saved);
    {
        CGBDMap main(true);
        main.Settings.GMTime = -2;
    }
    EXPECT_NE(read(), saved);
    std::remove(path.c_str());
}

} // namespace
