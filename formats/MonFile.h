// What the monitor's card files (the prescription grid and the map image
// chained after it) share: the coordinate offsets of their headers, the
// signatures of the header chain, and the one channel through which their
// writers show a message to the user.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

// Header coordinates are 24-bit counts of 1/36000 degree, longitudes offset
// by 180 degrees and latitudes by 90.
constexpr int64_t kMonLonOffset = 6480000;
constexpr int64_t kMonLatOffset = 3240000;
constexpr int64_t kMonMax24 = 0xFFFFFF;
constexpr uint32_t kMonHeaderSize = 512;
constexpr uint32_t kMonNextOffsetAt = 48;
constexpr uint32_t kMonBackLinkAt = 52;
// The back link of a first header (and of one whose predecessor is at 0).
constexpr uint32_t kMonNoBackLink = 0xFFFFFFFFu;

// The header signatures: the prescription grid (two generations, read
// alike) and the map image.
bool IsMonGridSignature(uint8_t b0, uint8_t b1);
bool IsMonChainSignature(uint8_t b0, uint8_t b1);

// Shows an error message (caption "ERROR", error icon). The user interface
// installs the hook; without one nothing is shown (the writers also leave
// their failure in the last-error text).
using MonMessageHook = void (*)(const AnsiString& text, const AnsiString& caption);
void SetMonMessageHook(MonMessageHook hook);
void ShowMonMessage(const AnsiString& text);

// Takes errno as the system's last error (EIO when it is 0) and refreshes
// the shared last-error text from it.
void RefreshMonErrorText();
// Little-endian stores into a header block.
void PutMonLE(uint8_t* p, uint64_t v, int bytes);
uint64_t GetMonLE(const uint8_t* p, int bytes);
