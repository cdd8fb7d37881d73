/*
 * Wraps Qt widgets as VCL-style controls: pages in a stack, radio buttons, a list built on a tree
 * widget, and a small timed drawing, plus the image list that gives list items their icons. Each
 * constructor hands its new widget to TControl, and the methods later fetch it with Widget() and
 * cast it back to the same class, so constructor and casts must agree. When the widget is gone,
 * they do nothing or answer a neutral value. The list keeps its per-item data and cell colours in
 * item roles; Invalidate is what refills the colours from the program's handler.
 */
#include "platform/ui/ComCtrls.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "platform/vcl/Cp1252.h"

namespace {

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

// Item roles above Qt::UserRole are free for the program. Both are stored on column 0, next to the
// caption and the icon, and must differ from the colour roles defined further down.
constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;

// A memory card seen from the front: a cut corner, contacts and a label.
void DrawCard(QPainter& p, const QRectF& r, qreal lift)
{
    // lift is added to every y coordinate, so a larger value puts the picture lower; the rectangle
    // itself stays as the caller gave it.
    const qreal w = r.width(), h = r.height();
    QPainterPath card;
    card.moveTo(r.left() + w * 0.25, r.top() + lift);
    card.lineTo(r.right(), r.top() + lift);
    card.lineTo(r.right(), r.bottom() + lift);
    card.lineTo(r.left(), r.bottom() + lift);
    card.lineTo(r.left(), r.top() + h * 0.2 + lift);
    card.closeSubpath();
    // The outline grows with the card but is never thinner than one pixel: a width of 48 gives 2,
    // a width of 16 would give 0.67 and is raised to 1.
    p.setPen(QPen(QColor(40, 40, 60), std::max<qreal>(1.0, w / 24)));
    p.setBrush(QColor(60, 90, 160));
    p.drawPath(card);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 190, 60));
    // The contacts start at 0.30, 0.46, 0.62 and 0.78 of the width and are 0.10 wide, so the last
    // one ends at 0.88, inside the card's right edge.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(r.left() + w * (0.3 + i * 0.16), r.top() + h * 0.06 + lift, w * 0.1, h * 0.16));
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(QRectF(r.left() + w * 0.15, r.top() + h * 0.45 + lift, w * 0.7, h * 0.4));
}

// A sheet with a folded corner and three rows of seed dots.
void DrawFile(QPainter& p, const QRectF& r)
{
    const qreal w = r.width(), h = r.height();
    QPainterPath sheet;
    sheet.moveTo(r.left() + w * 0.15, r.top());
    sheet.lineTo(r.left() + w * 0.65, r.top());
    sheet.lineTo(r.left() + w * 0.85, r.top() + h * 0.25);
    sheet.lineTo(r.left() + w * 0.85, r.bottom());
    sheet.lineTo(r.left() + w * 0.15, r.bottom());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 140, 40));
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k)
            p.drawEllipse(QRectF(r.left() + w * (0.25 + k * 0.18), r.top() + h * (0.4 + row * 0.18), w * 0.1, h * 0.1));
}

QPixmap Picture(TImageList::BuiltIn which, int width, int height)
{
    // A new pixmap has undefined contents, so it is made transparent before anything is drawn. The
    // picture stays one pixel inside the edges to leave room for the outline. At 16 by 16 the
    // rectangle is 14 by 14, and a card loses another 1.6 on each side, which makes it 10.8 wide.
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, width - 2, height - 2);
    if (which == TImageList::kImageCard) DrawCard(p, r.adjusted(width * 0.1, 0, -width * 0.1, 0), 0);
    else DrawFile(p, r);
    return pm;
}

constexpr int kWizardFrames = 12;

} // namespace

// ===== TTabSheet / TPageControl =====

TTabSheet::TTabSheet(TPageControl* pageControl) : TControl(nullptr, new QWidget), pageControl_(pageControl)
{
    // TControl is given no parent, because addWidget makes the stack the parent of this page's
    // widget. The sheet also enters itself in the page control's list, in order of construction,
    // and the first one becomes the active page, as the stack itself shows the first widget it
    // receives. The list holds plain pointers and does not own the sheets.
    if (pageControl && pageControl->Widget()) {
        static_cast<QStackedWidget*>(pageControl->Widget())->addWidget(Widget());
        pageControl->pages_.push_back(this);
        if (!pageControl->active_) pageControl->active_ = this;
    }
}

