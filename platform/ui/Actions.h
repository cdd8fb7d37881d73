// The VCL's actions and the menu items and buttons linked to them: an
// action holds caption, hint, shortcut and the enabled, visible and checked
// states; its linked items follow those states.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/Controls.h"

class TAction {
public:
    TAction(const AnsiString& caption, const AnsiString& hint, int shortcut = 0)
        : Caption(caption), Hint(hint), ShortCut(shortcut)
    {
    }
    AnsiString Caption;
    AnsiString Hint;
    int ShortCut;  // virtual key, 0 = none
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    std::function<void()> OnExecute;
    // What a user's choice does: runs OnExecute when enabled.
    bool Execute()
    {
        if (!Enabled || !OnExecute) return false;
        OnExecute();
        return true;
    }
};

// A menu item: a caption, its own visible and enabled states, a tag, and
// optionally the action it stands for (its states then come from the
// action, unless hidden itself).
class TMenuItem {
public:
    TMenuItem(int menu, const AnsiString& caption, TAction* action = nullptr)
        : Menu(menu), OwnCaption(caption), Action(action)
    {
    }
    int Menu;
    AnsiString OwnCaption;
    TAction* Action;
    bool OwnVisible = true;
    bool OwnEnabled = true;
    bool OwnChecked = false;
    intptr_t Tag = 0;
    std::function<void()> OnClick;

    AnsiString Caption() const { return Action ? Action->Caption : OwnCaption; }
    bool Visible() const { return OwnVisible && (!Action || Action->Visible); }
    bool Enabled() const { return OwnEnabled && (!Action || Action->Enabled); }
    bool Checked() const { return OwnChecked || (Action && Action->Checked); }
    bool IsSeparator() const { return OwnCaption == "-"; }
    void Click()
    {
        if (!Visible() || !Enabled()) return;
        if (Action) Action->Execute();
        else if (OnClick) OnClick();
    }
};
