// The VCL's open and save dialogs. Execute asks the UI host (scripted in
// tests) and keeps the chosen name in FileName.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vcl/AnsiString.h"

enum : uint32_t {
    ofOverwritePrompt = 0x0002,
    ofAllowMultiSelect = 0x0200,
    ofPathMustExist = 0x0800,
    ofFileMustExist = 0x1000
};

class TOpenDialog {
public:
    virtual ~TOpenDialog() = default;
    // True with FileName set to the chosen file; false when cancelled.
    bool Execute();

    AnsiString Title;
    AnsiString Filter;      // "Description|*.ext|..."
    AnsiString FileName;
    AnsiString InitialDir;
    AnsiString DefaultExt;
    uint32_t Options = 0;   // of* flags
    int FilterIndex = 1;    // 1-based; the chosen filter after Execute
    // Every chosen file (ofAllowMultiSelect), the first also in FileName.
    std::vector<AnsiString> Files;

protected:
    virtual bool IsSave() const { return false; }
};

class TSaveDialog : public TOpenDialog {
protected:
    bool IsSave() const override { return true; }
};
