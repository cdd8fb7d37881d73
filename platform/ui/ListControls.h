// The list-like controls of the main window: a drop-down list, a list of
// check boxes, a status bar with one text panel and a row of tabs; and the
// window of a control for code that paints it through the window layer.
// UI thread only, like every control.
#pragma once

#include <vector>

#include "platform/ui/Controls.h"

// A drop-down list (no typing). ItemIndex −1 = no item.
class TComboBox : public TControl {
public:
    explicit TComboBox(TControl* parent);
    void Clear();
    void Add(const AnsiString& item);
    int Count() const;
    AnsiString Item(int index) const;
    int ItemIndex() const;
    // The chosen item's text (empty when none).
    AnsiString Text() const { return Item(ItemIndex()); }
    // Does not run OnChange (as in the VCL).
    void SetItemIndex(int index);
    // What a user's choice does: selects the item and runs OnChange.
    void Choose(int index);
    TNotifyEvent OnChange;
};

// Lines with a check box each.
class TCheckListBox : public TControl {
public:
    explicit TCheckListBox(TControl* parent);
    void Clear();
    int Add(const AnsiString& line, bool checked = false);
    int Count() const;
    AnsiString Item(int index) const;
    bool Checked(int index) const;
    // Does not run OnClickCheck.
    void SetChecked(int index, bool checked);
    // What a user's click on the box of line index does: toggles it and
    // runs OnClickCheck.
    void ClickCheck(int index);
    TNotifyEvent OnClickCheck;

private:
    bool filling_ = false;
};

// A status bar with one text panel.
class TStatusBar : public TControl {
public:
    explicit TStatusBar(TControl* parent);
    AnsiString Caption() const override { return text_; }
    void SetCaption(const AnsiString& text) override;

private:
    AnsiString text_;
};

// A row of tabs; TabIndex −1 = none.
class TTabSet : public TControl {
public:
    explicit TTabSet(TControl* parent);
    void Add(const AnsiString& tab);
    int Count() const;
    AnsiString Tab(int index) const;
    int TabIndex() const;
    // Runs OnChange when the index changes (as a user's choice does).
    void SetTabIndex(int index);
    TNotifyEvent OnChange;

private:
    bool setting_ = false;
};

// A menu bar of the form with menus of items; each item is drawn from what
// the caller keeps (caption, visible, enabled, checked) when Rebuild runs,
// and a choice calls back with the item's key.
class TMenuBar : public TControl {
public:
    struct Entry {
        int menu = -1;         // index of its menu
        AnsiString caption;    // "-" = separator
        bool visible = true, enabled = true, checked = false;
        int key = 0;           // given back on a choice
    };
    explicit TMenuBar(TControl* parent);
    // Menus (title, visible) and their entries.
    void Rebuild(const std::vector<std::pair<AnsiString, bool>>& menus, const std::vector<Entry>& entries);
    std::function<void(int key)> OnChoose;
};

// The window of the control's widget, made on first use (its messages go
// to the window procedure from then on; see QtBridge.h).
HWND ControlWindow(TControl* control);
