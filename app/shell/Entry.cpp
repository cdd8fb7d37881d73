/*
 * Starts the program, or passes its arguments to an instance already running and leaves. The forms
 * are locals of one try block, so they live as long as the message loop and are destroyed in
 * reverse order, the main window last. An exception that escapes the block is shown, and the exit
 * status is still 0.
 */
#include "app/shell/Entry.h"

#include "app/core/DebugLog.h"
#include "app/shell/FormAbout.h"
#include "app/shell/FormLicenceView.h"
#include "app/shell/FormNotify.h"
#include "app/shell/FormProgress.h"
#include "app/shell/FormSplash.h"
#include "app/shell/Startup.h"
#include "platform/ui/Application.h"

int RunProgram(int argc, char** argv, const ShellParts& parts)
{
    ProgramLog().Enabled = false;
    if (NotifyRunningInstance(ProgramArguments(argc, argv))) return 0;
    Application().OnException = ShowUnhandledException;
    try {
        Application().Initialize(argc, argv);
        Application().Title = kApplicationTitle;
        // Set before the forms are built, because the about boxes read it in their constructors.
        ApplicationTitle() = kApplicationTitle;
        std::unique_ptr<TForm> main = parts.createMain ? parts.createMain() : std::make_unique<TForm>();
        if (main->Caption().IsEmpty()) main->SetCaption(kApplicationTitle);
        auto notify = std::make_unique<TFormNotify>();
        auto aboutZorvik = std::make_unique<TFormAboutZorvik>(main.get());
        auto aboutMiralta = std::make_unique<TFormAboutMiralta>(main.get());
        auto aboutCorvanta = std::make_unique<TFormAboutCorvanta>(main.get());
        auto splash = std::make_unique<TFormSplash>();
        auto licence = std::make_unique<TFormLicenceView>();
        std::unique_ptr<TForm> preview = parts.createPrintPreview ? parts.createPrintPreview(*main) : nullptr;
        auto progress = std::make_unique<TFormProgress>(main.get());
        // Wiring needs the main, hand-off and progress windows, so it comes after they are made
        // and before the loop starts.
        if (parts.wire) parts.wire(*main, *notify, *progress);
        Application().Run(main.get());
    } catch (const std::exception& e) {
        ShowStartupException(&e);
    } catch (...) {
        // Null stands for an exception that does not derive from std::exception.
        ShowStartupException(nullptr);
    }
    return 0;
}
