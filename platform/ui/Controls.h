// The VCL controls the program's dialogs are built of, each owning one
// toolkit widget: TPanel, TLabel, TButton/TSpeedButton, TEdit, TMemo,
// TCheckBox, TProgressBar, the sample gauge TCGauge, and TTimer.
//
// A control is made with its parent (a form, a panel or null) and owns its
// widget; the parent's widget holds the child widget for display only, so
// the C++ objects may be members of a form and are destroyed in any order.
// Everything here belongs to the UI thread. Tests drive the controls
// through Click() and through toolkit events sent to Widget().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/WinUser.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Types.h"
#include "platform/win/Windows.h"

class QWidget;
class QTimer;
class TControl;
class TForm;

using TNotifyEvent = std::function<void(TControl* Sender)>;

// Modal results (the VCL's values).
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

enum TTextLayout { tlTop, tlCenter, tlBottom };

class TControl {
public:
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // The toolkit widget (null once the toolkit destroyed it).
    QWidget* Widget() const;
    TControl* Parent() const { return parent_; }
    // The form this control lies on (itself for a form), null when none.
    TForm* ParentForm();

    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetWidth(int w);
    void SetHeight(int h);

    bool Visible() const;
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // The text the control shows (cp1252); what it is depends on the kind.
    virtual AnsiString Caption() const;
    virtual void SetCaption(const AnsiString& text);

    // Gives the control the keyboard focus of its window (remembered while
    // the window is hidden); Focused answers whether it holds it.
    void SetFocus();
    bool Focused() const;
    // The background colour (clWindow, clBtnFace or an RGB colour); clNone
    // until set: the toolkit's own.
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    // Tag, free for the owner's use, as in the VCL.
    intptr_t Tag = 0;

protected:
    // Takes the widget; parents it to the parent's widget.
    TControl(TControl* parent, QWidget* widget);

private:
    struct Guard;
    TControl* parent_;
    std::unique_ptr<Guard> guard_;
    TColor color_ = clNone;
};

class TPanel : public TControl {
public:
    explicit TPanel(TControl* parent);
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;

private:
    AnsiString caption_;
};

class TLabel : public TControl {
public:
    explicit TLabel(TControl* parent, const AnsiString& caption = AnsiString());
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
    void SetLayout(TTextLayout layout);
    void SetWordWrap(bool wrap);
};

// A push button. A click runs OnClick, then sets the form's ModalResult
// when the button's own ModalResult is not mrNone. Default: Enter on the
// form clicks it; Cancel: Escape on the form clicks it.
class TButton : public TControl {
public:
    explicit TButton(TControl* parent, const AnsiString& caption = AnsiString());
    ~TButton() override;
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;

    // What a user's click does; nothing when the button is disabled or
    // hidden.
    void Click();

    TNotifyEvent OnClick;
    TModalResult ModalResult = mrNone;
    bool Default = false;
    bool Cancel = false;

private:
    friend class TForm;
    TForm* form_ = nullptr;
};

// The flat button with a picture of the VCL; here a flat push button.
class TSpeedButton : public TButton {
public:
    explicit TSpeedButton(TControl* parent, const AnsiString& caption = AnsiString());
    void SetFlat(bool flat);
};

class TEdit : public TControl {
public:
    explicit TEdit(TControl* parent);
    AnsiString Text() const;
    void SetText(const AnsiString& text);
    AnsiString Caption() const override { return Text(); }
    void SetCaption(const AnsiString& text) override { SetText(text); }
    // 0 = no limit (characters).
    int MaxLength() const;
    void SetMaxLength(int n);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    // After every change of the text, typed or set.
    TNotifyEvent OnChange;
    // A key pressed in the edit, before the edit sees it: setting Key to 0
    // swallows it. Key is the virtual key (keypad digits are VK_NUMPAD0..9).
    std::function<void(TControl* Sender, WORD& Key)> OnKeyDown;
};

class TMemo : public TControl {
public:
    explicit TMemo(TControl* parent);

    // The memo's lines, read and changed in place.
    class TLines {
    public:
        int Count() const;
        AnsiString Get(int index) const;   // empty beyond the last line
        AnsiString operator[](int index) const { return Get(index); }
        void Add(const AnsiString& line);
        void Clear();
        // Lines joined by CR LF (each line followed by CR LF).
        AnsiString Text() const;
        void SetText(const AnsiString& text);

    private:
        friend class TMemo;
        explicit TLines(TMemo* memo) : memo_(memo) {}
        TMemo* memo_;
    };
    TLines Lines{this};

    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    // 0 = no limit; a longer text is cut to this many characters.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n);
    AnsiString Caption() const override { return Lines.Text(); }
    void SetCaption(const AnsiString& text) override { Lines.SetText(text); }

private:
    void CutToMaxLength();
    int maxLength_ = 0;
};

// A framed group of controls with a caption.
class TGroupBox : public TControl {
public:
    explicit TGroupBox(TControl* parent, const AnsiString& caption = AnsiString());
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TControl* parent, const AnsiString& caption = AnsiString());
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
    bool Checked() const;
    // Runs OnClick when the state changes, as a click does.
    void SetChecked(bool checked);
    // What a user's click does: toggles and runs OnClick.
    void Click();
    TNotifyEvent OnClick;
};

// Position kept within Min..Max.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(TControl* parent);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // max below min is taken as min.
    void SetRange(int min, int max);
    void SetMin(int min) { SetRange(min, max_); }
    void SetMax(int max) { SetRange(min_, max); }
    void SetPosition(int position);
    void StepBy(int delta);

private:
    void Apply();
    int min_ = 0, max_ = 100, position_ = 0;
};

enum TCGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };

// The sample gauge: a bar (or text) showing Progress within
// MinValue..MaxValue, with the percentage written on it.
class TCGauge : public TControl {
public:
    explicit TCGauge(TControl* parent);
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }
    void SetMinValue(int v);
    void SetMaxValue(int v);
    // Kept within MinValue..MaxValue.
    void SetProgress(int v);
    void AddProgress(int delta);
    // 0..100, rounded down; 0 for an empty range.
    int PercentDone() const;
    TCGaugeKind Kind() const { return kind_; }
    void SetKind(TCGaugeKind kind);
    TColor ForeColor() const { return fore_; }
    TColor BackColor() const { return back_; }
    void SetForeColor(TColor c);
    void SetBackColor(TColor c);
    bool ShowText = true;

private:
    friend class CGaugeWidget;
    void Clamp();
    int min_ = 0, max_ = 100, progress_ = 0;
    TCGaugeKind kind_ = gkHorizontalBar;
    TColor fore_ = clBlack;
    TColor back_ = clWhite;
};

// OnTimer every Interval ms while Enabled. The interval is measured on the
// program's clock (GetTickCount), so a test that installs a manual clock
// decides when the timer is due; the toolkit's timer only wakes the check.
class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    UINT Interval() const { return interval_; }
    // 0 stops the timer (as in the VCL).
    void SetInterval(UINT ms);
    std::function<void(TTimer* Sender)> OnTimer;

    // The check the toolkit's timer runs: OnTimer when Interval ms passed on
    // the clock since the start or the last firing. Answers whether it fired.
    bool CheckDue();

private:
    void Restart();
    std::unique_ptr<QTimer> timer_;
    bool enabled_ = true;
    UINT interval_ = 1000;
    DWORD last_ = 0;
};
