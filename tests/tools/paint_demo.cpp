// A window whose panel is subclassed and painted double-buffered: shapes, a
// bitmap drawn through its mask, and Spanish text.
//
//   paint_demo [--exit-after-paint] [--png FILE]
//
// With --exit-after-paint the program checks a few pixels of the first paint,
// writes the window to FILE when given, and exits (0 when the checks pass).
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Graphics.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/ui/WinUser.h"
#include "tests/common/QtTestApp.h"

TELLURION_FONTCONFIG_LSAN_SUPPRESSIONS()

namespace {

WNDPROC g_prev = nullptr;
bool g_exitAfterPaint = false;
std::string g_png;
HWND g_top = nullptr;
bool g_painted = false;

const char* kTitle = "Año de siembra: densidad ñandú";
const char* kNote = "Mapa de siembra con densidad en plantas por metro y dosis de fertilizante.";

// A 24-bit 16 x 16 icon: a red diamond with a black eye on white (the
// transparent colour), as a mask (AND) and an image (XOR).
struct Icon {
    BITMAPINFO info{};
    std::vector<uint8_t> mask, image;
    Icon()
    {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 16;
        info.bmiHeader.biHeight = 16;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        mask.resize(16 * 48);
        image.resize(16 * 48);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* m = &mask[size_t(y) * 48 + size_t(x) * 3];
                uint8_t* p = &image[size_t(y) * 48 + size_t(x) * 3];
                bool inside = std::abs(x - 8) + std::abs(y - 8) < 8;
                bool eye = std::abs(x - 8) < 2 && std::abs(y - 8) < 2;
                if (!inside) {
                    std::memset(m, 0xFF, 3);   // transparent: keep the background
                    std::memset(p, 0x00, 3);
                } else {
                    std::memset(m, 0x00, 3);
                    p[0] = 0; p[1] = 0; p[2] = eye ? 0 : 0xE0;   // blue, green, red
                }
            }
    }
    void Draw(HDC dc, int l, int t, int r, int b) const
    {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, l, t, r - l, b - t, 0, 0, 16, 16, mask.data(), &info, DIB_RGB_COLORS, SRCAND);
        StretchDIBits(dc, l, t, r - l, b - t, 0, 0, 16, 16, image.data(), &info, DIB_RGB_COLORS, SRCINVERT);
    }
};

void Scene(TCanvas* c, int w, int h)
{
    c->Brush->Color = TColor(0xE8F4F0);   // pale green field
    c->FillRect(TRect(0, 0, w, h));
    c->Pen->Color = clNavy;
    c->Pen->Width = 1;
    c->Brush->Color = clYellow;
    c->Rectangle(20, 20, 140, 90);
    c->Brush->Color = clAqua;
    c->Pen->Width = 3;
    c->Ellipse(160, 20, 260, 90);
    c->Pen->Width = 1;
    c->Brush->Color = TColor(0x3070D0);
    TPoint tri[3] = {{290, 90}, {340, 20}, {390, 90}};
    c->Polygon(tri, 3);
    c->Pen->Color = clRed;
    TPoint zig[5] = {{20, 110}, {60, 130}, {100, 110}, {140, 130}, {180, 110}};
    c->Polyline(zig, 5);
    // An inverting band drawn over the shapes.
    c->Pen->Mode = pmXor;
    c->Pen->Color = clWhite;
    for (int y = 50; y < 56; ++y) {
        c->MoveTo(10, y);
        c->LineTo(w - 10, y);
    }
    c->Pen->Mode = pmCopy;
    // Text: a bold title with a transparent background, a paragraph with an
    // opaque one.
    c->Font->Name = "Arial";
    c->Font->SetHeight(-18);
    c->Font->Style = TFontStyles(fsBold);
    c->Font->Color = clMaroon;
    c->Brush->Style = bsClear;
    c->TextOut(20, 150, kTitle);
    c->Font->Style = TFontStyles();
    c->Font->SetHeight(-13);
    c->Font->Color = clBlack;
    c->Brush->Style = bsSolid;
    c->Brush->Color = clWhite;
    RECT r{20, 185, 250, 260};
    HDC dc = c->Handle;
    c->FillRect(r);
    c->TextHeight("x");   // selects the paragraph font and colour
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, kNote, -1, &r, DT_WORDBREAK);
}

