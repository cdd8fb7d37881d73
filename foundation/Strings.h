// Small text helpers: the C-string view of an AnsiString, printf-style
// formatting, strict number parsing, the string-list owner CStringList, the
// process-wide last-error text and the check of "#\" file names.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Classes.h"

// The text's characters; "" (never null) for an empty text.
inline const char* CStr(const AnsiString& s) { return s.c_str(); }

// Formats with the C printf rules, in the C locale, without length limit.
AnsiString& FormatStr(AnsiString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the text is not null, not empty and "%u" / "%X" converts one
// value (leading blanks skipped, trailing text ignored).
bool ParseUInt(const char* text, unsigned* out);
bool ParseHex(const char* text, unsigned* out);

// Owner of one platform string list and a line cursor.
class CStringList {
public:
    CStringList();
    CStringList(const CStringList& o);
    CStringList& operator=(const CStringList& o) { Assign(o); return *this; }
    ~CStringList();

    // Appends one line; a failure of the platform list is swallowed.
    void Add(AnsiString line);
    // Line i; an empty text when i is out of range.
    AnsiString GetAt(int i) const;
    int GetCount() const;
    // Removes line i; nothing when i is out of range.
    void Delete(int i);
    // Empties the list; the cursor goes back to 0.
    void Clear();

    // Every line followed by CR LF.
    AnsiString GetText() const;
    // Replaces the lines by those of the text: lines end at CR, LF or the
    // pair CR LF (LF CR is two separators); a separator at the very end adds
    // no empty line; an empty text gives no lines.
    void SetText(const AnsiString& text);
    // Replaces the lines by the other's and copies its cursor.
    void Assign(const CStringList& other);

    // Never raise; false on any failure. LoadFromFile resets the cursor.
    bool LoadFromFile(AnsiString path);
    bool SaveToFile(AnsiString path) const;

    // The line cursor: readers take the line at the cursor and advance it.
    int GetLineIndex() const { return line_index_; }
    void SetLineIndex(int i) { line_index_ = i; }
    // The line at the cursor, advancing it; false at the end of the list.
    bool ReadLine(AnsiString& line);
    bool AtEnd() const { return line_index_ >= GetCount(); }

    TStringList* GetList() { return list_.get(); }
    const TStringList* GetList() const { return list_.get(); }

private:
    std::unique_ptr<TStringList> list_;
    int line_index_ = 0;
};

// The process-wide last-error text (at most 511 characters).
void InitErrorText();
void ExitErrorText();
// Fills the text with the system message for the calling thread's last error
// code (empty when it is 0) and answers a copy of it.
AnsiString GetLastErrorText();
// Copies the text in, cut after 511 characters.
void SetErrorText(const AnsiString& text);
// A copy of the text as it stands.
AnsiString GetErrorText();

// False, with "No se especificó el nombre del fichero" as the last-error
// text, for an empty name. A name beginning with "#\" or "#/" gets the
// program folder in place of the "#". True otherwise.
bool CheckFileName(AnsiString& name);
