// Mouse cursors of the window layer, made on toolkit cursors.
#include "platform/ui/Cursors.h"

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/WindowInternal.h"

// Keeps the source picture beside the toolkit cursor made from it, so CursorInfo can answer
// without reading pixels back from the toolkit.
struct HCURSOR__ {
    CursorPicture picture;
    QCursor cursor;
};

namespace {

// Guards both g_live and g_table. It is not recursive, so code already holding it must look into
// g_live directly instead of calling Live.
std::mutex g_cursorMutex;
// The cursors live as long as the program: the table and the set of live
// cursors are never destroyed (a control may show a cursor up to the end).
std::set<HCURSOR>& g_live = *new std::set<HCURSOR>;
std::map<int, HCURSOR>& g_table = *new std::map<int, HCURSOR>;
const char* const kCursorProperty = "tellurionCursor";

// Tells a handle still in g_live from a null or destroyed one by comparing the pointer only, so a
// stale handle is never dereferenced here.
bool Live(HCURSOR c)
{
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    return c && g_live.count(c) != 0;
}

// Skips spaces, then reads one to four digits and leaves p behind them, so successive calls read
// successive numbers. The four-digit limit keeps v at 9999 or less; a fifth digit or a sign makes
// it fail with out untouched.
bool ReadInt(const char*& p, const char* end, int& out)
{
    while (p < end && *p == ' ') ++p;
    int v = 0, digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 4) {
        v = v * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || (p < end && *p >= '0' && *p <= '9')) return false;
    out = v;
    return true;
}

