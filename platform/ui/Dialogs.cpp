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
    bool chosen = false;
    RunOnUiThread([&] {
        if (UiHost* host = GetUiHost()) chosen = host->FileDialog(request);
    });
    if (chosen) FileName = request.fileName;
    return chosen;
}
