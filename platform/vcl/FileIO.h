// Whole-file reading and atomic replacement of files. Names are cp1252
// texts; '\' and '/' both separate folders. Failures set errno.
#pragma once

#include <cstddef>
#include <string>

#include "platform/vcl/AnsiString.h"

// Appends the file's bytes to out. False (out unchanged) when the file cannot
// be opened or read, is a folder, or is larger than maxBytes.
bool ReadWholeFile(const AnsiString& name, std::string& out, size_t maxBytes = SIZE_MAX);

// Writes the bytes to a new file beside the target, flushes it and renames it
// over the target: on failure the old file stays as it was and no temporary
// file is left. A new file gets the default mode (0666 less the umask); an
// existing one keeps its mode.
bool WriteFileAtomic(const AnsiString& name, const void* data, size_t size);
