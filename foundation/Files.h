// The places the system works in: the program's own file and folder, the
// private temporary folder and unique temporary files, the documents folder,
// folder trees and the folder picker. Paths are cp1252 texts; '\' and '/'
// both separate folders.
#pragma once

#include <functional>

#include "platform/vcl/AnsiString.h"

// The program file's full path. With ext beginning with ".", the extension of
// the last path component is replaced by ext, or ext is appended when that
// component has none.
AnsiString GetProgramFileName(const char* ext = nullptr);
// The path with the extension of its last component replaced by ext (which
// begins with "."), or ext appended when that component has none.
AnsiString ReplaceFileExtension(const AnsiString& path, const char* ext);
// The folder of the program file, without a trailing separator.
AnsiString GetProgramFolder();
// The private per-user temporary folder, always with a trailing separator;
// the program folder when there is none.
AnsiString GetTempFolder();
// Creates a new empty file (mode 0600) with a unique name in GetTempFolder
// (prefix: its first three characters; ext replaces ".tmp" when given) and
// keeps it, so the name stays ours; out receives the name and the answer is
// true. When no file can be made, out is GetTempFolder followed by the
// program's file name (extension replaced by ext when given) and the answer
// is false.
bool MakeTempFileName(AnsiString& out, const char* prefix, const char* ext = nullptr);
// The user's documents folder without a trailing separator.
AnsiString GetMyDocumentsFolder(void* owner = nullptr);
// Creates the folder and any missing parents.
bool CreateFolderTree(AnsiString path);
// Replaces the path by its nearest existing folder.
bool FindExistingFolder(AnsiString& path);

// The folder picker. The user interface installs the hook; it receives the
// start folder (the nearest existing one) and the title, and answers true
// with the chosen folder. Without a hook the picker answers false (cancelled).
using BrowseForFolderHook = std::function<bool(void* owner, AnsiString& folder, const char* title)>;
void SetBrowseForFolderHook(BrowseForFolderHook hook);
bool BrowseForFolder(void* owner, AnsiString& folder, const char* title);

// A file name owned by a map object.
class CFileName {
public:
    CFileName() = default;
    CFileName(const AnsiString& s) : name_(s) {}
    CFileName& operator=(const AnsiString& s) { name_ = s; return *this; }
    const AnsiString& Get() const { return name_; }
    void Set(const AnsiString& s) { name_ = s; }
    operator const AnsiString&() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    bool IsEmpty() const { return name_.IsEmpty(); }

private:
    AnsiString name_;
};
