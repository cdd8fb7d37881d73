/*
 * Decides whether a memory card follows the one disk layout accepted here, and can wipe,
 * repartition and format a card into it. VerifyCard reads the partition table and the boot sector
 * through ReadDiskSector, hands them to two checks that work on memory alone, and leaves the
 * outcome in the wizard state. PrepareCardPartition and FormatCard write to the disk and then read
 * it again, so the caller's CDiskStruct describes the new contents. Failures travel as a small
 * number through SetCardError, which stores and prints it. Partition 0 is the one examined
 * throughout, and a null log makes the work run silently.
 */
#include "card/Card.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "card/DiskModel.h"
#include "card/Log.h"
#include "card/MkFAT.h"
#include "card/WizzardLog.h"
#include "platform/ui/UiHost.h"

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// A null text empties the report.
void ClearReport(CLog* log)
{
    const char* none = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (log) log->AddMessage(none);
#pragma GCC diagnostic pop
}

// One sector of the whole disk; false on failure (the disk keeps the code).
bool ReadDiskSector(CDiskStruct* disk, uint64_t sector, uint8_t* buf512)
{
    ObjectRequest r;
    r.disk = disk;
    r.buffer = buf512;
    uint32_t size = 512;
    r.readSize = &size;
    r.first = sector;
    r.count = 1;
    r.type = 0;
    // The delivered size is compared as well as the call's result, so a short transfer counts as a
    // failure and the caller parses buf512 only when it is full.
    return ReadObjectSectors(r) && size == 512;
}

void NotCompatible(CLog* log)
{
    if (!log) return;
    log->AddMessage("El formato actual de su tarjeta no es compatilble con la COMPUTADORA DE SIEMBRA KESTRA");
    log->AddMessage("Debe formatear.");
}

} // namespace

AnsiString GetCardErrorText(uint32_t code)
{
    AnsiString s;
    // Six hex digits with leading zeros: code 10 gives "ERROR #00000A:".
    s.sprintf("ERROR #%06X:", code);
    return s;
}

void SetCardError(CLog* log, uint32_t& out, uint32_t code)
{
    // The code is stored before the log is tested, so a caller without a log still learns why a
    // step failed.
    out = code;
    if (log) log->AddMessage("%s", GetCardErrorText(code).c_str());
}

// Takes a full 512-byte sector. firstSector is written before the last two tests, so its value
// counts only when the result is true.
bool CheckCardMBR(CLog* log, const uint8_t* s, uint32_t& firstSector)
{
    if (s[510] != 0x55 || s[511] != 0xAA) {
        if (log) log->AddMessage("MBR no válido (55-AA)");
        return false;
    }
    // The partition table starts at byte 446 and the type is byte 4 of an entry, so 450 is the
    // type of the first entry. The other three entries are not looked at.
    const uint8_t type = s[450];
    if (!(type == 1 || type == 4 || type == 6 || type == 11 || type == 12 || type == 14)) {
        if (log) log->AddMessage("Tipo de volumen no soportado.");
        return false;
    }
    // The start sector is a little-endian number at byte 8 of the entry. Byte 457 is its top byte,
    // so requiring zero there keeps the start below 2^24. A start of 32 is stored as 20 00 00 00.
    firstSector = Le32(s + 454);
    if (s[457] != 0) {
        if (log) log->AddMessage("Inicio de volumen no válido.");
        return false;
    }
    if (firstSector == 0) {
        if (log) log->AddMessage("tabla de partición no valida.");
        return false;
    }
    return true;
}

