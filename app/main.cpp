// The program: the main window with the shell's forms around it.
#include "app/shell/Entry.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormNotify.h"
#include "app/shell/FormProgress.h"
#include "app/shell/Startup.h"

// Supplies the three steps that RunProgram calls in its own order: make the main window, make the
// preview, wire the windows. The lambdas may hold names by reference because it outlives the
// RunProgram call.
int main(int argc, char** argv)
{
    const std::vector<AnsiString> names = ProgramArguments(argc, argv);
    ShellParts parts;
    parts.createMain = [&names] {
        auto form = std::make_unique<TFormMain>();
        form->CommandLine = names;
        return std::unique_ptr<TForm>(std::move(form));
    };
    parts.createPrintPreview = [](TForm& main) {
        // The cast holds because createMain above makes a TFormMain.
        auto& form = static_cast<TFormMain&>(main);
        auto preview = std::make_unique<TFormPrintPreview>(&form, form.PreviewOwner());
        // The main form gets a plain pointer; ownership goes to the caller with the return.
        form.SetPrintPreviewForm(preview.get());
        return std::unique_ptr<TForm>(std::move(preview));
    };
    parts.wire = [](TForm& main, TFormNotify& notify, TFormProgress& progress) {
        auto& form = static_cast<TFormMain&>(main);
        form.Wire(notify, progress);
        progress.FormCreate(&form.Project());
    };
    return RunProgram(argc, argv, parts);
}
