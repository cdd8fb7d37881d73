// Dropped local files as WM_DROPFILES, and window alpha.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/ui/QtBridge.h"
#include "platform/ui/ShellWindow.h"
#include "platform/ui/UiHost.h"
#include "tests/common/QtTestApp.h"

namespace {

// Filled by DropProc and read by the test after each drop. Nothing clears them, so the expected
// values are running totals.
std::vector<std::string> g_got;
int g_drops = 0;

LRESULT DropProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_DROPFILES) return DefWindowProc(hwnd, msg, wParam, lParam);
    ++g_drops;
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT n = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
        // With a null buffer the call answers the length without the terminator. The second call
        // therefore offers one byte more, and the terminator lands on the string's own closing
        // null.
        std::string name(DragQueryFile(drop, i, nullptr, 0), '\0');
        EXPECT_EQ(DragQueryFile(drop, i, name.data(), UINT(name.size() + 1)), name.size());
        g_got.push_back(name);
    }
    // A short buffer is cut and still terminated.
    char small[4] = {'x', 'x', 'x', 'x'};
    if (n) {
        // Four bytes hold three characters of the name and the terminator.
        EXPECT_EQ(DragQueryFile(drop, 0, small, 4), 3u);
        EXPECT_EQ(small[3], '\0');
    }
    // Valid indexes end at n - 1, so n itself must answer 0.
    EXPECT_EQ(DragQueryFile(drop, n, small, 4), 0u);
    DragFinish(drop);
    EXPECT_EQ(DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0), 0u); // released
    return 0;
}

// Sends the enter and then the drop straight to the widget. sendEvent returns only after handling,
// so callers can check the results at once, and mime, which the events merely point to, outlives
// both.
void Drop(QWidget& w, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent e(QPointF(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

TEST(ShellWindow, DroppedLocalFilesArriveWholeAsWmDropFiles)
{
    test_common::EnsureQtApp();
    InitUiHost();
    QWidget w;
    w.resize(50, 50);
    w.show();
    HWND hwnd = WindowFromWidget(&w);
    // Installed before the first drop, so that a message sent without acceptance would be counted.
    SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(DropProc));
    const std::string blanks = "/tmp/lote con blancos.gbd";
    // 5 + 300 + 4 = 309 characters, more than the 260 of MAX_PATH, so a name cut to that size
    // would fail the comparison.
    const std::string longName = "/tmp/" + std::string(300, 'l') + ".gbd";

    // Not accepted yet: nothing arrives.
    Drop(w, {QUrl::fromLocalFile(QString::fromStdString(blanks))});
    EXPECT_EQ(g_drops, 0);

    DragAcceptFiles(hwnd, TRUE);
    EXPECT_TRUE(w.acceptDrops());
    // Three addresses make one message: the remote one in the middle is left out and the local
    // ones keep their order.
    Drop(w, {QUrl::fromLocalFile(QString::fromStdString(blanks)), QUrl("https://example.org/x.gbd"),
             QUrl::fromLocalFile(QString::fromStdString(longName))});
    EXPECT_EQ(g_drops, 1);
    EXPECT_EQ(g_got, (std::vector<std::string>{blanks, longName}));

    // Only remote addresses: refused, no message.
    Drop(w, {QUrl("https://example.org/x.gbd")});
    EXPECT_EQ(g_drops, 1);

    DragAcceptFiles(hwnd, FALSE);
    EXPECT_FALSE(w.acceptDrops());
}

TEST(ShellWindow, AlphaIsKeptPerWindow)
{
    test_common::EnsureQtApp();
    InitUiHost();
    QWidget w;
    HWND hwnd = WindowFromWidget(&w);
    // A window whose alpha was never set answers 255, fully opaque. The widget is never shown
    // here, so the value does not depend on visibility.
    EXPECT_EQ(GetWindowAlpha(hwnd), 255);
    EXPECT_TRUE(SetWindowAlpha(hwnd, 20));
    EXPECT_EQ(GetWindowAlpha(hwnd), 20);
    EXPECT_FALSE(SetWindowAlpha(nullptr, 20));
}

} // namespace
