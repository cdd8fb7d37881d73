/*
 * Runs the two modal prompts and turns what the user does into a plain return value. Execute fills
 * the form, hands it to RunModal and then reads the state that the key handlers left in the form's
 * fields, so the modal result itself is not looked at. RunModal calls the script in g_script when
 * one is set, otherwise ShowModal. As the forms are reused, each Execute first clears the previous
 * answer.
 */
#include "card/Prompts.h"

#include <cstring>

#include "foundation/Strings.h"
#include "platform/ui/KeyHooks.h"

namespace {
TPromptScript g_script;

TModalResult RunModal(TForm* form)
{
    if (g_script) return g_script(form);
    return form->ShowModal();
}
} // namespace

void SetPromptScript(TPromptScript script) { g_script = std::move(script); }

TFormGetString::TFormGetString()
{
    SetCaption("`");
    SetBorderStyle(bsDialog);
    SetPosition(poOwnerFormCenter);
    SetClientSize(360, 70);
    stPrompt.SetBounds(8, 8, 344, 20);
    ebInput.SetBounds(8, 36, 344, 24);
    OnShow = [this](TForm*) { FormShow(); };
    SetKeyHandler(&ebInput, [this](int vk, char) { return ebInputKeyDown(vk); });
}

void TFormGetString::FormShow()
{
    ebInput.SetText("");
    accepted = 0;
}

bool TFormGetString::ebInputKeyDown(int vk)
{
    if (vk == 13) {
        accepted = 1;
        if (Modal()) SetModalResult(mrOk);
        return true;
    }
    if (vk == 27) {
        accepted = 0;
        if (Modal()) SetModalResult(mrCancel);
        return true;
    }
    return false;
}

bool TFormGetString::Execute(const char* prompt, char* buffer, int size)
{
    stPrompt.SetCaption(prompt ? prompt : "");
    // Called directly because a script takes the place of ShowModal; the old text and flag must go
    // in either case.
    FormShow();
    RunModal(this);
    const AnsiString text = ebInput.Text();
    if (text.IsEmpty() || !buffer || size <= 0) return false;
    // One byte is kept for the terminator: with size 4, "12345" is stored as "123".
    const size_t n = std::min<size_t>(text.str().size(), size_t(size - 1));
    std::memcpy(buffer, text.c_str(), n);
    buffer[n] = 0;
    return accepted != 0;
}

TFormGetOption::TFormGetOption()
{
    SetCaption("Elija una opción");
    SetBorderStyle(bsDialog);
    SetPosition(poOwnerFormCenter);
    SetClientSize(420, 173);
    mmOptions.SetBounds(0, 0, 420, 173);
    SetKeyHandler(&mmOptions, [this](int, char ch) { return FormKeyPress(ch); });
}

bool TFormGetOption::FormKeyPress(char key)
{
    if (key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
    if (key < 'A' || key > 'Z') return false;
    // With two answers, 'c' becomes 'C' and position 3, which is over the count, so the key is
    // refused.
    const int pos = key - 'A' + 1;
    if (pos > answers) return false;
    chosen = int8_t(pos);
    if (Modal()) SetModalResult(mrOk);
    return true;
}

int TFormGetOption::Execute(const CStringList* list)
{
    if (!list || list->GetCount() < 2) return -1;
    AnsiString text;
    // Entry 0 is the question, so 27 lines are one question and the 26 answers A to Z.
    for (int i = 0; i < list->GetCount() && i < 27; ++i) text += list->GetAt(i) + "\r\n";
    mmOptions.SetCaption(text);
    answers = int8_t(std::min(list->GetCount() - 1, 26));
    chosen = -1;
    RunModal(this);
    return chosen;
}

TFormGetString* FormGetString()
{
    static std::unique_ptr<TFormGetString> form(new TFormGetString);
    return form.get();
}

TFormGetOption* FormGetOption()
{
    static std::unique_ptr<TFormGetOption> form(new TFormGetOption);
    return form.get();
}
