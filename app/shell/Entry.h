// The program's entry: the debug log off, the hand-off to a running
// instance, then the forms in their fixed order and the message loop.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Forms.h"

class TFormNotify;
class TFormProgress;

// What the main window brings. createMain makes the main window (first of
// the forms); wire connects the hand-off window and the progress window to
// it (the progress window installs its sink through it).
struct ShellParts {
    std::function<std::unique_ptr<TForm>()> createMain;
    std::function<void(TForm& main, TFormNotify& notify, TFormProgress& progress)> wire;
    // Makes the print preview form for the main window (in its place among
    // the forms); none when not set.
    std::function<std::unique_ptr<TForm>(TForm& main)> createPrintPreview;
};

// Answers the program's exit status (0).
int RunProgram(int argc, char** argv, const ShellParts& parts);
