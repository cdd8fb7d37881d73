// The monitor's card layout: one FAT16 partition from sector 32 with the
// label "KESTRA". The two checks that decide whether a card follows it, the
// verification run, and the two writers that bring a card into it.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

class CLog;
class CDiskStruct;

constexpr uint32_t kCardFirstSector = 32;
constexpr uint64_t kCardMaxSectors = 8355584; // 0x7F7F00
constexpr uint32_t kCardVolumeId = 201064;    // 0x00031168
constexpr const char* kCardLabel = "KESTRA";
constexpr const char* kCardBootMessage = "CORVANTA Pulse una tecla para reiniciar.";

AnsiString GetCardErrorText(uint32_t code);
void SetCardError(CLog* log, uint32_t& out, uint32_t code);
bool CheckCardMBR(CLog* log, const uint8_t* sector0, uint32_t& firstSector);
bool CheckCardBootSector(CLog* log, const uint8_t* boot, uint32_t firstSector);
bool ConfirmDestroyCard(CLog* log, CDiskStruct* disk, uint32_t& code);
bool PrepareCardPartition(CLog* log, CDiskStruct* disk, uint32_t& code);
bool FormatCard(CLog* log, CDiskStruct* disk, uint32_t& code, bool confirm);
bool ReportRecordingTime(CLog* log, CDiskStruct* disk);
// The name the user knows the card by: the device path of its disk number.
AnsiString CardDeviceName(const CDiskStruct* disk);
// The list text of a disk.
AnsiString DiskCaption(const CDiskStruct* disk);

// What the verification run uses of the card wizard.
struct CardWizardState {
    CDiskStruct* selected = nullptr;
    uint32_t errorCode = 0;
    uint8_t verified = 0;
    int32_t verifyStatus = 0; // 0 not run, 1 cancelled, 2 failed, 3 running, 4 ok
};
bool VerifyCard(CardWizardState& wizard, CLog* log);
