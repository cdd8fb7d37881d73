// The VCL's application object: the toolkit's application, the program's
// title and the message loop that runs until the main form closes.
// Exceptions that escape a message's handling reach OnException and the
// loop goes on.
#pragma once

#include <exception>
#include <functional>

#include "platform/ui/Forms.h"

class TApplication {
public:
    // Makes the toolkit's application (once) and the UI host of this thread.
    void Initialize(int& argc, char** argv);
    bool Initialized() const { return initialized_; }
    // Shows the main form and runs the messages until it is hidden (closed).
    void Run(TForm* mainForm);

    AnsiString Title;
    // An exception a handler let escape: e is null for one that is not a
    // std::exception.
    std::function<void(const std::exception* e)> OnException;

private:
    bool initialized_ = false;
};

TApplication& Application();
