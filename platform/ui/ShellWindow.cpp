/*
 * Turns local files dragged onto a window into WM_DROPFILES messages and keeps an opacity value
 * per window. An event filter on the widget gathers the file names of a drop, registers a drop
 * record and sends its handle to the window procedure, which reads it through the query functions
 * and ends it with DragFinish. These look the handle up in one mutex-guarded set, so a null or
 * finished handle answers 0 or FALSE. Widget work goes through RunOnUiThread, which blocks until
 * done, so the lambdas may capture by reference.
 */
#include "platform/ui/ShellWindow.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <mutex>
#include <set>

#include "platform/ui/QtBridge.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"

struct HDROP__ {
    uint32_t magic;
    std::vector<AnsiString> names;
    POINT point;
};

namespace {

constexpr uint32_t kDropMagic = 0x50524448; // "HDRP"
std::mutex g_dropMutex;
std::set<HDROP> g_drops;

HDROP__* Checked(HDROP h)
{
    std::lock_guard<std::mutex> lock(g_dropMutex);
    return g_drops.count(h) ? h : nullptr;
}

HDROP NewDrop(std::vector<AnsiString> names, POINT point)
{
    auto* d = new HDROP__{kDropMagic, std::move(names), point};
    std::lock_guard<std::mutex> lock(g_dropMutex);
    g_drops.insert(d);
    return d;
}

std::vector<AnsiString> LocalFiles(const QMimeData* mime)
{
    std::vector<AnsiString> names;
    if (!mime || !mime->hasUrls()) return names;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) names.push_back(FromSystemPath(url.toLocalFile().toStdString()));
    return names;
}

class DropFilter : public QObject {
public:
    // As a direct child of the widget under a fixed name, the filter can be found again by
    // DragAcceptFiles and is destroyed with the widget.
    DropFilter(QObject* parent, HWND hwnd) : QObject(parent), hwnd_(hwnd) { setObjectName(kName); }
    static constexpr const char* kName = "tellurionDropFilter";
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves the
            // two cases.
            auto* de = static_cast<QDropEvent*>(e);
            if (!LocalFiles(de->mimeData()).empty()) de->acceptProposedAction();
            else de->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* de = static_cast<QDropEvent*>(e);
            std::vector<AnsiString> names = LocalFiles(de->mimeData());
            if (names.empty()) return true;
            de->acceptProposedAction();
            const QPoint p = de->position().toPoint();
            // The record leaves with the message: nothing here frees it, so the receiving
            // procedure must call DragFinish.
            SendMessage(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(NewDrop(std::move(names), POINT{p.x(), p.y()})), 0);
            return true;
        }
        default:
            return QObject::eventFilter(obj, e);
        }
    }

private:
    HWND hwnd_;
};

} // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    RunOnUiThread([&] {
        QWidget* w = WidgetFromWindow(hwnd);
        if (!w) return;
        QObject* existing = w->findChild<QObject*>(DropFilter::kName, Qt::FindDirectChildrenOnly);
        // Only one filter is installed however often accept is set; a second one would act on the
        // same events.
        if (accept && !existing) w->installEventFilter(new DropFilter(w, hwnd));
        if (!accept && existing) delete existing;
        w->setAcceptDrops(accept != FALSE);
    });
}

UINT DragQueryFile(HDROP drop, UINT index, char* buf, UINT size)
{
    HDROP__* d = Checked(drop);
    if (!d) return 0;
    if (index == 0xFFFFFFFFu) return UINT(d->names.size());
    if (index >= d->names.size()) return 0;
    const AnsiString& name = d->names[index];
    if (!buf) return UINT(name.Length());
    if (size == 0) return 0;
    // One byte is kept for the NUL: a 10-character name with size 5 copies 4 characters, writes
    // the NUL at buf[4] and answers 4.
    const UINT n = std::min<UINT>(UINT(name.Length()), size - 1);
    std::memcpy(buf, name.c_str(), n);
    buf[n] = '\0';
    return n;
}

BOOL DragQueryPoint(HDROP drop, POINT* point)
{
    HDROP__* d = Checked(drop);
    if (!d || !point) return FALSE;
    *point = d->point;
    return TRUE;
}

void DragFinish(HDROP drop)
{
    {
        std::lock_guard<std::mutex> lock(g_dropMutex);
        // A null or already finished handle is not in the set, so a second call returns before the
        // delete.
        if (!g_drops.erase(drop)) return;
    }
    delete drop;
}

HDROP MakeDropForTest(const std::vector<AnsiString>& names, POINT point) { return NewDrop(names, point); }

BOOL SetWindowAlpha(HWND hwnd, BYTE alpha)
{
    BOOL ok = FALSE;
    RunOnUiThread([&] {
        QWidget* w = WidgetFromWindow(hwnd);
        if (!w) return;
        // The value is stored on the widget itself, where GetWindowAlpha reads it, while the
        // opacity applies to its top-level window.
        w->setProperty("tellurionAlpha", int(alpha));
        // The offscreen platform has no opacity (it only warns): the value is kept.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            w->window()->setWindowOpacity(alpha / 255.0);
        ok = TRUE;
    });
    return ok;
}

BYTE GetWindowAlpha(HWND hwnd)
{
    int alpha = 255;
    RunOnUiThread([&] {
        QWidget* w = WidgetFromWindow(hwnd);
        if (!w) return;
        const QVariant v = w->property("tellurionAlpha");
        if (v.isValid()) alpha = v.toInt();
    });
    return BYTE(alpha);
}
