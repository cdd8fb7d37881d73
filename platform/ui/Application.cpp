/*
 * Sets up the Qt application and runs its event loop until the main form's window is hidden.
 * Initialize must come before Run, which needs the Qt object created there. Exceptions that escape
 * an event handler are caught at dispatch and passed to OnException of the one shared
 * TApplication, so the loop goes on.
 */
#include "platform/ui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"

namespace {

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* e) override
    {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            if (Application().OnException) Application().OnException(&ex);
        } catch (...) {
            // Null tells the handler that the exception was not a std::exception.
            if (Application().OnException) Application().OnException(nullptr);
        }
        return false;
    }
};

// Ends the loop when the main form's window is hidden.
class MainFormWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::Hide) QCoreApplication::quit();
        return QObject::eventFilter(obj, e);
    }
};

} // namespace

TApplication& Application()
{
    static TApplication app;
    return app;
}

void TApplication::Initialize(int& argc, char** argv)
{
    if (!QCoreApplication::instance()) new GuardedApplication(argc, argv);
    InitUiHost();
    initialized_ = true;
}

void TApplication::Run(TForm* mainForm)
{
    if (!mainForm || !mainForm->Widget()) return;
    QApplication::setApplicationDisplayName(QString::fromStdString(Cp1252ToUtf8(Title)));
    MainFormWatch watch;
    mainForm->Widget()->installEventFilter(&watch);
    mainForm->Show();
    // A form already hidden again has sent its quit before the loop began, where it has no effect,
    // so exec would not end.
    if (mainForm->Visible()) QApplication::exec();
    // The widget is asked for again, as it may be gone after the loop.
    if (QWidget* w = mainForm->Widget()) w->removeEventFilter(&watch);
}
