// Runs a step inside a form's modal loop: the step fires once the form is
// modal and shown (deadline 2 s; a form that never gets there fails the test
// and is closed with mrAbort so that the loop ends).
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/ui/Forms.h"

namespace test_common {

inline void WhenModal(TForm& form, std::function<void()> fn)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, &form, fn, tries] {
        const bool ready = form.Modal() && form.Widget()->isVisible();
        if (!ready && ++*tries < 400) return;
        timer->stop();
        timer->deleteLater();
        if (ready) {
            fn();
        } else {
            ADD_FAILURE() << "the form never became modal";
            form.SetModalResult(mrAbort);
        }
    });
    timer->start(5);
}

} // namespace test_common
