/*
 * Implements the base control and the simple controls on top of Qt widgets, plus a gauge that
 * paints itself and a timer. TControl ties a control to its widget through a guarded pointer, so
 * either may go first; methods ask Widget() each time and do nothing or answer a neutral value
 * once it is gone. User actions arrive as Qt signals and are passed on to the OnClick, OnChange
 * and OnKeyDown handlers. The progress bar and the gauge keep their own numbers, clamp them, and
 * then refresh the widget.
 */
#include "platform/ui/Controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPalette>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/WindowInternal.h"
#include "platform/vcl/Cp1252.h"

namespace {

QString ToQt(const AnsiString& s) { return QString::fromStdString(Cp1252ToUtf8(s)); }
AnsiString FromQt(const QString& s) { return Utf8ToCp1252(s.toStdString()); }

// Red is the lowest byte and blue the third: 0x000000FF is pure red.
QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The colours the controls use, system colours included.
QColor ControlColour(TColor c)
{
    if (c == clWindow) return QColor(255, 255, 255);
    if (c == clBtnFace) return QColor(240, 240, 240);
    if (c == clWindowText) return QColor(0, 0, 0);
    return ToQColor(c);
}

// Runs an edit's key handler before the edit sees the key; a key set to 0
// is swallowed.
class EditKeyFilter : public QObject {
public:
    // The filter's parent is the line edit's widget, so it is deleted together with it.
    EditKeyFilter(QObject* parent, TEdit* edit) : QObject(parent), edit_(edit) {}
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && edit_->OnKeyDown) {
            const int vk = ui::VirtualKey(static_cast<QKeyEvent*>(e));
            WORD key = WORD(vk);
            // The handler gets the key by reference and may set it to 0. Returning true then keeps
            // the key from the edit. A key without a virtual code (0) skips the handler and
            // reaches the edit as usual.
            if (vk) edit_->OnKeyDown(edit_, key);
            if (vk && key == 0) return true;
        }
        return QObject::eventFilter(obj, e);
    }

private:
    TEdit* edit_;
};

} // namespace

// ===== TControl =====

struct TControl::Guard {
    // Becomes null by itself when Qt deletes the widget, for instance along with its parent
    // widget. That is why callers test Widget() before use.
    QPointer<QWidget> widget;
};

TControl::TControl(TControl* parent, QWidget* widget) : parent_(parent), guard_(new Guard)
{
    guard_->widget = widget;
    // setParent hides a widget, so it has to come before show(). A control without a parent stays
    // hidden until someone shows it.
    if (parent && parent->Widget()) widget->setParent(parent->Widget());
    // A child shows with its parent, as a VCL control does.
    if (parent) widget->show();
}

TControl::~TControl()
{
    // The widget may already be gone with its parent's widget.
    delete guard_->widget.data();
}

QWidget* TControl::Widget() const { return guard_->widget.data(); }

