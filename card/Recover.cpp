/*
 * Recovers seeding logs from a card by looking at raw sectors, without using a file system.
 * RecoverLogs opens the disk and runs CGBDRecover, whose Run enters Recover. ScanSectors notes the
 * time and offset of each sector holding a dated record, Recover sorts these entries, and Rebuild
 * copies the sectors into files, starting a new one where GetNewFileName finds a gap of a day or
 * more. m_table carries the entries from scan to rebuild, and the name list must stay in step with
 * the files created, since RecoverLogs reports from it.
 */
#include "card/Recover.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "card/DiskModel.h"
#include "card/FsAccess.h"
#include "card/Log.h"
#include "foundation/Containers.h"
#include "foundation/Files.h"
#include "platform/ui/UiHost.h"
#include "platform/vcl/Cp1252.h"
#include "platform/win/Windows.h"
#include "seedlog/GPSBinData.h"

namespace {

constexpr uint32_t kSector = 512;
// 1024 sectors of 512 bytes make each normal scan read 512 KiB.
constexpr uint32_t kChunkSectors = 1024;
constexpr uint64_t kDay = 86400;
// Later than day 1 of month 1 of year 0 at midnight: a date, not a blank.
constexpr uint64_t kFirstDatedTime = 2851200;
// " (2)" ... " (9999)": a folder that full is not worth more attempts.
constexpr int kMaxNameSuffix = 9999;

// Sunday comes first to match wDayOfWeek, where 0 is Sunday. The octal escapes are Windows-1252
// letters.
const char* const kWeekDays[7] = {"Dom", "Lun", "Mar", "Mie", "Jue", "Vie", "S\341b"};
const char* const kMonths[12] = {"Ene", "Feb", "Mar", "Abr", "May", "Jun",
                                 "Jul", "Ago", "Sep", "Oct", "Nov", "Dic"};

// Types 7, 12, 13, 23 and 24 as bits of a mask: the test is one shift, as
// the scan makes it at every 8th byte of every sector of the card.
constexpr uint32_t kDatedTypes = (1u << 7) | (1u << 12) | (1u << 13) | (1u << 23) | (1u << 24);

// The low five bits alone are the type, so 0x07 and 0x87 both pass as type 7.
inline bool IsDatedType(uint8_t first) { return (kDatedTypes >> (first & 0x1F)) & 1u; }

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

int32_t Clamp32(uint64_t v) { return v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v); }

// Progress positions are sector numbers shifted down until the largest fits
// the channel's 32-bit range.
int ShiftFor(uint64_t maximum)
{
    // A maximum of 2^32 gives shift 2, because 2^31 is still one more than INT32_MAX. The stage's
    // maximum and its positions must use the same shift.
    int shift = 0;
    while ((maximum >> shift) > uint64_t(INT32_MAX)) ++shift;
    return shift;
}

bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    // A write may take fewer bytes than asked, so the rest is sent again. A result of zero counts
    // as failure, otherwise the loop could spin without end.
    while (n) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The scan reads the device itself while the access holds no pending
// change (a read-only access never does): the bytes are the same, and a
// scan of a whole card does not churn the sector cache.
bool ReadForScan(FsAccess& access, uint64_t offset, uint32_t bytes, uint8_t* buffer)
{
    CDisk* disk = access.GetDisk();
    const uint32_t ss = disk ? disk->GetSectorSize() : 0;
    // The direct path needs whole device sectors. With 4096-byte sectors a full 524288-byte chunk
    // is 128 of them, but a 512-byte retry is not a multiple and goes through the access.
    if (access.GetQueuedCount() != 0 || ss == 0 || offset % ss != 0 || bytes % ss != 0)
        return access.Read(offset, bytes, buffer);
    const uint32_t count = bytes / ss;
    // A short count is a failure, as the end of the buffer would not hold data from this read.
    return disk->Read(offset / ss, count, buffer) == count;
}

AnsiString NameOf(const AnsiString& path)
{
    const std::string& s = path.str();
    size_t i = s.find_last_of("\\/");
    return i == std::string::npos ? path : AnsiString(s.substr(i + 1));
}

} // namespace

// ---------------------------------------------------------------------------
// CGBDRecover: the monitor's log blocks

CGBDRecover::CGBDRecover()
{
    m_folder = GetMyDocumentsFolder() + "\\Mis Mapas de Siembra\\Lotes Recuperados\\";
    CreateFolderTree(m_folder);
}

