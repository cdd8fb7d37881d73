// Controls of the shell's small forms: a picture, a clickable link label, a
// read-only rich edit, and the key preview of a form.
#pragma once

#include <functional>

#include "platform/ui/Controls.h"

// A picture from the program's resources, sized to it.
class TImage : public TControl {
public:
    explicit TImage(TControl* parent);
    // Loads a BMP resource (type "BITMAP" by default); false when missing or
    // unreadable (the image then stays empty).
    bool LoadFromResource(const char* name, const char* type = "BITMAP");
    bool Empty() const;
    // What a user's click does.
    void Click();
    TNotifyEvent OnClick;
};

// A label the user clicks: hand cursor, its own font colour and boldness.
class TLinkLabel : public TControl {
public:
    explicit TLinkLabel(TControl* parent, const AnsiString& caption = AnsiString());
    AnsiString Caption() const override;
    void SetCaption(const AnsiString& text) override;
    TColor FontColor() const { return color_; }
    void SetFontColor(TColor c);
    void SetBold(bool bold);
    void Click();
    // The mouse over the label.
    void MouseMove();
    TNotifyEvent OnClick;
    TNotifyEvent OnMouseMove;

private:
    TColor color_ = clBlack;
};

// A read-only rich edit that shows the RTF subset of platform/vcl/RtfText.h.
class TRichEdit : public TControl {
public:
    explicit TRichEdit(TControl* parent);
    void Clear();
    // False (and nothing shown) when the bytes are not readable RTF.
    bool LoadRtf(const char* data, size_t size);
    // The text shown, paragraphs ended by CR LF.
    AnsiString Text() const;
    // The text of the bold runs, in order, joined by '|' (for checks).
    AnsiString BoldText() const;
};

// Keys pressed on a form reach fn first (key preview); fn answers true to
// consume the key. vk is the virtual key, ch the character typed (0 for
// none).
void SetKeyPreview(TControl* form, std::function<bool(int vk, char ch)> fn);
// Whether the keyboard focus of the control's window lies on the control or
// on one of its children.
bool FocusWithin(TControl* control);
// Sends one key press to a form as a user's would be (for tests).
void PressKey(TControl* form, int vk, char ch);
// Sends the mouse over a control (for tests and link hover).
void HoverControl(TControl* control);