LRESULT PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;   // the paint covers everything
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HDC mem = CreateCompatibleDC(nullptr);
        HBITMAP bmp = CreateCompatibleBitmap(hdc, rc.right, rc.bottom);
        HGDIOBJ old = SelectObject(mem, bmp);
        {
            TCanvas canvas;
            canvas.Handle = mem;
            Scene(&canvas, rc.right, rc.bottom);
            canvas.Handle = nullptr;
        }
        static Icon icon;
        icon.Draw(mem, 300, 100, 332, 132);    // twice its size
        icon.Draw(mem, 340, 108, 356, 124);
        BitBlt(hdc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        EndPaint(hwnd, &ps);
        if (!g_painted) {
            g_painted = true;
            if (g_exitAfterPaint) PostToUiThread([] { QApplication::exit(-2); });
        }
        return 0;
    }
    }
    return CallWindowProc(g_prev, hwnd, msg, wp, lp);
}

// Checks of the first paint on the panel's surface.
int Check(HWND panel)
{
    QImage img = WindowSurfaceImage(panel);
    int failures = 0;
    auto expect = [&](int x, int y, QRgb want, const char* what) {
        QRgb got = img.pixel(x, y) & 0xFFFFFF;
        if (got != (want & 0xFFFFFF)) {
            std::fprintf(stderr, "%s at (%d, %d): %06X, expected %06X\n", what, x, y, got, want & 0xFFFFFF);
            ++failures;
        }
    };
    expect(5, 5, qRgb(0xF0, 0xF4, 0xE8), "background");
    expect(60, 30, qRgb(0xFF, 0xFF, 0x00), "rectangle fill");
    expect(20, 20, qRgb(0x00, 0x00, 0x80), "rectangle outline");
    expect(60, 52, qRgb(0x00, 0x00, 0xFF), "inverted band");
    expect(301, 101, qRgb(0xF0, 0xF4, 0xE8), "icon transparent corner");
    expect(316, 110, qRgb(0xE0, 0x00, 0x00), "icon body");
    expect(316, 116, qRgb(0x00, 0x00, 0x00), "icon eye");
    // Title ink lies inside its cell below y = 150.
    int inkTop = 1000;
    for (int y = 140; y < 180; ++y)
        for (int x = 20; x < 280; ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == 0x800000u) inkTop = std::min(inkTop, y);
    if (inkTop < 150 || inkTop > 156) {
        std::fprintf(stderr, "title ink starts at %d\n", inkTop);
        ++failures;
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--exit-after-paint")) g_exitAfterPaint = true;
        else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) g_png = argv[++i];
    }
    QApplication app(argc, argv);
    InitUiHost();
    g_top = CreateLayerWindow(nullptr, 50, 50, 440, 300, "Tellurion");
    SetWindowBackground(g_top, RGB(0xD4, 0xD0, 0xC8));
    HWND panel = CreateLayerWindow(g_top, 10, 10, 420, 280, nullptr);
    g_prev = reinterpret_cast<WNDPROC>(SetWindowLong(panel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc)));
    QWidget* top = WidgetFromWindow(g_top);
    top->show();
    int rc = app.exec();
    if (rc == -2) {
        // The first paint is done: show the whole window once more and check.
        QPixmap shot = top->grab();
        if (!g_png.empty() && !shot.save(QString::fromLocal8Bit(g_png.c_str()), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", g_png.c_str());
            return 1;
        }
        return Check(panel);
    }
    return rc;
}
