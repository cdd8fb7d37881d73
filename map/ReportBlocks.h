// The two report blocks printed with a seeding map: the map information
// (worked area, machine hours, start, recording monitor, printing program)
// and the seeding information (farm, lot, seed, machinery, fertilisers and
// comments). Each fills the named fields of its text form template and
// draws it fitted into the box offered on the output.
#pragma once

#include "foundation/Strings.h"
#include "map/DfmObject.h"
#include "platform/vcl/AnsiString.h"

class CMemoryStream;
class TCanvas;

class CMapInfo : public dfmObject {
public:
    CMapInfo() = default;

    void Clear();
    void Copy(const CMapInfo& other);
    // Fits the block to the width of the box (box comes back as the
    // rectangle used) and draws it when a canvas is given; false when the
    // template is missing or the block is higher than the box.
    bool Draw(TCanvas* canvas, TRect& box);

    AnsiString SeedArea;
    AnsiString SeedTime;
    AnsiString SeedStart;
    AnsiString AppInfo;
    AnsiString MonitorInfo;
};

class CSeedInfo : public dfmObject {
public:
    enum { kTextCount = 12 };

    CSeedInfo() = default;

    void Clear();
    void Copy(const CSeedInfo& other);
    // True when any text or the comment's whole text differs.
    bool Differs(const CSeedInfo& other) const;
    // The "CSDI" record.
    bool Write(CMemoryStream& ms) const;
    // False, the texts unchanged, for another tag or a record that does not
    // hold its thirteen texts; reading goes on after the record.
    bool Read(CMemoryStream& ms);
    // Fits the block into the box keeping its proportions (narrowed and
    // centred when the box is too low) and draws it when a canvas is given.
    bool Draw(TCanvas* canvas, TRect& box);

    // The texts in record order; the names of their edits.
    AnsiString* TextAt(int i);
    const AnsiString* TextAt(int i) const { return const_cast<CSeedInfo*>(this)->TextAt(i); }
    static const char* EditName(int i);
    // The comment lines joined by CR LF.
    AnsiString CommentText() const;

    AnsiString PlaceName;
    AnsiString LotName;
    AnsiString SeedName;
    AnsiString SeedVariety;
    AnsiString SeedBrand;
    AnsiString Inoculant;
    AnsiString Planter;
    AnsiString Driver;
    AnsiString Fert1Type;
    AnsiString Fert1Brand;
    AnsiString Fert2Type;
    AnsiString Fert2Brand;
    CStringList Comment;
};
