// Mouse cursors: pictures loaded from the program's "CURSOR" resources, the
// screen's cursor table (Screen->Cursors[n]) and the cursor a control shows.
//
// A cursor resource is a small text picture: a line "HOT x y" with the hot
// spot, then one line per row of equal length (1 to 64 rows and columns),
// '.' or ' ' clear, '#' black, 'o' white. Lines may end with CR LF.
//
// Cursors and the table belong to the UI thread; SetControlCursor called
// from another thread runs there and waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/Windows.h"

class TControl;

struct HCURSOR__;
using HCURSOR = HCURSOR__*;

// A control's cursor: 0 the default arrow, 1 and above the entries of the
// screen's cursor table, negative numbers the built-in shapes below.
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;

struct CursorPicture {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // Rows top to bottom, 0xAARRGGBB.
    std::vector<uint32_t> argb;
};

constexpr int kMaxCursorSide = 64;

// Reads a cursor text; false (and an empty picture) when it is not one.
bool ParseCursorText(const char* data, size_t size, CursorPicture& out);

// A cursor of the picture; null for an empty picture.
HCURSOR CreateCursorFromPicture(const CursorPicture& picture);
// The cursor resource of that name (type "CURSOR"); null when there is none
// or it cannot be read. The instance is the program's (HInstance).
HCURSOR LoadCursor(HINSTANCE instance, const char* name);
// Frees a cursor made here (null is ignored). A cursor still in the screen's
// table or shown by a control must not be destroyed.
BOOL DestroyCursor(HCURSOR cursor);
// The hot spot and size of a cursor; false for null.
bool CursorInfo(HCURSOR cursor, CursorPicture& out);

class TScreen {
public:
    // Screen->Cursors[n] = LoadCursor(...). Entries are kept for the life of
    // the program; an entry replaced by another cursor is not freed.
    class TCursorTable {
    public:
        HCURSOR& operator[](int index);
        // Null when the entry is not set.
        HCURSOR Get(int index) const;
    };
    TCursorTable Cursors;
};
extern TScreen* Screen;

// The cursor shown over the control: crDefault, a table entry (an entry not
// set shows the default arrow) or a built-in shape.
void SetControlCursor(TControl* control, TCursor cursor);
TCursor ControlCursor(TControl* control);
// The table cursor the control's widget shows now (read back from the
// toolkit); null when it shows none of the table's cursors.
HCURSOR ShownCursor(TControl* control);
