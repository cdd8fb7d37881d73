// The VCL's open and save dialogs. Execute shows the toolkit's dialog, or
// asks the script a test installed.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/AnsiString.h"

class TForm;

class TFileDialog {
public:
    virtual ~TFileDialog() = default;
    AnsiString Title;
    // "description|patterns|description|patterns..." as in the VCL.
    AnsiString Filter;
    // 1-based.
    int FilterIndex = 1;
    AnsiString InitialDir;
    AnsiString FileName;
    AnsiString DefaultExt;
    bool AllowMultiSelect = false;
    // Every chosen name (the first is also FileName).
    std::vector<AnsiString> Files;
    // Shows the dialog; true when the user confirmed a name.
    bool Execute();
    bool IsSave() const { return save_; }

protected:
    explicit TFileDialog(bool save) : save_(save) {}

private:
    bool save_;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(true) {}
};

// A test's stand-in for the user: receives the dialog, fills Files (and
// FilterIndex) and answers whether it confirmed. Null restores the toolkit.
void SetFileDialogScript(std::function<bool(TFileDialog& dialog)> script);
