// The controls of tool windows: a scroll bar, and a tool bar whose buttons
// stand for actions (caption, hint, enabled and visible follow the action).
// UI thread only, like every control.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Actions.h"
#include "platform/ui/Controls.h"

enum TScrollBarKind { sbHorizontal, sbVertical };

// Position runs from Min to Max − PageSize + 1 (to Max when PageSize is 0),
// as in the VCL. Every change of the position, by the program or by the
// user, runs OnChange; setting the same position again does not.
class TScrollBar : public TControl {
public:
    TScrollBar(TControl* parent, TScrollBarKind kind);
    TScrollBarKind Kind() const { return kind_; }
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int PageSize() const { return pageSize_; }
    int LargeChange() const { return largeChange_; }
    int SmallChange() const { return smallChange_; }
    // A maximum below the minimum is taken as the minimum; the position is
    // brought within the new range.
    void SetParams(int position, int min, int max);
    void SetMin(int min) { SetParams(position_, min, max_); }
    void SetMax(int max) { SetParams(position_, min_, max); }
    void SetPosition(int position);
    // Kept within 0..Max − Min + 1.
    void SetPageSize(int pageSize);
    void SetLargeChange(int n);
    void SetSmallChange(int n);
    // The highest position the range and the page size allow.
    int MaxPosition() const;
    // What a user's scroll does: moves by delta positions (within range).
    void ScrollBy(int delta) { SetPosition(position_ + delta); }
    TNotifyEvent OnChange;

private:
    void Apply();
    TScrollBarKind kind_;
    int min_ = 0, max_ = 100, position_ = 0, pageSize_ = 0, largeChange_ = 1, smallChange_ = 1;
    bool applying_ = false;
};

class TToolBar;

// A tool-bar button linked to an action: a click executes the action.
class TToolButton : public TControl {
public:
    TToolButton(TToolBar* bar, TAction* action);
    TAction* Action() const { return action_; }
    AnsiString Caption() const override;
    AnsiString Hint() const;
    // Takes the action's caption, hint, enabled and visible states.
    void UpdateFromAction();
    // What a user's click does (nothing while disabled or hidden).
    void Click();

private:
    TAction* action_;
};

// A row of tool buttons and other controls, laid out left to right in the
// order they were added.
class TToolBar : public TControl {
public:
    explicit TToolBar(TControl* parent);
    ~TToolBar() override;
    TToolButton* AddButton(TAction* action);
    // Places a control made on this bar after what is already there.
    void AddControl(TControl* control);
    void AddSeparator();
    int ButtonCount() const { return int(buttons_.size()); }
    TToolButton* Button(int i) const { return i >= 0 && i < ButtonCount() ? buttons_[size_t(i)].get() : nullptr; }
    // Every button takes its action's states again.
    void UpdateButtons();

private:
    std::vector<std::unique_ptr<TToolButton>> buttons_;
};