TPageControl::TPageControl(TControl* parent) : TControl(parent, new QStackedWidget) {}

void TPageControl::SetActivePage(TTabSheet* page)
{
    // A null page, or a page that belongs to another page control, leaves the active page as it
    // was; the stack can only show widgets it contains.
    if (!page || page->PageControl() != this) return;
    active_ = page;
    if (auto* s = static_cast<QStackedWidget*>(Widget())) s->setCurrentWidget(page->Widget());
}

// ===== TRadioButton =====

TRadioButton::TRadioButton(TControl* parent, const AnsiString& caption) : TControl(parent, new QRadioButton)
{
    auto* b = static_cast<QRadioButton*>(Widget());
    // Exclusion is ours, so that every button of a group can be unchecked.
    b->setAutoExclusive(false);
    SetCaption(caption);
    // Qt sends clicked for a user's click and for click(), but not for setChecked, which is why
    // SetChecked runs OnClick itself. Siblings are cleared before OnClick, so the handler sees the
    // group in its final state. Clicking a button that is already checked runs OnClick again.
    QObject::connect(b, &QRadioButton::clicked, [this](bool) {
        auto* w = static_cast<QRadioButton*>(Widget());
        if (!w->isChecked()) w->setChecked(true); // a click never unchecks
        UncheckSiblings();
        if (OnClick) OnClick(this);
    });
}

AnsiString TRadioButton::Caption() const
{
    auto* b = static_cast<QRadioButton*>(Widget());
    return b ? FromQt(b->text()) : AnsiString();
}

void TRadioButton::SetCaption(const AnsiString& text)
{
    if (auto* b = static_cast<QRadioButton*>(Widget())) b->setText(ToQt(text));
}

bool TRadioButton::Checked() const
{
    auto* b = static_cast<QRadioButton*>(Widget());
    return b && b->isChecked();
}

void TRadioButton::UncheckSiblings()
{
    // The group is the set of radio buttons directly under the same parent widget; those nested
    // deeper are not touched. setChecked sends no clicked signal, so the buttons that lose their
    // mark do not run their OnClick.
    QWidget* w = Widget();
    if (!w || !w->parentWidget()) return;
    for (QRadioButton* other : w->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        if (other != w) other->setChecked(false);
}

void TRadioButton::SetChecked(bool checked)
{
    auto* b = static_cast<QRadioButton*>(Widget());
    // Setting the state the button already has does nothing, so a handler that sets the same
    // button again does not recurse. Unchecking runs no handler and leaves the siblings alone,
    // which can leave the whole group unchecked.
    if (!b || b->isChecked() == checked) return;
    b->setChecked(checked);
    if (checked) {
        UncheckSiblings();
        if (OnClick) OnClick(this);
    }
}

void TRadioButton::Click()
{
    auto* b = static_cast<QRadioButton*>(Widget());
    // isVisibleTo asks whether the button would show if its window did, so this also works before
    // the window is shown. click() goes through the clicked handler made in the constructor.
    if (b && b->isEnabled() && b->isVisibleTo(b->window())) b->click();
}

// ===== TImageList =====

struct TImageList::Images {
    std::vector<QPixmap> pictures;
};

TImageList::TImageList(int width, int height) : width_(width), height_(height), images_(new Images) {}
// Defined here, where Images is complete, because unique_ptr needs the full type to delete it.
TImageList::~TImageList() = default;

int TImageList::AddBuiltIn(BuiltIn picture)
{
    // Pictures are drawn at the list's size when added and are only appended, so an index once
    // answered stays valid.
    images_->pictures.push_back(Picture(picture, width_, height_));
    return int(images_->pictures.size()) - 1;
}

int TImageList::Count() const { return int(images_->pictures.size()); }

// ===== TListView =====

TListView::TListView(TControl* parent) : TControl(parent, new QTreeWidget)
{
    // The tree is used as a flat list: only top-level items are made, and the branch decorations
    // are switched off. It starts with one column, which AddColumn extends unless ClearColumns is
    // called first.
    auto* t = static_cast<QTreeWidget*>(Widget());
    t->setColumnCount(1);
    t->setRootIsDecorated(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->header()->setStretchLastSection(true);
    QObject::connect(t, &QTreeWidget::itemClicked, [this](QTreeWidgetItem*, int) {
        if (OnClick) OnClick(this);
    });
    // The header reports clicks only while its sections are clickable, which ClearColumns switches
    // on.
    QObject::connect(t->header(), &QHeaderView::sectionClicked, t, [this](int i) {
        if (OnColumnClick) OnColumnClick(this, i);
    });
}

void TListView::SetColumnCaption(const AnsiString& caption)
{
    if (auto* t = static_cast<QTreeWidget*>(Widget())) t->setHeaderLabels({ToQt(caption)});
}

AnsiString TListView::ColumnCaption() const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    return t && t->headerItem() ? FromQt(t->headerItem()->text(0)) : AnsiString();
}

int TListView::Count() const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    return t ? t->topLevelItemCount() : 0;
}

