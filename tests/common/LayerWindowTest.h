// A shown top-level layer window with one child panel, made afresh for every
// test and destroyed after it; toolkit mouse events sent to the panel.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include "common/QtTestApp.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinUser.h"

namespace test_common {

class LayerWindowTest : public ::testing::Test {
protected:
    // A fixture that extends this returns at once when HasFatalFailure().
    void SetUp() override
    {
        EnsureQtApp();
        top = CreateLayerWindow(nullptr, 100, 100, 300, 200, "Tellurion");
        panel = CreateLayerWindow(top, 10, 20, 120, 80, nullptr);
        ASSERT_TRUE(IsWindow(panel));
        WidgetFromWindow(top)->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        if (IsWindow(top)) DestroyWindow(top);
        QCoreApplication::processEvents();
    }
    // A mouse event at a point of the panel's client area.
    void Mouse(QEvent::Type t, QPoint local, Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m = {})
    {
        QWidget* w = WidgetFromWindow(panel);
        QMouseEvent e(t, QPointF(local), QPointF(w->mapToGlobal(local)), b, bs, m);
        QApplication::sendEvent(w, &e);
    }

    HWND top = nullptr, panel = nullptr;
};

} // namespace test_common