// Packs a date into 13 month slots of 32 day slots each, so later dates give larger numbers and
// GetNewFileName can divide the parts out again. Year 24, month 5, day 10 gives (24 * 13 + 5) * 32
// + 10 = 10154. It is not a count of calendar days.
uint64_t CGBDRecover::MakeTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                               uint32_t second)
{
    const uint64_t days = (uint64_t(year) * 13 + month) * 32 + day;
    return days * kDay + (uint64_t(hour) * 60 + minute) * 60 + second;
}

// Looks for the next dated record at or after offset, which is both input and output: after a
// match it points 8 bytes past the record's start, otherwise to the sector's end. The time goes to
// m_current, or 0 if the fields make no sensible date.
bool CGBDRecover::FindRecord(const uint8_t* sector, uint32_t& offset)
{
    m_current = 0;
    // Rounds up to the next multiple of 8, so 5 becomes 8 and 8 stays. The 64-bit sum cannot wrap
    // for a large offset.
    uint64_t at = (uint64_t(offset) + 7) & ~uint64_t(7);
    for (; at < kSector; at += 8) {
        const uint8_t* r = sector + at;
        if (!IsDatedType(r[0])) continue;
        const int len = GetGBDRecordSize(r[0]);
        // The length is tested before the sum so that the checksum never reads past the sector. A
        // record that runs over into the next sector is therefore not recognised.
        if (len < 8 || at + uint64_t(len) > kSector || !CheckGBDRecordSum(r, unsigned(len))) continue;
        // Moves on by one step, not by the record's length, so that a chance match cannot hide a
        // real record lying within its span.
        offset = uint32_t(at + 8);
        // Every dated type is at least 32 bytes long: the fields below lie
        // inside the record.
        const bool plausible = (r[1] & 0x7F) < 90 && (r[2] & 0x7F) < 60 && U16(r + 3) < 60000 && r[5] <= 180 &&
                               (r[6] & 0x7F) < 60 && U16(r + 7) < 60000 && r[16] <= 23 && r[17] <= 59 &&
                               r[18] <= 59 && r[13] <= 99 && r[14] >= 1 && r[14] <= 12 && r[15] >= 1 && r[15] <= 31;
        // A record with a good sum but impossible fields still returns true with m_current at 0,
        // which lets GetSectorTime go on to the next candidate.
        if (plausible) m_current = MakeTime(r[13], r[14], r[15], r[16], r[17], r[18]);
        return true;
    }
    offset = kSector;
    return false;
}

// Returns the time of the first record in the sector dated after kFirstDatedTime, or 0 if there is
// none. The caller must supply 512 readable bytes. One such record is enough for the whole sector
// to be recovered.
uint64_t CGBDRecover::GetSectorTime(const uint8_t* sector)
{
    m_current = 0;
    m_previous = 0;
    // Most of a card is empty or holds other data: when no 8-byte step
    // starts with a record type at all, no record can be found. The OR of
    // the sector's words keeps every step's first byte in its low byte.
    static_assert(std::endian::native == std::endian::little);
    uint64_t any = 0;
    for (uint32_t i = 0; i < kSector; i += 8) {
        uint64_t w;
        std::memcpy(&w, sector + i, 8);
        any |= w;
    }
    // This test can only rule a sector out. First bytes 0x05 and 0x02 combine to 0x07 though
    // neither is a dated type, so a nonzero result still needs the full search.
    if ((any & 0x1F) == 0) return 0;
    uint32_t offset = 0;
    // Each candidate moves the offset on by at least 8: at most 64 rounds.
    while (FindRecord(sector, offset)) {
        if (m_current > kFirstDatedTime) return m_current;
        m_previous = m_current;
    }
    return 0;
}

const char* CGBDRecover::GetExtension(const uint8_t* data, uint32_t size)
{
    // GetSectorTime reads a full sector, so a shorter buffer is refused before it is called.
    if (!data || size < kSector) return nullptr;
    return GetSectorTime(data) ? "GBD" : nullptr;
}