int TListView::Add(const AnsiString& caption, int imageIndex, intptr_t data)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return -1;
    // The empty item goes in first because SetItem finds its item by index. The tree owns the item
    // from here on.
    t->addTopLevelItem(new QTreeWidgetItem());
    const int i = t->topLevelItemCount() - 1;
    SetItem(i, caption, imageIndex, data);
    return i;
}

void TListView::SetItem(int index, const AnsiString& caption, int imageIndex, intptr_t data)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    // topLevelItem answers null for an index outside the list, negative ones included, so this one
    // test covers a missing widget and a bad index.
    QTreeWidgetItem* item = t ? t->topLevelItem(index) : nullptr;
    if (!item) return;
    item->setText(0, ToQt(caption));
    // Stored as a 64-bit integer so that a pointer-sized value comes back whole from ItemData.
    item->setData(0, kDataRole, QVariant::fromValue<qlonglong>(data));
    item->setData(0, kImageRole, imageIndex);
    // The index is remembered even when no picture matches it, and ItemImage answers it unchanged.
    // The icon is chosen only here, so an image list set after the items were added does not show
    // until SetItem runs for them again.
    if (images_ && imageIndex >= 0 && imageIndex < images_->Count())
        item->setIcon(0, QIcon(images_->Get()->pictures[size_t(imageIndex)]));
    else
        item->setIcon(0, QIcon());
}

AnsiString TListView::ItemCaption(int index) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* item = t ? t->topLevelItem(index) : nullptr;
    return item ? FromQt(item->text(0)) : AnsiString();
}

intptr_t TListView::ItemData(int index) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* item = t ? t->topLevelItem(index) : nullptr;
    // A missing item gives 0, which is also the default data of Add, so the two cannot be told
    // apart by this value.
    return item ? intptr_t(item->data(0, kDataRole).toLongLong()) : 0;
}

int TListView::ItemImage(int index) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* item = t ? t->topLevelItem(index) : nullptr;
    return item ? item->data(0, kImageRole).toInt() : -1;
}

void TListView::Clear()
{
    // Removes the items only; the columns and their captions stay.
    if (auto* t = static_cast<QTreeWidget*>(Widget())) t->clear();
}

namespace {

// Each cell keeps its colours under these roles. Column 0 also carries the data and image roles,
// so the four numbers must stay distinct.
constexpr int kFontRole = Qt::UserRole + 3;
constexpr int kBackRole = Qt::UserRole + 4;

QColor CellColour(TColor c)
{
    // The system colours are compared first, since their values are not to be split into bytes.
    // Other values hold red in the lowest byte: 0x00C08040 becomes red 64, green 128, blue 192.
    // clNone has no case here; Invalidate handles it before calling.
    if (c == clWindow) return QColor(255, 255, 255);
    if (c == clBtnFace) return QColor(240, 240, 240);
    if (c == clWindowText) return QColor(0, 0, 0);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

void TListView::ClearColumns()
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return;
    // The items go together with the columns. Stretching of the last section is turned off so that
    // the widths given to AddColumn and SetColumnWidth hold for the last column too.
    t->clear();
    t->setColumnCount(0);
    t->header()->setStretchLastSection(false);
    t->header()->setSectionsClickable(true);
}

int TListView::AddColumn(const AnsiString& caption, int width)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return -1;
    // The old count is the new column's index. The count is raised before the caption and the
    // width are set, because the column must exist by then. After ClearColumns the first call
    // answers 0 and the second 1.
    const int n = t->columnCount();
    t->setColumnCount(n + 1);
    t->headerItem()->setText(n, ToQt(caption));
    t->setColumnWidth(n, width);
    return n;
}

