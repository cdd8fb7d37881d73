/*
 * Picture, link and read-only rich-text controls over toolkit widgets, plus key preview for a form
 * and helpers that feed it synthetic input. Widget events reach the controls through event
 * filters, which call back into Click, MouseMove or the preview function; these pass them on to
 * handlers where set. Text is cp1252 on the caller's side and QString on the widget's, converted
 * at the boundary. Outside the constructors Widget() may be null, and methods then do nothing or
 * return an empty result.
 */
#include "platform/ui/ShellControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "platform/vcl/Cp1252.h"
#include "platform/vcl/RtfText.h"
#include "platform/win/Windows.h"

namespace {

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

// Clicks and hovering of a widget, as callbacks.
class ClickFilter : public QObject {
public:
    // The parent is the watched widget, so the filter is deleted with it. The callbacks capture
    // the control, which must therefore stay alive as long as the widget can deliver events.
    ClickFilter(QObject* parent, std::function<void()> click, std::function<void()> hover)
        : QObject(parent), click_(std::move(click)), hover_(std::move(hover))
    {
    }
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        // The click counts on release of the left button, and the event ends here: the widget
        // itself doesn't see that release.
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            if (click_) click_();
            return true;
        }
        // Enter reports hovering without mouse tracking; moves with no button held arrive only
        // when tracking is on. These events still go on to the widget.
        if ((e->type() == QEvent::MouseMove || e->type() == QEvent::Enter) && hover_) hover_();
        return QObject::eventFilter(obj, e);
    }

private:
    std::function<void()> click_, hover_;
};

// Turns key presses into a virtual-key code and a character for the preview function, which
// answers true to keep the key from the widget.
class KeyFilter : public QObject {
public:
    KeyFilter(QObject* parent, std::function<bool(int, char)> fn) : QObject(parent), fn_(std::move(fn)) {}
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
            auto* ke = static_cast<QKeyEvent*>(e);
            // Stays 0 for a key outside the table, and the function is still called: a full stop
            // arrives as vk 0 with ch '.'. Letters and digits share their values with the
            // toolkit's keys, so typing "a" gives vk 0x41 and ch 'a'; F3 gives VK_F1 + 2.
            int vk = 0;
            if (ke->key() == Qt::Key_Escape) vk = 0x1B;
            else if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) vk = 0x0D;
            else if (ke->key() >= Qt::Key_A && ke->key() <= Qt::Key_Z) vk = ke->key();
            else if (ke->key() >= Qt::Key_0 && ke->key() <= Qt::Key_9) vk = ke->key();
            else if (ke->key() == Qt::Key_Space) vk = 0x20;
            else if (ke->key() >= Qt::Key_F1 && ke->key() <= Qt::Key_F24) vk = VK_F1 + (ke->key() - Qt::Key_F1);
            else if (ke->key() == Qt::Key_Left) vk = VK_LEFT;
            else if (ke->key() == Qt::Key_Right) vk = VK_RIGHT;
            else if (ke->key() == Qt::Key_Up) vk = VK_UP;
            else if (ke->key() == Qt::Key_Down) vk = VK_DOWN;
            else if (ke->key() == Qt::Key_Home) vk = VK_HOME;
            else if (ke->key() == Qt::Key_Plus) vk = VK_ADD;
            else if (ke->key() == Qt::Key_Minus) vk = VK_SUBTRACT;
            const AnsiString text = FromQt(ke->text());
            // Keys that produce no text, or more than one byte of it, give 0.
            const char ch = text.Length() == 1 ? text.c_str()[0] : 0;
            if (e->type() == QEvent::KeyPress && fn_ && fn_(vk, ch)) return true;
            // The toolkit asks with ShortcutOverride before it tries shortcuts; accepting makes
            // the key come back as an ordinary KeyPress, which the branch above then previews.
            if (e->type() == QEvent::ShortcutOverride && vk == 0x1B) {
                // Let Escape reach the preview instead of a shortcut.
                e->accept();
                return true;
            }
        }
        return QObject::eventFilter(obj, e);
    }

