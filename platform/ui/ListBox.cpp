/*
 * Wraps a QListWidget, converting texts between cp1252 and Qt's strings. Each method fetches the
 * widget anew and does nothing, or answers an empty value, once it is gone.
 */
#include "platform/ui/ListBox.h"

#include <QListWidget>

#include "platform/vcl/Cp1252.h"

namespace {

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

} // namespace

TListBox::TListBox(TControl* parent) : TControl(parent, new QListWidget)
{
    auto* l = static_cast<QListWidget*>(Widget());
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // itemClicked comes from the mouse only, so SetItemIndex does not run OnClick; ClickItem calls
    // it by itself.
    QObject::connect(l, &QListWidget::itemClicked, [this](QListWidgetItem*) {
        if (OnClick) OnClick(this);
    });
}

void TListBox::Add(const AnsiString& text)
{
    if (auto* l = static_cast<QListWidget*>(Widget())) l->addItem(ToQt(text));
}

void TListBox::Clear()
{
    if (auto* l = static_cast<QListWidget*>(Widget())) l->clear();
}

int TListBox::Count() const
{
    auto* l = static_cast<QListWidget*>(Widget());
    return l ? l->count() : 0;
}

AnsiString TListBox::Item(int index) const
{
    auto* l = static_cast<QListWidget*>(Widget());
    QListWidgetItem* item = l ? l->item(index) : nullptr;
    return item ? FromQt(item->text()) : AnsiString();
}

int TListBox::ItemIndex() const
{
    auto* l = static_cast<QListWidget*>(Widget());
    if (!l) return -1;
    // Reads the selection, not the current row, because Qt can have a current item that is not
    // selected.
    const QList<QListWidgetItem*> selected = l->selectedItems();
    return selected.isEmpty() ? -1 : l->row(selected.front());
}

void TListBox::SetItemIndex(int index)
{
    auto* l = static_cast<QListWidget*>(Widget());
    if (!l) return;
    if (index < 0 || index >= l->count()) {
        // Both are reset, as the selection and the current row are separate states in Qt.
        l->clearSelection();
        l->setCurrentRow(-1);
        return;
    }
    l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::ClickItem(int index)
{
    QWidget* w = Widget();
    // isHidden() looks at the list's own state, so a list inside a hidden form can still pass.
    if (!w || !w->isEnabled() || w->isHidden() || index < 0 || index >= Count()) return;
    SetItemIndex(index);
    if (OnClick) OnClick(this);
}