int TListView::ColumnCount() const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    return t ? t->columnCount() : 0;
}

AnsiString TListView::ColumnCaptionAt(int column) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t || column < 0 || column >= t->columnCount()) return AnsiString();
    return FromQt(t->headerItem()->text(column));
}

int TListView::ColumnWidth(int column) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    return t && column >= 0 && column < t->columnCount() ? t->columnWidth(column) : 0;
}

void TListView::SetColumnWidth(int column, int width)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (t && column >= 0 && column < t->columnCount()) t->setColumnWidth(column, width);
}

void TListView::SetCell(int item, int column, const AnsiString& text)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* it = t ? t->topLevelItem(item) : nullptr;
    // Writing column 0 replaces the caption that ItemCaption answers. Columns the list does not
    // have are ignored.
    if (it && column >= 0 && column < t->columnCount()) it->setText(column, ToQt(text));
}

AnsiString TListView::Cell(int item, int column) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* it = t ? t->topLevelItem(item) : nullptr;
    return it && column >= 0 && column < t->columnCount() ? FromQt(it->text(column)) : AnsiString();
}

int TListView::TextWidth(const AnsiString& text) const
{
    QWidget* w = Widget();
    // The width of the text alone, without cell margins or an icon; a caller that sizes a column
    // from it has to add those.
    return w ? w->fontMetrics().horizontalAdvance(ToQt(text)) : 0;
}

namespace {

// The grid of a report-style list: each cell painted as usual, then its
// right and bottom edges drawn in the grid colour.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // right() and bottom() of a QRect are its last pixels, so the lines lie inside this cell
        // and are not painted over by the next one. The painter is shared between cells, hence
        // save and restore around the pen.
        const QRect r = option.rect;
        painter->save();
        painter->setPen(QColor(kListGridColour & 0xFF, (kListGridColour >> 8) & 0xFF, (kListGridColour >> 16) & 0xFF));
        painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
        painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter->restore();
    }
};

} // namespace

void TListView::SetGridLines(bool on)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t || on == gridLines_) return;
    gridLines_ = on;
    // A view does not own its delegate, so the old one is deleted here, and only after the new one
    // is in place, so that the view never points to a deleted object. The tree as parent deletes
    // the last one.
    QAbstractItemDelegate* old = t->itemDelegate();
    t->setItemDelegate(on ? static_cast<QAbstractItemDelegate*>(new GridDelegate(t)) : new QStyledItemDelegate(t));
    delete old;
    t->viewport()->update();
}

void TListView::Invalidate()
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return;
    const int columns = t->columnCount();
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = t->topLevelItem(i);
        for (int c = 0; c < columns; ++c) {
            // Both colours start as clNone for each cell, so a handler that leaves them alone
            // removes colours set by an earlier pass. The handler must not remove items, because
            // the item pointer is used after it returns. Items added later have no colours until
            // the next Invalidate; an ordinary repaint by Qt does not ask the handler.
            TColor font = clNone, back = clNone;
            if (OnCellColors) OnCellColors(this, i, c, font, back);
            // The raw values are kept beside the brushes so that CellFontColor and CellBackColor
            // answer exactly what the handler gave, system colours included. An empty brush lets
            // the list's own colour show.
            it->setData(c, kFontRole, qlonglong(font));
            it->setData(c, kBackRole, qlonglong(back));
            it->setForeground(c, font == clNone ? QBrush() : QBrush(CellColour(font)));
            it->setBackground(c, back == clNone ? QBrush() : QBrush(CellColour(back)));
        }
    }
    t->viewport()->update();
}

TColor TListView::CellFontColor(int item, int column) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* it = t ? t->topLevelItem(item) : nullptr;
    if (!it || column < 0 || column >= t->columnCount()) return clNone;
    const QVariant v = it->data(column, kFontRole);
    // A cell that no Invalidate has reached yet has no stored value and counts as clNone.
    return v.isValid() ? TColor(v.toLongLong()) : clNone;
}

TColor TListView::CellBackColor(int item, int column) const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    QTreeWidgetItem* it = t ? t->topLevelItem(item) : nullptr;
    if (!it || column < 0 || column >= t->columnCount()) return clNone;
    const QVariant v = it->data(column, kBackRole);
    return v.isValid() ? TColor(v.toLongLong()) : clNone;
}

