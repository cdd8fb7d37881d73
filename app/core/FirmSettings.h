// The texts of the firms shown in the about boxes: names, postal addresses,
// telephones, web and mail addresses and the maker's legal notice. They are
// settings of the edition (section "FIRMAS" of the settings file), with
// placeholder values until an edition sets them.
#pragma once

#include "foundation/Config.h"

class CFirmSettings : public IObjCfg {
public:
    enum Line : unsigned {
        MakerName, MakerAddress, MakerPhone, MakerWeb, MakerMail, MakerNotice,
        MiraltaName, MiraltaAddress, MiraltaPhone, MiraltaMail,
        ZorvikName, ZorvikAddress, ZorvikPhone, ZorvikWeb, ZorvikMail,
        LineCount
    };

    CFirmSettings();
    int GetCount() const override { return LineCount; }
    AnsiString GetValue(unsigned index) const override;
    // Any text is accepted; false for an index beyond the lines.
    bool SetValue(const AnsiString& text, unsigned index) override;

    const AnsiString& operator[](Line line) const { return values_[line]; }

private:
    AnsiString values_[LineCount];
};

// The program's firm texts.
CFirmSettings& FirmSettings();