private:
    std::function<bool(int, char)> fn_;
};

} // namespace

TImage::TImage(TControl* parent) : TControl(parent, new QLabel)
{
    Widget()->installEventFilter(new ClickFilter(Widget(), [this] { Click(); }, nullptr));
}

// The picture is replaced only after the resource has been found and decoded, so a failure leaves
// the old one showing. On success the label takes the picture's size.
bool TImage::LoadFromResource(const char* name, const char* type)
{
    HRSRC res = FindResource(nullptr, name, type);
    if (!res) return false;
    const void* data = LockResource(LoadResource(nullptr, res));
    const DWORD size = SizeofResource(nullptr, res);
    QPixmap pix;
    if (!data || !pix.loadFromData(static_cast<const uchar*>(data), uint(size), "BMP")) return false;
    auto* l = static_cast<QLabel*>(Widget());
    if (!l) return false;
    l->setPixmap(pix);
    l->resize(pix.size());
    return true;
}

bool TImage::Empty() const
{
    auto* l = static_cast<QLabel*>(Widget());
    return !l || l->pixmap().isNull();
}

void TImage::Click()
{
    if (OnClick) OnClick(this);
}

TLinkLabel::TLinkLabel(TControl* parent, const AnsiString& caption) : TControl(parent, new QLabel)
{
    Widget()->setCursor(Qt::PointingHandCursor);
    // Without tracking, moves would be reported only while a button is down.
    Widget()->setMouseTracking(true);
    Widget()->installEventFilter(new ClickFilter(Widget(), [this] { Click(); }, [this] { MouseMove(); }));
    SetCaption(caption);
}

AnsiString TLinkLabel::Caption() const
{
    auto* l = static_cast<QLabel*>(Widget());
    return l ? FromQt(l->text()) : AnsiString();
}

void TLinkLabel::SetCaption(const AnsiString& text)
{
    if (auto* l = static_cast<QLabel*>(Widget())) l->setText(ToQt(text));
}

void TLinkLabel::SetFontColor(TColor c)
{
    color_ = c;
    QWidget* w = Widget();
    if (!w) return;
    // The colour holds red in its lowest byte, then green, then blue: 0x00FF8000 becomes red 0,
    // green 128, blue 255. The top byte is ignored.
    const uint32_t v = uint32_t(c);
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)));
    w->setPalette(p);
}

void TLinkLabel::SetBold(bool bold)
{
    QWidget* w = Widget();
    if (!w) return;
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

void TLinkLabel::Click()
{
    if (OnClick) OnClick(this);
}

void TLinkLabel::MouseMove()
{
    if (OnMouseMove) OnMouseMove(this);
}

TRichEdit::TRichEdit(TControl* parent) : TControl(parent, new QTextEdit)
{
    auto* e = static_cast<QTextEdit*>(Widget());
    e->setReadOnly(true);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TRichEdit::Clear()
{
    if (auto* e = static_cast<QTextEdit*>(Widget())) e->clear();
}

bool TRichEdit::LoadRtf(const char* data, size_t size)
{
    // Clearing comes before parsing, so data that can't be parsed leaves the control empty.
    Clear();
    std::vector<RtfParagraph> paragraphs;
    if (!ParseRtf(data, size, paragraphs)) return false;
    auto* e = static_cast<QTextEdit*>(Widget());
    if (!e) return false;
    QTextCursor cursor(e->document());
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        // An empty document already has one block, which takes the first paragraph; three
        // paragraphs need only two insertions.
        if (i) cursor.insertBlock();
        for (const RtfRun& run : paragraphs[i].runs) {
            // A fresh format for each run keeps bold or italic from carrying over into the next.
            QTextCharFormat f;
            f.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(run.italic);
            QString text = ToQt(run.text);
            // A plain newline would make insertText start a new block, and Text() would then
            // report an extra paragraph.
            text.replace(QChar('\n'), QChar(0x2028)); // a line break inside the paragraph
            cursor.insertText(text, f);
        }
    }
    // Moves the widget's own cursor, not the local one, so that the view starts at the top.
    e->moveCursor(QTextCursor::Start);
    return true;
}

// Each block ends in CR LF, the last included, while a break inside a paragraph comes back as a
// lone LF: "a", break, "b" and a second paragraph "c" give "a\nb\r\nc\r\n". An empty document
// still has one block and gives "\r\n".
AnsiString TRichEdit::Text() const
{
    auto* e = static_cast<QTextEdit*>(Widget());
    if (!e) return AnsiString();
    AnsiString out;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
        QString t = b.text();
        t.replace(QChar(0x2028), QChar('\n'));
        out += FromQt(t);
        out += "\r\n";
    }
    return out;
}