TForm* TControl::ParentForm()
{
    // The search starts at the control itself, so a form answers itself. The result is null when
    // the chain of parents ends without a form.
    for (TControl* c = this; c; c = c->parent_)
        if (auto* f = dynamic_cast<TForm*>(c)) return f;
    return nullptr;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Negative sizes count as 0. SetWidth and SetHeight come through here with the other three
    // values read back from the widget.
    if (QWidget* w = Widget()) w->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

int TControl::Left() const { return Widget() ? Widget()->x() : 0; }
int TControl::Top() const { return Widget() ? Widget()->y() : 0; }
int TControl::Width() const { return Widget() ? Widget()->width() : 0; }
int TControl::Height() const { return Widget() ? Widget()->height() : 0; }
void TControl::SetWidth(int w) { SetBounds(Left(), Top(), w, Height()); }
void TControl::SetHeight(int h) { SetBounds(Left(), Top(), Width(), h); }

// isHidden reports the control's own state, so a child that was not hidden itself counts as
// visible even while its parent is not on screen.
bool TControl::Visible() const { return Widget() && !Widget()->isHidden(); }

void TControl::SetVisible(bool visible)
{
    if (QWidget* w = Widget()) w->setVisible(visible);
}

// Unlike Visible, this depends on the parents too: Qt reports a child of a disabled widget as
// disabled.
bool TControl::Enabled() const { return Widget() && Widget()->isEnabled(); }

void TControl::SetEnabled(bool enabled)
{
    if (QWidget* w = Widget()) w->setEnabled(enabled);
}

void TControl::SetFocus()
{
    if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const
{
    QWidget* w = Widget();
    // Compares with the widget that holds the focus inside its own window, so the answer can be
    // true while another window is active.
    return w && w->window()->focusWidget() == w;
}

void TControl::SetColor(TColor color)
{
    color_ = color;
    QWidget* w = Widget();
    if (!w) return;
    QPalette pal = w->palette();
    const QColor c = ControlColour(color);
    // Text fields paint their background with Base and plain widgets with Window, so both are set.
    // Plain children do not fill their background unless autoFillBackground is on.
    pal.setColor(QPalette::Base, c);
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

AnsiString TControl::Caption() const { return Widget() ? FromQt(Widget()->windowTitle()) : AnsiString(); }

void TControl::SetCaption(const AnsiString& text)
{
    if (QWidget* w = Widget()) w->setWindowTitle(ToQt(text));
}

// ===== TPanel =====

TPanel::TPanel(TControl* parent) : TControl(parent, new QWidget) {}

AnsiString TPanel::Caption() const { return caption_; }
// The caption is only remembered: it is neither drawn nor written to the widget's title, as the
// base class would do.
void TPanel::SetCaption(const AnsiString& text) { caption_ = text; }

// ===== TLabel =====

TLabel::TLabel(TControl* parent, const AnsiString& caption) : TControl(parent, new QLabel)
{
    SetCaption(caption);
}

AnsiString TLabel::Caption() const
{
    auto* l = static_cast<QLabel*>(Widget());
    return l ? FromQt(l->text()) : AnsiString();
}

void TLabel::SetCaption(const AnsiString& text)
{
    // Plain text: a caption from data is never read as markup.
    if (auto* l = static_cast<QLabel*>(Widget())) {
        l->setTextFormat(Qt::PlainText);
        l->setText(ToQt(text));
    }
}

void TLabel::SetLayout(TTextLayout layout)
{
    auto* l = static_cast<QLabel*>(Widget());
    if (!l) return;
    // Anything other than tlTop and tlCenter is aligned to the bottom. The horizontal part of the
    // alignment is masked out and kept.
    Qt::Alignment v = layout == tlTop ? Qt::AlignTop : layout == tlCenter ? Qt::AlignVCenter : Qt::AlignBottom;
    l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | v);
}

void TLabel::SetWordWrap(bool wrap)
{
    if (auto* l = static_cast<QLabel*>(Widget())) l->setWordWrap(wrap);
}

// ===== TButton =====

TButton::TButton(TControl* parent, const AnsiString& caption) : TControl(parent, new QPushButton)
{
    auto* b = static_cast<QPushButton*>(Widget());
    // In a dialog Qt would otherwise let a focused button take the Enter key as the default
    // button.
    b->setAutoDefault(false);
    SetCaption(caption);
    // A user's click runs the same Click() that the program can call, so both follow the same
    // checks and the same order.
    QObject::connect(b, &QPushButton::clicked, [this] { Click(); });
    if (TForm* f = ParentForm()) f->RegisterButton(this);
}

TButton::~TButton()
{
    if (form_) form_->UnregisterButton(this);
}

AnsiString TButton::Caption() const
{
    auto* b = static_cast<QPushButton*>(Widget());
    return b ? FromQt(b->text()) : AnsiString();
}

void TButton::SetCaption(const AnsiString& text)
{
    if (auto* b = static_cast<QPushButton*>(Widget())) b->setText(ToQt(text));
}

void TButton::Click()
{
    QWidget* w = Widget();
    if (!w || !w->isEnabled() || !w->isVisibleTo(w->window())) return;
    // ModalResult is read after the handler, so OnClick can change it, and setting mrNone there
    // passes nothing to the form. A disabled or hidden button does neither step.
    if (OnClick) OnClick(this);
    if (ModalResult != mrNone)
        if (TForm* f = ParentForm()) f->SetModalResult(ModalResult);
}

TSpeedButton::TSpeedButton(TControl* parent, const AnsiString& caption) : TButton(parent, caption)
{
    SetFlat(true);
    // A speed button never takes the keyboard focus.
    Widget()->setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetFlat(bool flat)
{
    if (auto* b = static_cast<QPushButton*>(Widget())) b->setFlat(flat);
}

// ===== TEdit =====

TEdit::TEdit(TControl* parent) : TControl(parent, new QLineEdit)
{
    auto* e = static_cast<QLineEdit*>(Widget());
    // 32767 stands for no limit: MaxLength answers 0 for it, and SetMaxLength turns 0, negative
    // and larger values into it. A limit of 40 comes back as 40.
    e->setMaxLength(32767);
    e->installEventFilter(new EditKeyFilter(e, this));
    // textChanged also fires when SetText changes the text, so OnChange runs for the program's
    // changes as well as the user's. A handler that sets a different text is therefore entered
    // again.
    QObject::connect(e, &QLineEdit::textChanged, [this] {
        if (OnChange) OnChange(this);
    });
}

AnsiString TEdit::Text() const
{
    auto* e = static_cast<QLineEdit*>(Widget());
    return e ? FromQt(e->text()) : AnsiString();
}

void TEdit::SetText(const AnsiString& text)
{
    if (auto* e = static_cast<QLineEdit*>(Widget())) e->setText(ToQt(text));
}

int TEdit::MaxLength() const
{
    auto* e = static_cast<QLineEdit*>(Widget());
    return !e || e->maxLength() >= 32767 ? 0 : e->maxLength();
}

void TEdit::SetMaxLength(int n)
{
    if (auto* e = static_cast<QLineEdit*>(Widget())) e->setMaxLength(n <= 0 || n > 32767 ? 32767 : n);
}

bool TEdit::ReadOnly() const
{
    auto* e = static_cast<QLineEdit*>(Widget());
    return e && e->isReadOnly();
}

void TEdit::SetReadOnly(bool readOnly)
{
    if (auto* e = static_cast<QLineEdit*>(Widget())) e->setReadOnly(readOnly);
}

// ===== TMemo =====

namespace {
QPlainTextEdit* MemoEdit(const TMemo* m) { return static_cast<QPlainTextEdit*>(m->Widget()); }
} // namespace

TMemo::TMemo(TControl* parent) : TControl(parent, new QPlainTextEdit)
{
    // Typing, pasting, and the Add and SetText of the lines all end in this signal, so the length
    // limit is applied in one place.
    if (QPlainTextEdit* e = MemoEdit(this)) QObject::connect(e, &QPlainTextEdit::textChanged, e, [this] { CutToMaxLength(); });
}

int TMemo::TLines::Count() const
{
    QPlainTextEdit* e = MemoEdit(memo_);
    // An empty Qt document still has one block, so emptiness is tested first; otherwise a memo
    // without text would report one line.
    if (!e || e->document()->isEmpty()) return 0;
    return e->document()->blockCount();
}

AnsiString TMemo::TLines::Get(int index) const
{
    QPlainTextEdit* e = MemoEdit(memo_);
    if (!e || index < 0 || index >= Count()) return AnsiString();
    return FromQt(e->document()->findBlockByNumber(index).text());
}

void TMemo::TLines::Add(const AnsiString& line)
{
    if (QPlainTextEdit* e = MemoEdit(memo_)) e->appendPlainText(ToQt(line));
}

void TMemo::TLines::Clear()
{
    if (QPlainTextEdit* e = MemoEdit(memo_)) e->clear();
}

AnsiString TMemo::TLines::Text() const
{
    AnsiString out;
    int n = Count();
    // Every line gets a line end, the last one too. SetText drops one final line end, so passing
    // this text back gives the same lines.
    for (int i = 0; i < n; ++i) out += Get(i) + "\r\n";
    return out;
}

void TMemo::TLines::SetText(const AnsiString& text)
{
    QPlainTextEdit* e = MemoEdit(memo_);
    if (!e) return;
    QString t = ToQt(text);
    // CR LF pairs must go before single CRs, or each pair would turn into two line breaks. Only
    // one final break is removed: "a", CR LF, "b", CR LF becomes two lines, while a second break
    // at the end leaves an empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar('\r'), QChar('\n'));
    if (t.endsWith(QChar('\n'))) t.chop(1);
    e->setPlainText(t);
}

bool TMemo::ReadOnly() const { return MemoEdit(this) && MemoEdit(this)->isReadOnly(); }

void TMemo::SetReadOnly(bool readOnly)
{
    if (QPlainTextEdit* e = MemoEdit(this)) e->setReadOnly(readOnly);
}

void TMemo::CutToMaxLength()
{
    QPlainTextEdit* e = MemoEdit(this);
    if (!e || maxLength_ <= 0) return;
    const QString text = e->toPlainText();
    // The length counts UTF-16 units, with a line break as one. A limit of 5 turns "abcdefg" into
    // "abcde".
    if (text.size() <= maxLength_) return;
    // Without the blocker, setPlainText would send textChanged and enter this method again.
    // Listeners to the edit's signals do not hear of the cut either. setPlainText puts the cursor
    // at the start, so it is moved back to the end.
    const QSignalBlocker block(e);
    e->setPlainText(text.left(maxLength_));
    e->moveCursor(QTextCursor::End);
}

void TMemo::SetMaxLength(int n)
{
    // 0 or less means no limit. A new limit is applied at once to the text already there.
    maxLength_ = std::max(n, 0);
    CutToMaxLength();
}

// ===== TGroupBox =====

TGroupBox::TGroupBox(TControl* parent, const AnsiString& caption) : TControl(parent, new QGroupBox)
{
    SetCaption(caption);
}

AnsiString TGroupBox::Caption() const
{
    auto* g = static_cast<QGroupBox*>(Widget());
    return g ? FromQt(g->title()) : AnsiString();
}

void TGroupBox::SetCaption(const AnsiString& text)
{
    if (auto* g = static_cast<QGroupBox*>(Widget())) g->setTitle(ToQt(text));
}

// ===== TCheckBox =====

TCheckBox::TCheckBox(TControl* parent, const AnsiString& caption) : TControl(parent, new QCheckBox)
{
    SetCaption(caption);
    auto* c = static_cast<QCheckBox*>(Widget());
    // clicked comes from the user's click and from click(), not from setChecked, so SetChecked
    // calls OnClick itself and the handler runs once per change.
    QObject::connect(c, &QCheckBox::clicked, [this] {
        if (OnClick) OnClick(this);
    });
}

AnsiString TCheckBox::Caption() const
{
    auto* c = static_cast<QCheckBox*>(Widget());
    return c ? FromQt(c->text()) : AnsiString();
}

void TCheckBox::SetCaption(const AnsiString& text)
{
    if (auto* c = static_cast<QCheckBox*>(Widget())) c->setText(ToQt(text));
}

bool TCheckBox::Checked() const
{
    auto* c = static_cast<QCheckBox*>(Widget());
    return c && c->isChecked();
}

void TCheckBox::SetChecked(bool checked)
{
    auto* c = static_cast<QCheckBox*>(Widget());
    // Setting the present state does nothing. A real change runs OnClick in both directions, for
    // unchecking too.
    if (!c || c->isChecked() == checked) return;
    c->setChecked(checked);
    if (OnClick) OnClick(this);
}

void TCheckBox::Click()
{
    auto* c = static_cast<QCheckBox*>(Widget());
    if (c && c->isEnabled()) c->click();
}

// ===== TProgressBar =====

TProgressBar::TProgressBar(TControl* parent) : TControl(parent, new QProgressBar)
{
    static_cast<QProgressBar*>(Widget())->setTextVisible(false);
    Apply();
}

void TProgressBar::SetRange(int min, int max)
{
    min_ = min;
    // A maximum below the minimum is raised to it, since std::clamp needs them in order.
    // SetRange(10, 5) gives 10 to 10 and moves the position to 10.
    max_ = std::max(min, max);
    position_ = std::clamp(position_, min_, max_);
    Apply();
}

void TProgressBar::SetPosition(int position)
{
    position_ = std::clamp(position, min_, max_);
    Apply();
}

void TProgressBar::StepBy(int delta)
{
    // The sum is made in 64 bits so that a large delta cannot overflow. In a range of 0 to 100,
    // position 90 plus 25 ends at 100.
    SetPosition(int(std::clamp<int64_t>(int64_t(position_) + delta, min_, max_)));
}

void TProgressBar::Apply()
{
    if (auto* p = static_cast<QProgressBar*>(Widget())) {
        // The range goes first because Qt ignores a value outside the range it currently has.
        p->setRange(min_, max_);
        p->setValue(position_);
    }
}

// ===== TCGauge =====

class CGaugeWidget : public QWidget {
public:
    explicit CGaugeWidget(TCGauge* g) : gauge_(g) {}
    void Detach() { gauge_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!gauge_) return;
        QPainter p(this);
        QRect r = rect();
        p.fillRect(r, ToQColor(gauge_->back_));
        int pct = gauge_->PercentDone();
        if (gauge_->kind_ == gkHorizontalBar)
            p.fillRect(QRect(r.left(), r.top(), int(int64_t(r.width()) * pct / 100), r.height()),
                       ToQColor(gauge_->fore_));
        else if (gauge_->kind_ == gkVerticalBar) {
            // Fills from the bottom up. bottom() is the last pixel row, hence the + 1: at a height
            // of 50 and 30 percent, h is 15 and the bar covers rows 35 to 49.
            int h = int(int64_t(r.height()) * pct / 100);
            p.fillRect(QRect(r.left(), r.bottom() + 1 - h, r.width(), h), ToQColor(gauge_->fore_));
        } else if (gauge_->kind_ == gkPie || gauge_->kind_ == gkNeedle) {
            p.setBrush(ToQColor(gauge_->fore_));
            // Angles are in sixteenths of a degree. The pie starts at twelve o'clock, and the
            // negative span runs clockwise: 25 percent gives -1440, a quarter turn. gkNeedle is
            // drawn as the same pie.
            p.drawPie(r.adjusted(1, 1, -1, -1), 90 * 16, -pct * 360 * 16 / 100);
        }
        if (gauge_->ShowText) {
            p.setPen(Qt::gray);
            p.drawText(r, Qt::AlignCenter, QString::number(pct) + QLatin1Char('%'));
        }
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        // The frame comes last so that it lies over the fill. An outline covers one pixel more
        // than the rectangle's size, so the rectangle is made one smaller to stay inside the
        // widget.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }

private:
    TCGauge* gauge_;
};

TCGauge::TCGauge(TControl* parent) : TControl(parent, new CGaugeWidget(this)) {}

void TCGauge::Clamp()
{
    // Each setter of the range or the progress ends here. A maximum below the minimum is raised
    // for good, so a range that moves down needs its minimum set first. Going from 200..300 to
    // 0..100 with the maximum first raises 100 to 200 and ends at 0..200.
    if (max_ < min_) max_ = min_;
    progress_ = std::clamp(progress_, min_, max_);
    if (QWidget* w = Widget()) w->update();
}

void TCGauge::SetMinValue(int v)
{
    min_ = v;
    Clamp();
}

void TCGauge::SetMaxValue(int v)
{
    max_ = v;
    Clamp();
}

void TCGauge::SetProgress(int v)
{
    progress_ = v;
    Clamp();
}

void TCGauge::AddProgress(int delta)
{
    // Added in 64 bits and cut to the int range before Clamp brings it into the gauge's range.
    progress_ = int(std::clamp<int64_t>(int64_t(progress_) + delta, INT32_MIN, INT32_MAX));
    Clamp();
}

int TCGauge::PercentDone() const
{
    int64_t range = int64_t(max_) - min_;
    // An empty range counts as 0 percent and avoids a division by zero. The result is cut, not
    // rounded: 2 of 3 gives 66. The 64-bit arithmetic keeps the multiplication by 100 from
    // overflowing.
    if (range <= 0) return 0;
    return int((int64_t(progress_) - min_) * 100 / range);
}

void TCGauge::SetKind(TCGaugeKind kind)
{
    kind_ = kind;
    if (QWidget* w = Widget()) w->update();
}

void TCGauge::SetForeColor(TColor c)
{
    fore_ = c;
    if (QWidget* w = Widget()) w->update();
}

void TCGauge::SetBackColor(TColor c)
{
    back_ = c;
    if (QWidget* w = Widget()) w->update();
}

// ===== TTimer =====

TTimer::TTimer() : timer_(new QTimer)
{
    // The QTimer only wakes CheckDue; whether OnTimer runs is decided there from the tick count.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { CheckDue(); });
    Restart();
}

TTimer::~TTimer() { timer_->stop(); }

void TTimer::SetEnabled(bool enabled)
{
    // Setting the same value again does not restart the count, so the time already waited is kept;
    // SetInterval behaves the same way.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Restart();
}

void TTimer::SetInterval(UINT ms)
{
    if (interval_ == ms) return;
    interval_ = ms;
    Restart();
}

void TTimer::Restart()
{
    timer_->stop();
    // The full interval is counted from this moment, after any change of state or interval. An
    // interval of 0 leaves the timer stopped, as if it were disabled.
    last_ = GetTickCount();
    if (!enabled_ || interval_ == 0) return;
    // Wakes at the interval, at least every 50 ms so that a clock set by
    // hand is noticed soon; the clock decides whether the timer is due.
    timer_->start(int(std::min<UINT>(interval_, 50)));
}

bool TTimer::CheckDue()
{
    if (!enabled_ || interval_ == 0) return false;
    DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32. With an interval of 120 the timer wakes about every 50 ms, so wakes at 50 and 100 are
    // too early and the one at 150 is due.
    if (DWORD(now - last_) < interval_) return false;
    // Set before the handler runs, so a handler that processes messages is not called again until
    // another interval has passed. Counting from now means that a long delay gives one call, not
    // one for each interval missed.
    last_ = now;
    if (OnTimer) OnTimer(this);
    return true;
}