// Decides whether a sector starts a new file and, if so, builds its path and lists its name. Times
// must come in ascending order because the subtraction is unsigned. Rebuild passes 0 as the first
// previous time, and a time accepted by the scan is over a day past that, so the first sector
// opens a file.
bool CGBDRecover::GetNewFileName(uint64_t previous, uint64_t time, AnsiString& path)
{
    if (time - previous < kDay) return false;
    const uint64_t days = time / kDay;
    const uint64_t second = time % kDay;
    // 416 is 13 * 32, the day slots of one year in MakeTime. For 10154 the year is 24, the month
    // 317 % 13 = 5 and the day 10154 % 32 = 10.
    const uint32_t year = uint32_t(std::min<uint64_t>(days / 416, 9999));
    const uint32_t month = uint32_t((days / 32) % 13);
    const uint32_t day = uint32_t(days % 32);
    if (!m_folder.IsEmpty()) {
        const char last = m_folder.str().back();
        if (last != '\\' && last != '/') m_folder += "\\";
    }
    SYSTEMTIME st {};
    // The name begins with the log's own date and time; the part after "Recuperado" is the local
    // time at which the file is being recovered.
    GetLocalTime(&st);
    const char* weekDay = kWeekDays[st.wDayOfWeek % 7];
    const char* monthName = kMonths[(st.wMonth >= 1 && st.wMonth <= 12) ? st.wMonth - 1 : 0];
    AnsiString name;
    name.sprintf("%02u%02u%02u%02u%02u%02u Recuperado %s %d %s %d - %02d-%02d-%02d.gbd", year, month, day,
                 unsigned(second / 3600), unsigned(second / 60 % 60), unsigned(second % 60), weekDay, int(st.wDay),
                 monthName, int(st.wYear), int(st.wHour), int(st.wMinute), int(st.wSecond));
    // The name is listed before the file exists. CreateExclusive corrects it if a suffix is
    // needed, and RecoverLogs drops it if the run fails.
    m_files.Add(name);
    path = m_folder + name;
    return true;
}

void CGBDRecover::RenameLastFile(const AnsiString& name)
{
    // The entry to replace is the one GetNewFileName has just added, so this must run before
    // another name is requested.
    const int n = m_files.GetCount();
    if (n == 0) return;
    m_files.Delete(n - 1);
    m_files.Add(name);
}

bool CGBDRecover::Run(FsAccess& access, CLog* log, const AnsiString& folder)
{
    m_files.Clear();
    // An empty folder keeps the one already set, at first the default from the constructor.
    if (!folder.IsEmpty()) m_folder = folder;
    return Recover(access, log);
}

// ---------------------------------------------------------------------------
// CGISRecover: the scan and the rebuild

bool CGISRecover::Recover(FsAccess& access, CLog* log)
{
    // Swapping with an empty vector also gives back the memory of an earlier run, which clear()
    // would keep.
    std::vector<Entry>().swap(m_table);
    m_unreadable = 0;
    m_failText = AnsiString();
    CDisk* disk = access.GetDisk();
    if (!disk || !log) return false;
    const uint64_t sectorSize = disk->GetSectorSize();
    const uint64_t count = disk->GetSectorCount();
    // Guards the byte total below against overflow, since offsets are kept in bytes.
    if (sectorSize == 0 || count > UINT64_MAX / sectorSize) return false;
    // Rounds down to whole 512-byte sectors, the unit of the scan whatever the device's own sector
    // size is.
    const uint64_t total = count * sectorSize / kSector * kSector;
    const int shift = ShiftFor(total / kSector);
    log->BeginStage("Buscando registros", Clamp32((total / kSector) >> shift));
    if (!ScanSectors(access, log, total, shift)) {
        log->EndStage();
        return false;
    }
    log->EndStage();
    const uint64_t found = m_table.size();
    log->AddMessage("Recuperados %d registros", Clamp32(found));
    if (m_unreadable) log->AddMessage("No se pudieron leer %llu sectores", (unsigned long long)m_unreadable);
    // Finding nothing counts as success and creates no file; RecoverLogs tells the user.
    if (found == 0) return true;
    // Equal times keep the card's order, so every run writes the same files.
    std::sort(m_table.begin(), m_table.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time < b.time : a.offset < b.offset;
    });
    return Rebuild(access, log, ShiftFor(found));
}