void TListView::ClickColumn(int column)
{
    QWidget* w = Widget();
    // The handler is called directly, not through the header, so the conditions are tested here. A
    // disabled list ignores the call.
    if (!w || !w->isEnabled() || column < 0 || column >= ColumnCount()) return;
    if (OnColumnClick) OnColumnClick(this, column);
}

int TListView::Selected() const
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return -1;
    const auto items = t->selectedItems();
    return items.isEmpty() ? -1 : t->indexOfTopLevelItem(items.first());
}

void TListView::SetSelected(int index)
{
    auto* t = static_cast<QTreeWidget*>(Widget());
    if (!t) return;
    // Clearing first means that an index outside the list, such as -1, ends with nothing selected.
    // The current item moves along so that keyboard movement goes on from there. OnClick does not
    // run; ClickItem adds that.
    t->clearSelection();
    if (QTreeWidgetItem* item = t->topLevelItem(index)) {
        item->setSelected(true);
        t->setCurrentItem(item);
    }
}

void TListView::ClickItem(int index)
{
    if (!Enabled()) return;
    // With -1 the selection is cleared and OnClick still runs, so a handler must expect Selected()
    // to be -1.
    SetSelected(index);
    if (OnClick) OnClick(this);
}

// ===== TAnimate =====

class AnimateWidget : public QWidget {
public:
    explicit AnimateWidget(TAnimate* owner) : owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // FrameCount tests the same name; the two must agree, or the timer would run with nothing
        // to paint.
        if (owner_->name_ != "IDAVI_WIZZARD") return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A card sliding into a reader, over and over; the frame sets the lift.
        const qreal w = width(), h = height();
        // The card's width is limited by both sides of the widget: 200 by 100 gives min(100, 40) =
        // 40 and a height of 52.
        const qreal cw = std::min(w * 0.5, h * 0.4), ch = cw * 1.3;
        const QRectF reader(w / 2 - cw * 0.75, h * 0.55, cw * 1.5, h * 0.25);
        const qreal travel = h * 0.3;
        // Dividing by the frame count less one makes the last frame reach exactly 0. With a height
        // of 100 the value goes from 30 at frame 0 to 0 at frame 11.
        const qreal lift = travel * (1.0 - qreal(owner_->frame_) / (kWizardFrames - 1));
        DrawCard(p, QRectF(w / 2 - cw / 2, h * 0.55 - ch * 0.6 - travel, cw, ch), lift);
        p.setPen(QPen(QColor(50, 50, 50), 2));
        p.setBrush(QColor(120, 120, 130));
        p.drawRoundedRect(reader, 6, 6);
        // The lamp is green while the animation runs and grey when it is stopped.
        p.setBrush(owner_->active_ ? QColor(60, 200, 60) : QColor(90, 90, 90));
        p.drawEllipse(QRectF(reader.right() - 18, reader.top() + 8, 8, 8));
    }

private:
    TAnimate* owner_;
};

// The widget only stores the pointer at this point, when the fields below are not yet built; it
// reads them later, when it paints.
TAnimate::TAnimate(TControl* parent) : TControl(parent, new AnimateWidget(this)), timer_(new QTimer)
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Step(); });
}

TAnimate::~TAnimate() { timer_->stop(); }

void TAnimate::SetResName(const AnsiString& name)
{
    // Changing the name goes back to frame 0 but does not touch active_ or the timer.
    name_ = name;
    frame_ = 0;
    if (QWidget* w = Widget()) w->update();
}

int TAnimate::FrameCount() const { return name_ == "IDAVI_WIZZARD" ? kWizardFrames : 0; }

void TAnimate::SetActive(bool active)
{
    // An unknown or unset name has no frames and cannot become active, so SetResName has to come
    // before SetActive(true). At 100 ms a frame, the 12 frames repeat every 1.2 seconds.
    active_ = active && FrameCount() > 0;
    if (active_) timer_->start(100);
    else timer_->stop();
    if (QWidget* w = Widget()) w->update();
}

void TAnimate::Step()
{
    // Without frames the remainder below would divide by zero. After frame 11 the count returns to
    // 0. Step also advances when called by hand on a stopped animation.
    if (FrameCount() == 0) return;
    frame_ = (frame_ + 1) % FrameCount();
    if (QWidget* w = Widget()) w->update();
}
