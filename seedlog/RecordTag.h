// The tag at the head of a tagged record: its characters, then a NUL.
#pragma once

#include <cstdint>

#include "foundation/MemStream.h"

// True when the stream holds the tag's len characters at its read position
// and a byte after them (the NUL the reader skips with them).
inline bool MatchRecordTag(const CMemoryStream& s, const char* tag, int len)
{
    if (s.ReadPos < 0 || int64_t(s.GetSize()) - s.ReadPos < len + 1) return false;
    return s.Compare(tag, len) == 0;
}