bool CheckCardBootSector(CLog* log, const uint8_t* b, uint32_t firstSector)
{
    // Logs the reason and yields false, so each test below is one return statement. Messages
    // without a number go through "%s".
    auto fail = [log](const char* format, auto... args) {
        if (log) log->AddMessage(format, args...);
        return false;
    };
    if (b[510] != 0x55 || b[511] != 0xAA) return fail("%s", "MBR no válido (55-AA)");
    const uint32_t bps = Le16(b + 11);
    if (bps != 512) return fail("El formato debe ser de 512 bytes por sector (b/s=%d bytes)", int(bps));
    if (b[16] != 2) return fail("El formato debe tener 2 copias de fat (fats=%d copias)", int(b[16]));
    const uint32_t spc = b[13];
    if (spc == 0) return fail("%s", "Erron en sectores por cluster.");
    const uint32_t spf = Le16(b + 22);
    if (spf >= 256) return fail("Erron en sectores por FAT. (s/f=%d)", int(spf));
    const uint32_t root = Le16(b + 17);
    // A directory entry takes 32 bytes, so 16 of them fill a sector. The usual 512 entries give 32
    // whole sectors, and a remainder would leave the data area starting inside a sector.
    if (root % 16 != 0 || root >= 4096)
        return fail("%d Entradas en el directorio raiz no es un valor válido (n*32<4096)", int(root));
    // Absolute sector of cluster 2. With a start of 32, 1 reserved sector, 240 sectors per FAT and
    // 512 root entries it is 32 + 1 + 480 + 32 = 545. The sums are 64-bit so they cannot wrap.
    const uint64_t firstData = uint64_t(firstSector) + Le16(b + 14) + 2ull * spf + uint64_t(root) * 32 / 512;
    const uint64_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
    if (total >= 0x7FFFFF) return fail("Tamaño del volumen exedido %d sectores", int(total));
    // The second test keeps the subtraction in the cluster count from going below zero when the
    // system areas are larger than the volume.
    if (firstSector + total > 0xFFFFFF || firstSector + total < firstData)
        return fail("Tamaño del volumen exedido %u Mb", unsigned(total / 2048));
    const uint64_t clusters = (total - (firstData - firstSector)) / spc;
    if (clusters > 65535) return fail("Error de formato %d unidades de asignación", int(clusters));
    // The FAT type follows from the cluster count alone: below 4085 is FAT12, from 65525 on is
    // FAT32, and the range between is FAT16.
    if (clusters < 4085) return fail("%s", "Error de formato FAT12");
    if (clusters >= 65525) return fail("%s", "Error de formato FAT32");
    if ((clusters - 1) / 256 >= uint64_t(spf) + 1)
        return fail("Error de formato: FAT=%d sectores, %d clusters", int(spf), int(clusters - 1));
    return true;
}

AnsiString CardDeviceName(const CDiskStruct* disk)
{
    DeviceIdentity id;
    // Disk numbers from 128 up stand for physical drives, so 128 is drive 0. If no identity is
    // found, the text falls back to that drive index, or to -1 for a null disk.
    if (disk && disk->number >= 128 && GetPhysicalDriveIdentity(disk->number - 128, id)) return id.path.c_str();
    AnsiString s;
    s.sprintf("disco %d", disk ? disk->number - 128 : -1);
    return s;
}

AnsiString DiskCaption(const CDiskStruct* disk)
{
    AnsiString s;
    if (!disk) return s;
    if (disk->GetCount() > 0) {
        const CPARTITIONINFO& r = (*disk)[0];
        s.sprintf("Unidad: %s %lu Mb [%s] ", CardDeviceName(disk).c_str(), (unsigned long)disk->sizeMiB,
                  r.volume.volumeName);
    } else {
        s.sprintf("Tarjeta SD/MMC %lu Mb [sin formato]", (unsigned long)disk->sizeMiB);
    }
    // The order of the tests matters: GetCount() == 0 is checked before element 0 is touched.
    if (disk->IsUnpartitioned() || disk->GetCount() == 0 || !(*disk)[0].fatRecognised || (*disk)[0].fatType != 16)
        s += " - ERROR! -";
    return s;
}

bool ConfirmDestroyCard(CLog* log, CDiskStruct* disk, uint32_t& code)
{
    // With no disk or a zero size there is nothing to ask about, and code is left as the caller
    // set it. Code 9 is set only when the user declines.
    if (!disk || disk->sizeMiB == 0) return false;
    AnsiString text;
    text.sprintf("Se detectó una tarjeta de %lu Mb\n\r", (unsigned long)disk->sizeMiB);
    text += "Si decide continuar perderá todos los datos en\n\r";
    if (disk->GetCount() > 0) {
        // No drive letters here: the device is named by its path.
        text.cat_sprintf("la unidad %s", CardDeviceName(disk).c_str());
        const char* name = (*disk)[0].volume.volumeName;
        if (name[0]) text.cat_sprintf(" [%s]", name);
    } else {
        text += "el disco.";
    }
    if (MessageBox(nullptr, text.c_str(), "ADVERTENCIA", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TOPMOST) ==
        IDOK)
        return true;
    code = 9;
    if (log) log->AddMessage("Operación cancelada.");
    return false;
}