// Joins the bold fragments with "|". A fragment is a stretch of one format within one block, so
// bold next to bold italic counts as two, as does bold text that continues in the next paragraph.
AnsiString TRichEdit::BoldText() const
{
    auto* e = static_cast<QTextEdit*>(Widget());
    if (!e) return AnsiString();
    AnsiString out;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.isValid() && frag.charFormat().fontWeight() >= QFont::Bold) {
                if (!out.IsEmpty()) out += "|";
                out += FromQt(frag.text());
            }
        }
    }
    return out;
}

// Call this once the form's children exist: only those present now get the filter. One filter,
// owned by the form's widget, serves them all. A second call adds another filter, which runs
// before the first.
void SetKeyPreview(TControl* form, std::function<bool(int vk, char ch)> fn)
{
    if (QWidget* w = form ? form->Widget() : nullptr) {
        auto* filter = new KeyFilter(w, std::move(fn));
        w->installEventFilter(filter);
        // Keys typed in any child pass the form first.
        for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(filter);
    }
}

bool FocusWithin(TControl* control)
{
    QWidget* w = control ? control->Widget() : nullptr;
    // The window remembers its focus widget even while it is inactive, so the answer doesn't
    // depend on the window being in front.
    QWidget* f = w ? w->window()->focusWidget() : nullptr;
    return f && (f == w || w->isAncestorOf(f));
}

// Reverses KeyFilter's mapping and delivers the press straight to the form's widget, returning
// after it has been handled. A code outside this table becomes Key_unknown, which KeyFilter
// reports as vk 0 together with ch.
void PressKey(TControl* form, int vk, char ch)
{
    QWidget* w = form ? form->Widget() : nullptr;
    if (!w) return;
    Qt::Key key = Qt::Key_unknown;
    if (vk == 0x1B) key = Qt::Key_Escape;
    else if (vk == 0x0D) key = Qt::Key_Return;
    else if (vk == 0x20) key = Qt::Key_Space;
    else if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) key = Qt::Key(vk);
    else if (vk >= VK_F1 && vk < VK_F1 + 24) key = Qt::Key(Qt::Key_F1 + (vk - VK_F1));
    else if (vk == VK_LEFT) key = Qt::Key_Left;
    else if (vk == VK_RIGHT) key = Qt::Key_Right;
    else if (vk == VK_UP) key = Qt::Key_Up;
    else if (vk == VK_DOWN) key = Qt::Key_Down;
    else if (vk == VK_HOME) key = Qt::Key_Home;
    // A zero ch becomes empty text, which KeyFilter turns back into 0.
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, ch ? ToQt(AnsiString(&ch, 1)) : QString());
    QApplication::sendEvent(w, &e);
}

// Sends a move at (1, 1) directly to the widget, so a link's hover handler runs without the real
// pointer or mouse tracking being involved.
void HoverControl(TControl* control)
{
    QWidget* w = control ? control->Widget() : nullptr;
    if (!w) return;
    QMouseEvent e(QEvent::MouseMove, QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
