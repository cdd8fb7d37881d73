// The command line a second start hands to the running instance: one entry
// per argument, each name made absolute, carried in a shared block as the
// entries each followed by a NUL. The message carries the block's length
// without its last NUL, so a single name is the plain text followed by NUL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/AnsiString.h"

// Longest block accepted (bytes) and most entries taken from it.
constexpr uint64_t kHandoffMaxBytes = 1u << 20;
constexpr size_t kHandoffMaxEntries = 4096;

// The names of the hand-off channel.
constexpr const char* kNotifyClass = "TFormNotify";
constexpr const char* kNotifyCaption = "Tellurion";
constexpr const char* kSharedLoadName = "Tellurion_SharedLoad";
constexpr const char* kSharedLoadMutex = "Tellurion_SharedLoadMtx";

// The arguments joined by single blanks (empty for none).
AnsiString GetCommandLineText(const std::vector<AnsiString>& args);

// Each name made absolute against folder (an absolute name, starting with
// '/' or '\', stays as it is); empty names are dropped.
std::vector<AnsiString> MakeAbsoluteNames(const std::vector<AnsiString>& args, const AnsiString& folder);

// The block for the entries (empty names skipped); empty when there are no
// entries or the block would exceed kHandoffMaxBytes.
std::string EncodeHandoffBlock(const std::vector<AnsiString>& entries);
// The declared length of a block: its size without the last NUL.
inline uint64_t HandoffLength(const std::string& block) { return block.empty() ? 0 : block.size() - 1; }

// The entries of a block: reads at most min(declared, mapped,
// kHandoffMaxBytes) bytes of data and never beyond; each entry ends at a NUL
// or at that limit; an empty entry ends the list.
std::vector<AnsiString> DecodeHandoffBlock(const void* data, uint64_t mapped, uint64_t declared);
