// The VCL list box: a list of texts with at most one selected.
#pragma once

#include "platform/ui/Controls.h"

class TListBox : public TControl {
public:
    explicit TListBox(TControl* parent);
    void Add(const AnsiString& text);
    void Clear();
    int Count() const;
    AnsiString Item(int index) const;   // empty out of range
    // The selected item, -1 when none; out-of-range values select none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // What a user's click on an item does: selects it and runs OnClick
    // (nothing when the list is disabled or hidden, or index is out of range).
    void ClickItem(int index);
    TNotifyEvent OnClick;
};