// Fills m_table with one entry per sector that has a time. False means that the search cannot go
// on or the user gave it up; unreadable sectors alone are counted and skipped.
bool CGISRecover::ScanSectors(FsAccess& access, CLog* log, uint64_t total, int shift)
{
    CDisk* disk = access.GetDisk();
    std::vector<uint8_t> buffer;
    std::vector<bool> unreadable(kChunkSectors);
    try {
        buffer.resize(size_t(kChunkSectors) * kSector);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t position = 0;
    while (position < total) {
        log->SetProgress(Clamp32((position / kSector) >> shift));
        // The last chunk may be shorter. As total is a multiple of 512, it still holds at least
        // one sector and the loop moves forward.
        const uint32_t chunk = uint32_t(std::min<uint64_t>(kChunkSectors, (total - position) / kSector));
        std::fill(unreadable.begin(), unreadable.end(), false);
        if (!ReadForScan(access, position, chunk * kSector, buffer.data())) {
            // One bad sector must not end the search: read the chunk again
            // sector by sector and skip the ones that fail. A card that is
            // gone fails them all, so that ends the search at once.
            if (disk->m_error == 1) return false;
            for (uint32_t i = 0; i < chunk; ++i) {
                if (ReadForScan(access, position + uint64_t(i) * kSector, kSector, buffer.data() + size_t(i) * kSector))
                    continue;
                if (disk->m_error == 1) return false;
                // Without this mark the loop below could take bytes left in the buffer from an
                // earlier chunk for records at this position.
                unreadable[i] = true;
                ++m_unreadable;
            }
        }
        for (uint32_t i = 0; i < chunk; ++i) {
            if (unreadable[i]) continue;
            const uint64_t time = GetSectorTime(buffer.data() + size_t(i) * kSector);
            if (time == 0) continue;
            try {
                m_table.push_back(Entry {time, position + uint64_t(i) * kSector});
            } catch (const std::bad_alloc&) {
                return false;
            }
            // The count is of sectors with a record, not of single records.
            log->SetStatus(" %u Encontrados", unsigned(std::min<uint64_t>(m_table.size(), UINT32_MAX)));
        }
        position += uint64_t(chunk) * kSector;
        // A cancel is noticed between chunks, after the current chunk's finds are in the table, so
        // the question below covers them too.
        if (!log->IsAborted()) continue;
        // Nothing found yet: there is nothing to offer, the cancel ends it.
        if (m_table.empty()) return false;
        const int answer = MessageBox(log->GetOwner(), "Desea recuperar los registros detectados?", "ATENCION!",
                                      MB_ICONQUESTION | MB_YESNOCANCEL);
        // Yes ends the scan but keeps what was found. The abort flag must be cleared, or Rebuild
        // would stop at its first entry. No leaves the flag set, so RecoverLogs reports a
        // cancelled search. Any other answer clears it and resumes scanning.
        if (answer == IDYES) {
            position = total;
            log->SetAbort(0);
        } else if (answer == IDNO) {
            return false;
        } else {
            log->SetAbort(0);
        }
    }
    return true;
}

// Creates the file for path and returns its descriptor, or -1 with m_failText set and logged. A
// changed name is passed on to the file list.
int CGISRecover::CreateExclusive(CLog* log, const AnsiString& path)
{
    // An existing file is never replaced: the name gets " (2)", " (3)"...
    // before its extension until one is free.
    const std::string& s = path.str();
    // Finds where the suffix goes: "a.gbd" becomes "a (2).gbd". A path without that exact
    // lower-case ending gets the suffix at its end.
    const size_t dot = s.size() >= 4 && s.compare(s.size() - 4, 4, ".gbd") == 0 ? s.size() - 4 : s.size();
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        AnsiString candidate = path;
        if (n > 1) {
            candidate = AnsiString(s.substr(0, dot));
            candidate.cat_sprintf(" (%d)%s", n, s.c_str() + dot);
        }
        // Checked for each candidate, as the suffix can push a path that fitted over the limit.
        if (candidate.Length() > kMaxRecoverPath) {
            m_failText.sprintf("La ruta del archivo supera los %d caracteres:\n%s", kMaxRecoverPath, candidate.c_str());
            log->AddMessage("%s", m_failText.c_str());
            return -1;
        }
        // O_EXCL makes the test for an existing file and the creation one step, so a file that
        // appears in between is not overwritten.
        const int fd = ::open(ToSystemPath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (n > 1) RenameLastFile(NameOf(candidate));
            return fd;
        }
        // Another name helps only when this one is taken; with a missing folder or a full disk it
        // would fail again.
        if (errno != EEXIST) break;
    }
    // Formatting and logging may change errno, so the cause of the failure is put back before
    // returning.
    const int saved = errno;
    m_failText.sprintf("No se pudo crear el archivo:\n%s", path.c_str());
    log->AddMessage("%s", m_failText.c_str());
    errno = saved;
    return -1;
}