// Clears sector 0, drops the partitions, reads the disk again and then creates one partition in
// the free space found. The second read has to come before the search, which works on what the
// disk object knows.
bool PrepareCardPartition(CLog* log, CDiskStruct* disk, uint32_t& code)
{
    if (!ConfirmDestroyCard(log, disk, code)) return false;
    if (log) log->BeginStage("Creando Estructuras...", 6);
    if (log) log->SetProgress(1);
    uint8_t zeros[512] = {};
    ObjectRequest w;
    w.disk = disk;
    w.buffer = zeros;
    w.writeSize = 512;
    w.first = 0;
    w.count = 1;
    w.type = 0;
    if (!WriteObjectSectors(w)) {
        SetCardError(log, code, 10);
        if (log) log->AddMessage("No se puede escribir en la tarjeta.");
        return false;
    }
    if (log) log->SetProgress(2);
    disk->DeletePartition(nullptr, 0);
    if (log) log->SetProgress(3);
    disk->Read(nullptr, disk->number, -1);
    if (log) log->SetProgress(4);
    uint64_t first = kCardFirstSector, count = 0;
    if (!disk->FindFreeSpaceSectors(log, first, count)) {
        SetCardError(log, code, 12);
        return false;
    }
    if (count > kCardMaxSectors) count = kCardMaxSectors;
    // Keeps the end within 24-bit sector numbers. With first = 32 the earlier cap is enough
    // (8355616); with first = 10000000 the sum would be 18355584, so count becomes 6777215.
    if (first + count > 0xFFFFFF) count = 0xFFFFFF - first;
    if (log) log->SetProgress(5);
    const bool ok = disk->CreatePartition(nullptr, first, count, 0x06, false, true);
    if (ok) {
        if (log) log->SetProgress(6);
        disk->Read(nullptr, disk->number, -1);
        if (log) log->EndStage();
        return true;
    }
    disk->Read(nullptr, disk->number, -1);
    SetCardError(log, code, 13);
    if (log) log->AddMessage("No se pudo crear el volumen.");
    return false;
}

bool FormatCard(CLog* log, CDiskStruct* disk, uint32_t& code, bool confirm)
{
    if (!disk) return false;
    if (confirm && !ConfirmDestroyCard(log, disk, code)) return false;
    if (log) {
        log->BeginStage("Dando formato", 4);
        log->SetProgress(0);
    }
    // The formatter's own channel: no controls and no flags, so it neither
    // reports nor can be aborted.
    CWizzardLog silent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The monitor takes FATs of at most 255 sectors: when the automatic
    // cluster size would give a FAT of 256 sectors, twice that size is asked.
    int32_t clusterSize = 0;
    // Plan is a dry run on the partition's length in 512-byte blocks. A failed plan, a FAT under
    // 256 sectors or 128 sectors per cluster ends the search and keeps the last size asked for; 0
    // leaves the choice automatic.
    if (disk->GetCount() > 0) {
        const uint64_t blocks = uint64_t((*disk)[0].entry.PartitionLength) / 512;
        for (int guard = 0; guard < 8; ++guard) {
            MkFAT plan;
            if (!plan.Plan(blocks, nullptr, 512, clusterSize, 0, 16, 2, 512, 0, kCardLabel, kCardVolumeId,
                           kCardBootMessage, false, nullptr) ||
                plan.GetFatLength() < 256 || plan.GetSectorsPerCluster() >= 128)
                break;
            clusterSize = int32_t(plan.GetSectorsPerCluster() * 2);
        }
    }
    bool ok = FormatVolume(disk, 0, confirm, &silent, 512, clusterSize, 0, 16, 2, 512, 0, kCardLabel, kCardVolumeId,
                           kCardBootMessage, false, false, nullptr);
    if (ok) {
        if (log) log->SetProgress(1);
        disk->Read(nullptr, disk->number, -1);
        if (log) {
            log->SetProgress(2);
            log->SetProgress(3);
            log->EndStage();
        }
        return true;
    }
    // The disk is read again after a failure too, since the formatter may have changed part of it.
    disk->Read(nullptr, disk->number, -1);
    SetCardError(log, code, 14);
    if (log) log->AddMessage("No se pudo crear el volumen.");
    return false;
}

