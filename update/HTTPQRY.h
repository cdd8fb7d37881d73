// Form posting, file upload and the scanners of brace-delimited replies, on
// top of the HTTP client.
#pragma once

#include "foundation/MemStream.h"
#include "foundation/Strings.h"
#include "update/HTTP.h"

class CHTTPQRY : public CHTTP {
public:
    static constexpr const char* kBoundary = "---------------------------307301822032128";

    CHTTPQRY() = default;

    AnsiString UploadScript;
    AnsiString FormScript;
    AnsiString FormTarget;
    AnsiString UploadFolder;  // without leading or trailing "/"
    CMemoryStream UploadBytes;
    AnsiString ResultMessage;
    CStringList RequestLines;

    // Posts an x-www-form-urlencoded body to FormTarget over the open
    // connection; true on status 200. The reply (or the failure's text) is
    // in the response body either way.
    bool PostForm(const AnsiString& body);
    bool SendRequestLines();
    bool Upload(CMemoryStream* data, const AnsiString& fileName, HTTPCallback cb, void* user);
    // Fills the request lines; false for a file name that cannot stand in
    // the part's header (a quote, a backslash or a control byte).
    bool BuildUploadRequest(const AnsiString& fileName, int32_t size, AnsiString* closing);
    bool UploadData(const AnsiString& fileName, HTTPCallback cb, void* user);
    // The file's size on the server; -1 not found, -2 bad name, -3 no
    // connection.
    int32_t CheckUploaded(const AnsiString& fileName, HTTPCallback cb, void* user);

    static AnsiString DirectoryOf(const AnsiString& path);
    static AnsiString FileNameOf(const AnsiString& path);
    AnsiString UploadTargetPath(const AnsiString& fileName) const;

    // Cut the next braced field out of text, in place (the closing brace
    // becomes a NUL); NextGroup counts nested braces.
    static bool NextField(char* text, char** field, char** position);
    static bool NextGroup(char* text, char** field, char** position);

private:
    bool FormFailure(const char* message);
};