// Copies the sorted sectors into files, with one file open at a time. It relies on the order made
// by Recover, as each sector is compared with the one before it.
bool CGISRecover::Rebuild(FsAccess& access, CLog* log, int shift)
{
    log->BeginStage("Reconstruyendo archivos", Clamp32(uint64_t(m_table.size()) >> shift));
    uint64_t previous = 0;
    int fd = -1;
    int32_t files = 0;
    uint8_t sector[kSector];
    // Common exit for failures: closes the open file, keeps errno across the close and ends the
    // stage. What was already written stays on disk.
    auto fail = [&]() {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        errno = saved;
        log->EndStage();
        return false;
    };
    for (size_t k = 0; k < m_table.size(); ++k) {
        log->SetProgress(Clamp32(uint64_t(k) >> shift));
        if (log->IsAborted()) return fail();
        const Entry& e = m_table[k];
        AnsiString path;
        if (GetNewFileName(previous, e.time, path)) {
            if (fd >= 0) ::close(fd);
            fd = CreateExclusive(log, path);
            if (fd < 0) return fail();
            ++files;
        }
        if (fd >= 0) {
            // Whole sectors are copied, including any bytes around the record that gave the time.
            if (!access.Read(e.offset, kSector, sector) || !WriteAll(fd, sector, kSector)) return fail();
        }
        // The gap is measured between neighbours, not from the file's start: sectors at 0, 20 and
        // 40 hours share one file though it spans more than a day.
        previous = e.time;
    }
    // An error in delayed writing may show up only at close, so the last result is checked. fd is
    // then set to -1 to keep fail from closing it twice.
    if (fd >= 0 && ::close(fd) != 0) {
        fd = -1;
        return fail();
    }
    log->EndStage();
    log->AddMessage("%d Archivos recuperados", files);
    return true;
}

// ---------------------------------------------------------------------------
// The wizard's driver

bool RecoverLogs(CLog* log, CDiskStruct* disk, uint32_t* /*errorCode*/, CStringList* files, const char* folder)
{
    if (!log) return false;
    log->AddMessage(nullptr);
    if (folder && !CreateFolderTree(folder)) {
        log->AddMessage("No se pudo crear la carpeta:");
        log->AddMessage("%s", folder);
        return false;
    }
    // Emptied before the disk is tried, so a failure to open it does not leave names from an
    // earlier run.
    if (files) files->Clear();
    if (!disk) return false;
    CAutoPtr<CRawDisk> dev(disk->NewRawDisk());
    if (!dev || !dev->Open(uint8_t(disk->number))) {
        log->AddMessage("%s", GetDiskOperationErrorText(dev.get(), log->IsAborted()).c_str());
        return false;
    }
    FsAccess access;
    if (!access.Open(dev.get(), false, true)) {
        dev->Close();
        log->AddMessage(nullptr);
        log->AddMessage("No hay memoria suficiente.");
        return false;
    }
    CGBDRecover recover;
    log->AddMessage(nullptr);
    log->AddMessage("%s", "Este proceso puede tardar varios minutos dependiendo de la capacidad de la tarjeta\n\r\n\r"
                          "Por favor espere o pulse \"Cancelar\" para abortar la operaci\363n.");
    // A null folder becomes an empty string, which makes Run keep the recoverer's own folder.
    const bool ok = recover.Run(access, log, folder ? AnsiString(folder) : AnsiString());
    access.Close(false);
    if (ok) log->AddMessage(nullptr);
    CStringList names;
    names.Assign(recover.GetFiles());
    // After a failure the last name belongs to the file being written or one that could not be
    // created. If the third file fails, the first two are reported.
    if (!ok && names.GetCount() > 0) names.Delete(names.GetCount() - 1);
    if (files) files->Assign(names);
    if (names.GetCount() > 0) {
        log->AddMessage("Se recuperaron %d archivos en:", names.GetCount());
        AnsiString where = recover.GetTargetFolder();
        // Without a folder the file names are relative, so the current directory is shown as the
        // place where they went.
        if (where.IsEmpty()) {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd)) where = FromSystemPath(cwd);
        }
        log->AddMessage("%s", where.c_str());
    } else if (ok) {
        log->AddMessage("No se encontraron registros.");
    }
    if (ok) {
        dev->Close();
        return true;
    }
    log->AddMessage(nullptr);
    // The order matters: a cancel comes first, then a file creation failure with its own text, and
    // the disk's error text is left for the rest. That text is taken from dev before it is closed.
    if (log->IsAborted()) log->AddMessage("Se cancel\363 la b\372squeda.");
    else if (!recover.GetFailText().IsEmpty()) log->AddMessage("%s", recover.GetFailText().c_str());
    else log->AddMessage("%s", GetDiskOperationErrorText(dev.get(), false).c_str());
    dev->Close();
    return false;
}
