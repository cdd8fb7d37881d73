/*
 * Installs an event filter on a control's widget that translates each key press and passes it to
 * the handler. The filter is a child of the widget, so it is deleted with it and a later
 * SetKeyHandler call can find and replace it.
 */
#include "platform/ui/KeyHooks.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include "platform/ui/Controls.h"
#include "platform/vcl/Cp1252.h"

namespace {

class KeyFilter : public QObject {
public:
    KeyFilter(QObject* parent, TKeyHandler handler) : QObject(parent), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !handler_) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        int vk = 0;
        const int k = key->key();
        // The letter codes ignore case: typing c gives vk 'C' and ch 'c'.
        if (k == Qt::Key_Return || k == Qt::Key_Enter) vk = 13;
        else if (k == Qt::Key_Escape) vk = 27;
        else if (k >= Qt::Key_A && k <= Qt::Key_Z) vk = 'A' + (k - Qt::Key_A);
        else if (k >= Qt::Key_0 && k <= Qt::Key_9) vk = '0' + (k - Qt::Key_0);
        char ch = 0;
        const QString text = key->text();
        // Text of several UTF-16 units, or none, leaves ch 0.
        if (text.size() == 1) {
            const std::string bytes = Utf8ToCp1252(text.toUtf8().toStdString()).str();
            if (bytes.size() == 1) ch = bytes[0];
        }
        return handler_(vk, ch);
    }

private:
    TKeyHandler handler_;
};

} // namespace

void SetKeyHandler(TControl* control, TKeyHandler handler)
{
    if (!control || !control->Widget()) return;
    QWidget* w = control->Widget();
    for (QObject* child : w->children())
        if (auto* old = dynamic_cast<KeyFilter*>(child)) {
            // The old filter stops receiving keys at once but is deleted later, since this call
            // may come from inside its own running handler.
            w->removeEventFilter(old);
            old->deleteLater();
        }
    if (!handler) return;
    w->installEventFilter(new KeyFilter(w, std::move(handler)));
}
