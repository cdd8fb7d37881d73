// Places on the file system: the program file, the private temporary
// folder, the documents folder, and folder checks. Texts are cp1252 with '/'.
#pragma once

#include <string>

#include "platform/vcl/AnsiString.h"

// The program file (from /proc/self/exe unless a test set one).
AnsiString GetExecutablePath();
// Test hook: the path GetModuleFileName reports; an empty text restores the
// real one.
void SetExecutablePathForTest(const AnsiString& path);

// The private per-user temporary folder, mode 0700, owned by us and not a
// symbolic link ($XDG_RUNTIME_DIR/tellurion, else /tmp/tellurion-<uid>),
// created when missing; with a trailing '/'. Empty when it cannot be made safe.
AnsiString GetPrivateTempFolder();
// Test hook: the parent folder to use in place of $XDG_RUNTIME_DIR and /tmp;
// an empty text restores the default.
void SetTempRootForTest(const AnsiString& root);

// XDG_DOCUMENTS_DIR (environment, then user-dirs.dirs), else ~/Documents when
// it exists, else the home folder; no trailing '/'. Empty when there is no home.
AnsiString GetDocumentsFolder();

bool FolderExists(const AnsiString& path);
bool FileExists(const AnsiString& path);
