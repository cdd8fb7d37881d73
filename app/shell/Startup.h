// Program start-up: the arguments, the hand-off to a running instance and
// the exception boxes of the entry.
#pragma once

#include <exception>
#include <vector>

#include "platform/vcl/AnsiString.h"

constexpr const char* kApplicationTitle = "Tellurion v4.12r1";

// The program's arguments (after the program name) as cp1252 names, each
// made absolute against the current folder.
std::vector<AnsiString> ProgramArguments(int argc, char** argv);

// True when a running instance took the names over (the caller then ends at
// once). False when this process is the first: it then holds the claim, and
// the TFormNotify it creates receives later starts.
bool NotifyRunningInstance(const std::vector<AnsiString>& names);

// The unhandled-exception box of the message loop ("ERROR DE SISTEMA").
void ShowUnhandledException(const std::exception* e);
// The box of an exception that leaves the start-up (title + ": ERROR DE
// SISTEMA"; "El programa se cerrará" for anything not ours).
void ShowStartupException(const std::exception* e);

// The application's title ("Tellurion v4.12r1" once the entry set it; the
// forms read it at construction).
AnsiString& ApplicationTitle();