Qt::CursorShape BuiltIn(TCursor c)
{
    switch (c) {
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

} // namespace

bool ParseCursorText(const char* data, size_t size, CursorPicture& out)
{
    out = CursorPicture();
    if (!data) return false;
    const char* p = data;
    const char* end = data + size;
    // Gives the end of the line's text, without CR LF, and the start of the next line. For
    // "#.\r\n" the text is two characters long and the next line starts four characters on.
    auto lineEnd = [&](const char* from) {
        const char* q = from;
        while (q < end && *q != '\n') ++q;
        const char* stop = q;
        if (stop > from && stop[-1] == '\r') --stop;
        return std::make_pair(stop, q < end ? q + 1 : q);
    };
    auto [headEnd, next] = lineEnd(p);
    // The length test comes first, so the four-character string is never built from beyond the
    // header line.
    if (headEnd - p < 4 || std::string(p, 4) != "HOT ") return false;
    const char* h = p + 4;
    CursorPicture pic;
    if (!ReadInt(h, headEnd, pic.hotX) || !ReadInt(h, headEnd, pic.hotY)) return false;
    while (h < headEnd && *h == ' ') ++h;
    if (h != headEnd) return false;
    p = next;
    while (p < end) {
        auto [stop, after] = lineEnd(p);
        const int width = int(stop - p);
        // One empty line at the very end is accepted; an empty line between rows has width 0 and
        // fails the next test.
        if (width == 0 && after == end) break;  // the last line's ending
        if (width < 1 || width > kMaxCursorSide) return false;
        // The first row fixes the width that later rows must match. The height is tested before
        // the row is added, so a 65th row is refused.
        if (pic.height == 0) pic.width = width;
        if (width != pic.width || pic.height >= kMaxCursorSide) return false;
        for (const char* c = p; c < stop; ++c) {
            switch (*c) {
            case '.': case ' ': pic.argb.push_back(0x00000000u); break;
            case '#': pic.argb.push_back(0xFF000000u); break;
            case 'o': pic.argb.push_back(0xFFFFFFFFu); break;
            default: return false;
            }
        }
        ++pic.height;
        p = after;
    }
    // ReadInt yields no negative numbers, so only the upper bounds need testing: a 16 by 16
    // picture allows hot spots 0 to 15. The result reaches out only after this test, which leaves
    // out empty on failure.
    if (pic.height == 0 || pic.hotX >= pic.width || pic.hotY >= pic.height) return false;
    out = std::move(pic);
    return true;
}

HCURSOR CreateCursorFromPicture(const CursorPicture& picture)
{
    // The exact size match keeps the pixel index below within argb: for width 16, the pixel x 2, y
    // 1 is element 18.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.argb.size() != size_t(picture.width) * size_t(picture.height))
        return nullptr;
    return ui::OnUi<HCURSOR>([&]() -> HCURSOR {
        QImage image(picture.width, picture.height, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                image.setPixel(x, y, picture.argb[size_t(y) * size_t(picture.width) + size_t(x)]);
        auto* c = new HCURSOR__{picture, QCursor(QPixmap::fromImage(image), picture.hotX, picture.hotY)};
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        g_live.insert(c);
        return c;
    });
}

HCURSOR LoadCursor(HINSTANCE instance, const char* name)
{
    if (!name) return nullptr;
    HRSRC res = FindResource(instance, name, "CURSOR");
    if (!res) return nullptr;
    HGLOBAL data = LoadResource(instance, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return nullptr;
    CursorPicture picture;
    // The resource size bounds the parse, so the text needs no terminating zero.
    if (!ParseCursorText(static_cast<const char*>(bytes), SizeofResource(instance, res), picture)) return nullptr;
    return CreateCursorFromPicture(picture);
}

BOOL DestroyCursor(HCURSOR cursor)
{
    {
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        // Erasing the handle under the lock decides who frees it: a second call with the same
        // handle finds nothing and returns FALSE. The lock ends before the UI thread is asked to
        // delete, since that thread may itself be waiting for the mutex.
        if (!cursor || !g_live.erase(cursor)) return FALSE;
    }
    ui::OnUi<int>([&] {
        delete cursor;
        return 0;
    });
    return TRUE;
}

bool CursorInfo(HCURSOR cursor, CursorPicture& out)
{
    // On false, out keeps what it held before.
    if (!Live(cursor)) return false;
    out = cursor->picture;
    return true;
}

HCURSOR& TScreen::TCursorTable::operator[](int index)
{
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    // A new index gets a null entry, which the caller then assigns. Later insertions into a
    // std::map do not move the entry, so the reference stays valid.
    return g_table[index];
}

HCURSOR TScreen::TCursorTable::Get(int index) const
{
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    // Uses find, so asking for an unset index does not add an entry.
    auto it = g_table.find(index);
    return it == g_table.end() ? nullptr : it->second;
}

namespace {
TScreen g_screen;
} // namespace
TScreen* Screen = &g_screen;

void SetControlCursor(TControl* control, TCursor cursor)
{
    ui::OnUi<int>([&] {
        QWidget* w = control ? control->Widget() : nullptr;
        if (!w) return 0;
        // Records the number asked for, even when its table entry is unset, so ControlCursor
        // returns the same number.
        w->setProperty(kCursorProperty, int(cursor));
        // Only positive numbers look in the table. If entry 5 is unset, 5 falls through to
        // BuiltIn, which gives the arrow; crDefault instead removes the widget's own cursor, and
        // it then follows its parent's.
        HCURSOR c = cursor > 0 ? Screen->Cursors.Get(cursor) : nullptr;
        if (c && Live(c))
            w->setCursor(c->cursor);
        else if (cursor == crDefault)
            w->unsetCursor();
        else
            w->setCursor(QCursor(BuiltIn(cursor)));
        return 0;
    });
}

TCursor ControlCursor(TControl* control)
{
    return ui::OnUi<TCursor>([&]() -> TCursor {
        QWidget* w = control ? control->Widget() : nullptr;
        QVariant v = w ? w->property(kCursorProperty) : QVariant();
        return v.isValid() ? TCursor(v.toInt()) : crDefault;
    });
}

HCURSOR ShownCursor(TControl* control)
{
    return ui::OnUi<HCURSOR>([&]() -> HCURSOR {
        QWidget* w = control ? control->Widget() : nullptr;
        // Without a cursor of its own a widget reports its parent's, which must not count as this
        // control's.
        if (!w || !w->testAttribute(Qt::WA_SetCursor)) return nullptr;
        const QCursor shown = w->cursor();
        if (shown.shape() != Qt::BitmapCursor) return nullptr;
        // Copies of a QCursor share their pixmap and so its cache key, which identifies the table
        // entry without comparing pixels.
        const qint64 key = shown.pixmap().cacheKey();
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        for (const auto& [index, c] : g_table)
            if (c && g_live.count(c) && c->cursor.pixmap().cacheKey() == key &&
                c->cursor.hotSpot() == shown.hotSpot())
                return c;
        return nullptr;
    });
}
