// The VCL's common controls the card wizard is built of: a page control
// whose pages are switched by the program (the tabs are never shown), radio
// buttons, a report-style list view with small images, an image list and a
// looping animation. Pictures of the image list and the animation are the
// program's own, drawn here. UI thread only, like every control.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"

class QTimer;
class TPageControl;

// One page of a page control.
class TTabSheet : public TControl {
public:
    explicit TTabSheet(TPageControl* pageControl);
    // Tabs are never drawn here; the flag is kept for the caller.
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool visible) { tabVisible_ = visible; }
    TPageControl* PageControl() const { return pageControl_; }

private:
    TPageControl* pageControl_;
    bool tabVisible_ = true;
};

class TPageControl : public TControl {
public:
    explicit TPageControl(TControl* parent);
    TTabSheet* ActivePage() const { return active_; }
    void SetActivePage(TTabSheet* page);
    int PageCount() const { return int(pages_.size()); }
    TTabSheet* Page(int i) const { return i >= 0 && i < PageCount() ? pages_[size_t(i)] : nullptr; }

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> pages_;
    TTabSheet* active_ = nullptr;
};

// Radio buttons of one parent exclude each other; both may be unchecked.
class TRadioButton : public TControl {
public:
    explicit TRadioButton(TControl* parent, const AnsiString& caption = AnsiString());
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
    bool Checked() const;
    // Checking one unchecks its siblings; OnClick runs when it becomes
    // checked, as in the VCL.
    void SetChecked(bool checked);
    // What a user's click does (nothing when disabled or hidden).
    void Click();
    TNotifyEvent OnClick;

private:
    void UncheckSiblings();
};

// Small pictures by index. Built-in pictures: kImageCard (a memory card)
// and kImageFile (a log file).
class TImageList {
public:
    enum BuiltIn { kImageCard, kImageFile };
    TImageList(int width = 16, int height = 16);
    ~TImageList();
    TImageList(const TImageList&) = delete;
    TImageList& operator=(const TImageList&) = delete;
    // Appends a built-in picture; answers its index.
    int AddBuiltIn(BuiltIn picture);
    int Count() const;
    int Width() const { return width_; }
    int Height() const { return height_; }
    struct Images;
    Images* Get() const { return images_.get(); }

private:
    int width_, height_;
    std::unique_ptr<Images> images_;
};

// A report-style list: one column, whole-row selection, an image per item.
// The colour of a report list's grid lines (0x00BBGGRR).
constexpr uint32_t kListGridColour = 0x00C0C0C0;

class TListView : public TControl {
public:
    explicit TListView(TControl* parent);
    void SetColumnCaption(const AnsiString& caption);
    AnsiString ColumnCaption() const;
    void SetSmallImages(TImageList* images) { images_ = images; }

    int Count() const;
    // Appends an item; answers its index.
    int Add(const AnsiString& caption, int imageIndex, intptr_t data = 0);
    void SetItem(int index, const AnsiString& caption, int imageIndex, intptr_t data);
    AnsiString ItemCaption(int index) const;
    intptr_t ItemData(int index) const;
    int ItemImage(int index) const;
    void Clear();
    // The selected item, -1 when none.
    int Selected() const;
    void SetSelected(int index);
    // What a user's click on item index does (-1: on empty space): selects
    // it and runs OnClick.
    void ClickItem(int index);
    TNotifyEvent OnClick;

    // ---- report columns ----
    // Column 0 holds the items' captions, the others their sub-items.
    // Columns made here replace the single column above.
    void ClearColumns();
    // Appends a column; answers its index.
    int AddColumn(const AnsiString& caption, int width);
    int ColumnCount() const;
    AnsiString ColumnCaptionAt(int column) const;
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // The text of an item's cell (column 0: its caption).
    void SetCell(int item, int column, const AnsiString& text);
    AnsiString Cell(int item, int column) const;
    // The width of a text in the list's font, in pixels.
    int TextWidth(const AnsiString& text) const;
    // Lines between the rows and the columns of the report.
    void SetGridLines(bool on);
    bool GridLines() const { return gridLines_; }
    // Asked for the font and background colours of every cell each time the
    // list is repainted (Invalidate); left unchanged the cell keeps the
    // list's colours.
    std::function<void(TListView* Sender, int item, int column, TColor& font, TColor& back)> OnCellColors;
    void Invalidate();
    // The colours a cell was last painted with (clNone: the list's own).
    TColor CellFontColor(int item, int column) const;
    TColor CellBackColor(int item, int column) const;
    // A click on a column header; ClickColumn does what a user's click does.
    std::function<void(TListView* Sender, int column)> OnColumnClick;
    void ClickColumn(int column);

private:
    TImageList* images_ = nullptr;
    bool gridLines_ = false;
};

// A looping animation of the program's own frames, named like the resource
// the form gives it. Unknown names show nothing.
class TAnimate : public TControl {
public:
    explicit TAnimate(TControl* parent);
    ~TAnimate() override;
    void SetResName(const AnsiString& name);
    AnsiString ResName() const { return name_; }
    bool Active() const { return active_; }
    void SetActive(bool active);
    int Frame() const { return frame_; }
    int FrameCount() const;
    // Advances one frame (the animation's timer calls it).
    void Step();

private:
    friend class AnimateWidget;
    AnsiString name_;
    bool active_ = false;
    int frame_ = 0;
    std::unique_ptr<QTimer> timer_;
};
