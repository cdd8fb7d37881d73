/*
 * Carries a dialog's settings to the UI host in a request and copies the answer back; the host
 * runs on the UI thread, and without one the dialog counts as cancelled.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/UiHost.h"

bool TOpenDialog::Execute()
{
    FileDialogRequest request;
    request.save = IsSave();
    request.title = Title;
    request.filter = Filter;
    request.initialDir = InitialDir;
    request.fileName = FileName;
    request.defaultExt = DefaultExt;
    request.fileMustExist = (Options & ofFileMustExist) != 0;
    request.pathMustExist = (Options & ofPathMustExist) != 0;
    request.overwritePrompt = (Options & ofOverwritePrompt) != 0;
    request.multiSelect = !IsSave() && (Options & ofAllowMultiSelect) != 0;
    request.filterIndex = FilterIndex;
    bool chosen = false;
    RunOnUiThread([&] {
        if (UiHost* host = GetUiHost()) chosen = host->FileDialog(request);
    });
    // Cancelling empties Files but keeps FileName and FilterIndex.
    Files.clear();
    if (chosen) {
        FileName = request.fileName;
        FilterIndex = request.filterIndex;
        // A host that fills only fileName still yields a one-element Files.
        Files = request.files.empty() ? std::vector<AnsiString>{request.fileName} : request.files;
    }
    return chosen;
}
