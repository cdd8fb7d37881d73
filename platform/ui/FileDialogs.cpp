/*
 * Runs the open and save dialogs, either through an installed script or through the toolkit's file
 * dialog. Both paths fill Files and take FileName from its first entry. Text is converted between
 * cp1252 and the toolkit's strings on the way in and out.
 */
#include "platform/ui/FileDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

#include "platform/vcl/Cp1252.h"

namespace {

std::function<bool(TFileDialog&)>& Script()
{
    static std::function<bool(TFileDialog&)> script;
    return script;
}

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

// "desc|*.a;*.b|..." -> the toolkit's "desc (*.a *.b)" filters.
QStringList Filters(const AnsiString& filter)
{
    QStringList parts = ToQt(filter).split('|');
    QStringList out;
    // Takes the parts in pairs: "Text|*.txt;*.log" becomes "Text (*.txt *.log)". A last
    // description without patterns is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << parts[i] + " (" + patterns + ")";
    }
    return out;
}

} // namespace

void SetFileDialogScript(std::function<bool(TFileDialog&)> script) { Script() = std::move(script); }

bool TFileDialog::Execute()
{
    Files.clear();
    if (Script()) {
        // A script that confirms but leaves Files empty counts as cancelled.
        const bool ok = Script()(*this) && !Files.empty();
        if (ok) FileName = Files.front();
        return ok;
    }
    // The toolkit's dialog needs an application object.
    if (!qApp) return false;
    QFileDialog dlg(QApplication::activeWindow(), ToQt(Title), ToQt(InitialDir));
    const QStringList filters = Filters(Filter);
    dlg.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) dlg.selectNameFilter(filters[FilterIndex - 1]);
    if (save_) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        // Leading stars and dots are stripped one at a time, so "*.txt" becomes "txt"; AnsiString
        // counts characters from 1.
        AnsiString ext = DefaultExt;
        while (!ext.IsEmpty() && (ext[1] == '*' || ext[1] == '.')) ext = ext.SubString(2, ext.Length() - 1);
        if (!ext.IsEmpty()) dlg.setDefaultSuffix(ToQt(ext));
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!FileName.IsEmpty()) dlg.selectFile(ToQt(FileName));
    if (dlg.exec() != QDialog::Accepted) return false;
    for (const QString& f : dlg.selectedFiles()) Files.push_back(FromQt(f));
    // Turns the 0-based position back into the 1-based index; a filter not in the list gives 0.
    FilterIndex = int(filters.indexOf(dlg.selectedNameFilter())) + 1;
    if (Files.empty()) return false;
    FileName = Files.front();
    return true;
}
