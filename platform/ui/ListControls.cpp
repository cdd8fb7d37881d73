/*
 * Wraps Qt's combo box, list, label, tab bar and menu bar behind controls that take cp1252 text
 * and indexes. The main concern is which changes call back: a handler should run for a user's
 * action, yet some Qt signals also fire on changes made by the program. The check list and the
 * tabs therefore raise a flag while they change the widget themselves, and their signal handlers
 * test it. The menu bar keeps no entries of its own and is drawn anew from the caller's lists.
 */
#include "platform/ui/ListControls.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>

#include "platform/ui/QtBridge.h"
#include "platform/vcl/Cp1252.h"

namespace {
QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }
} // namespace

// ===== TComboBox =====

TComboBox::TComboBox(TControl* parent) : TControl(parent, new QComboBox)
{
    auto* c = static_cast<QComboBox*>(Widget());
    c->setEditable(false);
    // activated is emitted for a user's choice only, even when the same item is picked again, so
    // SetItemIndex stays silent.
    QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [this](int) {
        if (OnChange) OnChange(this);
    });
}

void TComboBox::Clear()
{
    if (auto* c = static_cast<QComboBox*>(Widget())) c->clear();
}

void TComboBox::Add(const AnsiString& item)
{
    // Qt makes the first item added to an empty box current, so ItemIndex() then goes from -1 to
    // 0.
    if (auto* c = static_cast<QComboBox*>(Widget())) c->addItem(ToQt(item));
}

int TComboBox::Count() const
{
    auto* c = static_cast<QComboBox*>(Widget());
    return c ? c->count() : 0;
}

AnsiString TComboBox::Item(int index) const
{
    auto* c = static_cast<QComboBox*>(Widget());
    return c && index >= 0 && index < c->count() ? FromQt(c->itemText(index)) : AnsiString();
}

int TComboBox::ItemIndex() const
{
    auto* c = static_cast<QComboBox*>(Widget());
    return c ? c->currentIndex() : -1;
}

