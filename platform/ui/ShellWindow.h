// Window services of the program's shell: local files dropped on a window
// (WM_DROPFILES) and window transparency.
#pragma once

#include <vector>

#include "platform/ui/WinUser.h"
#include "platform/vcl/AnsiString.h"

constexpr UINT WM_DROPFILES = 0x0233;

struct HDROP__;
using HDROP = HDROP__*;

// With accept set, local files dropped on the window reach its procedure as
// WM_DROPFILES with wParam = an HDROP, which the procedure reads with
// DragQueryFile and releases with DragFinish. Drops that carry no local file
// are refused.
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of names. buf null: the length of name index
// (without its NUL). Otherwise copies at most size − 1 characters and a NUL
// and answers the characters copied. 0 for a bad handle or index.
UINT DragQueryFile(HDROP drop, UINT index, char* buf, UINT size);
// The point of the drop in the window's client coordinates.
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
// A drop record with the names (cp1252) and point, as a drop makes it; for
// tests that send WM_DROPFILES themselves. Released by DragFinish.
HDROP MakeDropForTest(const std::vector<AnsiString>& names, POINT point);

// The window's opacity, 0 (invisible) to 255 (opaque, the default).
BOOL SetWindowAlpha(HWND hwnd, BYTE alpha);
BYTE GetWindowAlpha(HWND hwnd);
