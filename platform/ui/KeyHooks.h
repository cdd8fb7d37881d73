// Key presses of a control handed to a function before the control sees
// them: the prompts that answer a single key (Enter, Escape, a letter).
#pragma once

#include <functional>

class TControl;

// vk: the Windows virtual key (13 Enter, 27 Escape, 'A'-'Z' letters, 0 for
// other keys); ch: the character typed (cp1252), 0 when none. A handler
// answering true consumes the key. A null handler removes the hook.
using TKeyHandler = std::function<bool(int vk, char ch)>;
void SetKeyHandler(TControl* control, TKeyHandler handler);