void TComboBox::SetItemIndex(int index)
{
    auto* c = static_cast<QComboBox*>(Widget());
    if (!c) return;
    // Any index out of range becomes -1: with 3 items, 3 and -5 both select none.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

void TComboBox::Choose(int index)
{
    // An index out of range clears the choice, and OnChange still runs.
    SetItemIndex(index);
    if (OnChange) OnChange(this);
}

// ===== TCheckListBox =====

TCheckListBox::TCheckListBox(TControl* parent) : TControl(parent, new QListWidget)
{
    auto* l = static_cast<QListWidget*>(Widget());
    // itemChanged reports any change to an item, its flags as well as its check mark, whoever made
    // it; filling_ tells the program's own changes apart.
    QObject::connect(l, &QListWidget::itemChanged, [this](QListWidgetItem*) {
        if (!filling_ && OnClickCheck) OnClickCheck(this);
    });
}

void TCheckListBox::Clear()
{
    filling_ = true;
    if (auto* l = static_cast<QListWidget*>(Widget())) l->clear();
    filling_ = false;
}

int TCheckListBox::Add(const AnsiString& line, bool checked)
{
    auto* l = static_cast<QListWidget*>(Widget());
    if (!l) return -1;
    filling_ = true;
    // Passing the list as parent appends the item at once, so the two setters below already emit
    // itemChanged. That is why filling_ is raised before them.
    auto* item = new QListWidgetItem(ToQt(line), l);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
    // The new line is the last one, so the first line added answers 0.
    return l->count() - 1;
}

int TCheckListBox::Count() const
{
    auto* l = static_cast<QListWidget*>(Widget());
    return l ? l->count() : 0;
}

AnsiString TCheckListBox::Item(int index) const
{
    auto* l = static_cast<QListWidget*>(Widget());
    QListWidgetItem* item = l && index >= 0 ? l->item(index) : nullptr;
    return item ? FromQt(item->text()) : AnsiString();
}

bool TCheckListBox::Checked(int index) const
{
    auto* l = static_cast<QListWidget*>(Widget());
    QListWidgetItem* item = l && index >= 0 ? l->item(index) : nullptr;
    return item && item->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool checked)
{
    auto* l = static_cast<QListWidget*>(Widget());
    QListWidgetItem* item = l && index >= 0 ? l->item(index) : nullptr;
    if (!item) return;
    // Raised only around the change, so that later clicks are reported again.
    filling_ = true;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

void TCheckListBox::ClickCheck(int index)
{
    auto* l = static_cast<QListWidget*>(Widget());
    QListWidgetItem* item = l && index >= 0 ? l->item(index) : nullptr;
    // l needs no test of its own here: an item exists only if the list does.
    if (!item || !l->isEnabled()) return;
    // The item's change signal runs OnClickCheck.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// ===== TStatusBar =====

TStatusBar::TStatusBar(TControl* parent) : TControl(parent, new QLabel)
{
    auto* l = static_cast<QLabel*>(Widget());
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAutoFillBackground(true);
}

void TStatusBar::SetCaption(const AnsiString& text)
{
    // Kept here as well because Caption() answers from text_, not from the label.
    text_ = text;
    if (auto* l = static_cast<QLabel*>(Widget())) l->setText(ToQt(text));
}

// ===== TTabSet =====

TTabSet::TTabSet(TControl* parent) : TControl(parent, new QTabBar)
{
    auto* t = static_cast<QTabBar*>(Widget());
    t->setShape(QTabBar::RoundedSouth);
    t->setExpanding(false);
    // Emitted for changes by the program too, which is how SetTabIndex comes to run OnChange.
    QObject::connect(t, &QTabBar::currentChanged, [this](int) {
        if (!setting_ && OnChange) OnChange(this);
    });
}

void TTabSet::Add(const AnsiString& tab)
{
    auto* t = static_cast<QTabBar*>(Widget());
    if (!t) return;
    // The first tab added becomes current and emits currentChanged; the flag keeps OnChange quiet
    // for it.
    setting_ = true;
    t->addTab(ToQt(tab));
    setting_ = false;
}

int TTabSet::Count() const
{
    auto* t = static_cast<QTabBar*>(Widget());
    return t ? t->count() : 0;
}

AnsiString TTabSet::Tab(int index) const
{
    auto* t = static_cast<QTabBar*>(Widget());
    return t && index >= 0 && index < t->count() ? FromQt(t->tabText(index)) : AnsiString();
}

int TTabSet::TabIndex() const
{
    auto* t = static_cast<QTabBar*>(Widget());
    return t ? t->currentIndex() : -1;
}

void TTabSet::SetTabIndex(int index)
{
    auto* t = static_cast<QTabBar*>(Widget());
    // Choosing the current tab again or one past the end changes nothing, so OnChange does not
    // run.
    if (!t || index < -1 || index >= t->count() || index == t->currentIndex()) return;
    t->setCurrentIndex(index);
}

// ===== TMenuBar =====

TMenuBar::TMenuBar(TControl* parent) : TControl(parent, new QMenuBar) {}

// Builds the menus first and then attaches each entry by its menu index. Hidden menus are created
// as well, so indexes count them: with three menus and the second hidden, menu 2 is still the
// third.
void TMenuBar::Rebuild(const std::vector<std::pair<AnsiString, bool>>& menus, const std::vector<Entry>& entries)
{
    auto* bar = static_cast<QMenuBar*>(Widget());
    if (!bar) return;
    bar->clear();
    std::vector<QMenu*> qmenus;
    for (const auto& m : menus) {
        QMenu* menu = bar->addMenu(ToQt(m.first));
        menu->menuAction()->setVisible(m.second);
        qmenus.push_back(menu);
    }
    for (const Entry& e : entries) {
        // An entry that names no existing menu is dropped.
        if (e.menu < 0 || size_t(e.menu) >= qmenus.size()) continue;
        QMenu* menu = qmenus[size_t(e.menu)];
        QAction* a = e.caption == "-" ? menu->addSeparator() : menu->addAction(ToQt(e.caption));
        a->setVisible(e.visible);
        a->setEnabled(e.enabled);
        // Only checked entries become checkable; the others show no mark and do not toggle when
        // chosen.
        if (e.checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        // Copied because the lambda outlives this call, while e refers to the caller's list.
        const int key = e.key;
        QObject::connect(a, &QAction::triggered, [this, key](bool) {
            if (OnChoose) OnChoose(key);
        });
    }
}

// A null control, or one whose widget is gone, answers null.
HWND ControlWindow(TControl* control)
{
    QWidget* w = control ? control->Widget() : nullptr;
    return w ? WindowFromWidget(w) : nullptr;
}
