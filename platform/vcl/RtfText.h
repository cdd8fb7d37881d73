// The small part of RTF that the program's rich edit shows: paragraphs
// (\par), line breaks (\line), tabs, bold and italic (\b, \i, \plain,
// \pard), escaped characters (\\ \{ \} \'hh) and \uN with its fallback
// character. Font, colour and style tables, \info and "\*" destinations are
// skipped; any other control word is ignored.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/vcl/AnsiString.h"

struct RtfRun {
    AnsiString text; // cp1252; '\n' ends a line, "\n\n" is not produced
    bool bold = false;
    bool italic = false;
};

struct RtfParagraph {
    std::vector<RtfRun> runs;
};

// False (and no paragraphs) when the bytes are not RTF ("{\rtf" at the
// start) or the groups nest deeper than 64. Unbalanced closing braces end
// the document.
bool ParseRtf(const char* data, size_t size, std::vector<RtfParagraph>& out);