bool ReportRecordingTime(CLog* log, CDiskStruct* disk)
{
    if (!log || !disk || disk->GetCount() == 0 || (*disk)[0].volume.totalBytes == 0) return false;
    // Each free 512-byte sector counts as 10 seconds. 100 free sectors give 1000 seconds, shown as
    // 0 hours 16 min; 17280 give 48 hours, where the minutes are dropped.
    const uint32_t seconds = uint32_t((*disk)[0].volume.totalFreeBytes / 512) * 10u;
    const uint32_t hours = seconds / 3600;
    if (hours >= 48) log->AddMessage("Tiempo estimado de grabación disponible: %lu horas", (unsigned long)hours);
    else
        log->AddMessage("Tiempo estimado de grabación disponible: %lu horas %d min", (unsigned long)hours,
                        int((seconds % 3600) / 60));
    return true;
}

bool VerifyCard(CardWizardState& wizard, CLog* log)
{
    // The results are reset before anything can return, so an earlier success does not survive a
    // failed run.
    wizard.errorCode = 0;
    wizard.verified = 0;
    wizard.verifyStatus = 3;
    CDiskStruct* disk = wizard.selected;
    if (!disk) {
        if (log) log->AddMessage("La tarjeta no está insertada.");
        return false;
    }
    disk->Read(nullptr, disk->number, int32_t(RemovableMedia));
    if (log) log->BeginStage("Verificando...", 6);
    auto incompatible = [&](uint32_t code) {
        SetCardError(log, wizard.errorCode, code);
        NotCompatible(log);
        return false;
    };
    // This has to come first, because the tests after it read partition 0.
    if (disk->GetCount() == 0) return incompatible(1);
    if (log) log->SetProgress(0);
    // A partition starting inside the first 512 bytes would overlap the partition table.
    if ((*disk)[0].entry.StartingOffset < 512) return incompatible(3);
    if (log) log->SetProgress(1);
    if ((*disk)[0].fatType != 16 || !(*disk)[0].fatRecognised) return incompatible(5);
    if (log) log->SetProgress(2);
    uint8_t s0[512];
    if (!ReadDiskSector(disk, 0, s0)) {
        SetCardError(log, wizard.errorCode, 4);
        if (log) {
            log->AddMessage("%s", GetDiskErrorText(disk->lastError, log->IsAborted()).c_str());
            log->AddMessage("No se pudo completar el análisis.");
        }
        return false;
    }
    if (log) log->SetProgress(3);
    uint32_t first = 0;
    if (!CheckCardMBR(log, s0, first)) return incompatible(6);
    if (log) log->SetProgress(4);
    uint8_t boot[512];
    if (!ReadDiskSector(disk, first, boot)) {
        SetCardError(log, wizard.errorCode, 7);
        if (log) {
            log->AddMessage("%s", GetDiskErrorText(disk->lastError, log->IsAborted()).c_str());
            log->AddMessage("No se pudo completar el análisis");
        }
        return false;
    }
    if (log) log->SetProgress(5);
    if (!CheckCardBootSector(log, boot, first)) return incompatible(8);
    if (log) {
        log->EndStage();
        // The report is emptied so that the success text stands alone, and this happens only after
        // the last check has passed.
        ClearReport(log);
        log->AddMessage("%s", DiskCaption(disk).c_str());
        log->AddMessage("%s", "");
        log->AddMessage("Su tarjeta cumple con el estandar usado por la COMPUTADORA DE SIEMBRA KESTRA v3.3 o superior.");
        log->AddMessage("%s", "");
        ReportRecordingTime(log, disk);
    }
    wizard.verified = 1;
    wizard.verifyStatus = 4;
    return true;
}
