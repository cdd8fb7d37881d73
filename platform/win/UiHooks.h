// Hooks through which code below the user interface reaches it once it
// exists: the message pump of a waiting lock and the fatal-error box. Both
// are plain function pointers that the UI layer registers; passing null
// restores the default. They may be read and changed from any thread.
#pragma once

// Called again and again (about every 10 ms) by a thread that waits for a
// lock held elsewhere. On the UI thread it dispatches the messages queued
// for it; on any other thread it returns at once. The default does nothing.
using UiPumpHook = void (*)();
void SetUiPumpHook(UiPumpHook hook);
// The registered pump, or null.
UiPumpHook GetUiPumpHook();

// Shows a fatal error to the user (text and caption) and returns; the caller
// then ends the process. It may be called from any thread. The default writes
// the text to the standard error stream.
using FatalErrorHook = void (*)(const char* text, const char* caption);
void SetFatalErrorHook(FatalErrorHook hook);
// Reports through the registered hook, or the default.
void ReportFatalError(const char* text, const char* caption);
