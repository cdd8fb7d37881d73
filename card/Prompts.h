// The two small modal prompts of the card wizard's channel: a line of text
// (TFormGetString) and a lettered choice (TFormGetOption). Both are made
// once and reused for every question. Their key logic is plain code, so it
// is tested without a screen.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

class CStringList;

class TFormGetString : public TForm {
public:
    TFormGetString();
    // FormShow: an empty entry, not accepted.
    void FormShow();
    // ebInputKeyDown: Enter accepts and closes, Escape closes; other keys
    // are the edit's.
    bool ebInputKeyDown(int vk);
    // Shows the prompt modally; false for an empty entry (buffer left as it
    // was), else the entry cut to size - 1 characters and whether it was
    // accepted with Enter.
    bool Execute(const char* prompt, char* buffer, int size);

    TLabel stPrompt {this};
    TEdit ebInput {this};
    uint8_t accepted = 0;
};

class TFormGetOption : public TForm {
public:
    TFormGetOption();
    // FormKeyPress: a letter within the answers chooses it and closes.
    bool FormKeyPress(char key);
    // -1 without a question and at least one answer; else the answer
    // chosen (1 for A) or -1 when the prompt closed without one.
    int Execute(const CStringList* list);

    TMemo mmOptions {this};
    int8_t answers = 0;
    int8_t chosen = -1;
};

// The shared instances, made on first use.
TFormGetString* FormGetString();
TFormGetOption* FormGetOption();

// Tests replace the modal loop: the function plays the user on the shown
// form and answers its modal result (null restores ShowModal).
using TPromptScript = std::function<TModalResult(TForm* form)>;
void SetPromptScript(TPromptScript script);
