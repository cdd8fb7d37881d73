/*
 * Turns seeding monitor logs and GPS tracks into lists of logs and areas, and sorts the areas into
 * selections. A monitor log is loaded, projected and then cut by DecodeAreas, which measures jumps
 * in the units of the projected points; an import skips the cutting and stores its points twice,
 * as a log and as an area. Changes set AttributesDirty or GeometryDirty, and GetSelection rebuilds
 * the selections when it finds either. The selections borrow pointers from Areas, so they must be
 * emptied or rebuilt once areas are removed.
 */
#include "seedlog/GBDRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "foundation/LogFile.h"
#include "foundation/MemStream.h"
#include "formats/Garmin.h"
#include "formats/MonFile.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Cp1252.h"
#include "seedlog/RecordTag.h"

namespace {

// Not owned: whoever sets it must keep the log alive until another pointer, or null, has been
// stored.
std::atomic<CDbgLogFile*> g_debugLog{nullptr};

template <class... A>
void Trace(const char* format, A... args)
{
    // The pointer is loaded once, so the null test and the call use the same log even if another
    // thread swaps it in between.
    if (CDbgLogFile* log = g_debugLog.load()) log->Print(format, args...);
}
void Trace(const char* text)
{
    // Overload resolution prefers this function for a lone string, so a percent sign in the text
    // is printed as it stands and not read as a format.
    if (CDbgLogFile* log = g_debugLog.load()) log->Print("%s", text);
}

// Instants of the log, compared as 32-bit unsigned values.
uint32_t PointTime(const GBDPOINT& p) { return uint32_t(p.Day) * 86400u + p.Seconds; }
// The product needs the unsigned range: day 37987 alone gives 3282076800, above INT32_MAX. Days up
// to 49710 fit before the value wraps.
uint32_t CfgTime(const GBDCFG& c) { return uint32_t(CfgValue(c, GBDCFG_DAY)) * 86400u + uint32_t(CfgValue(c, GBDCFG_SECONDS)); }
template <class R>
uint32_t RecTime(const R& r) { return uint32_t(r.Day) * 86400u + uint32_t(r.Seconds); }

// 1 January 2004, 00:00:00.
constexpr uint32_t kFirstLogInstant = 37987u * 86400u;

// The implement width of a configuration (mm): rows x rows x row spacing,
// saturated.
uint32_t CfgWidth(const GBDCFG& c)
{
    // Each factor is a 32-bit field, so two of them fit in 64 bits; the third
    // can overflow and is multiplied with a check.
    const int64_t pair = int64_t(CfgValue(c, GBDCFG_ROWSPACING)) * CfgValue(c, 29);
    int64_t w = 0;
    // On overflow only the sign of the true product matters: equal signs mean a huge positive
    // width, which saturates, and different signs a negative one, which becomes 0. An ordinary
    // case such as 175 x 20 x 2 gives 7000.
    if (__builtin_mul_overflow(pair, int64_t(CfgValue(c, GBDCFG_ROWS2)), &w))
        return (pair < 0) == (CfgValue(c, GBDCFG_ROWS2) < 0) ? UINT32_MAX : 0;
    if (w <= 0) return 0;
    return w > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(w);
}

// A native path from a cp1252 name that may use '\' as separator.
std::string NativePath(const AnsiString& name)
{
    std::string s = Cp1252ToUtf8(name);
    // Replacing after the conversion cannot split a character, because in UTF-8 the byte of a
    // backslash never occurs inside a longer sequence.
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

} // namespace

void SetRecordDebugLog(CDbgLogFile* log) { g_debugLog.store(log); }

// One sample stands for the whole area: with 120 points it is the one at index 60. The results 1
// to 3 equal GBDSEL_FINE, GBDSEL_COARSE and GBDSEL_OTHER, and UpdateSelections uses them directly
// as indexes.
int AreaGrain(const CGPSBinData& area)
{
    const uint32_t n = area.Points.GetPointCount();
    if (n == 0) return 0;
    const GBDPOINT& p = *area.Points.GetAt(n / 2);
    if (p.Kind == 1 && (p.PointType == 1 || p.PointType == 6 || p.PointType == 7)) return 1;
    if (p.Kind == 1 && (p.PointType == 2 || p.PointType == 5)) return 2;
    // Points of Kind 2, which both imports store, end here whatever their PointType.
    return 3;
}

// The limit applies to the growth caused by this one point, not to the size of the box, so a box
// can become very large in small steps. With maxX 500 and limit 100, x = 560 passes and x = 620
// fails. The box is widened even when the answer is false.
bool GrowBoxWithin(double x, double y, double& minX, double& minY, double& maxX, double& maxY, double limit)
{
    double gx = 0.0, gy = 0.0;
    if (x < minX) {
        gx = minX - x;
        minX = x;
    } else if (x > maxX) {
        gx = x - maxX;
        maxX = x;
    }
    if (y < minY) {
        gy = minY - y;
        minY = y;
    } else if (y > maxY) {
        gy = y - maxY;
        maxY = y;
    }
    return gx < limit && gy < limit;
}

CGBDRecord::CGBDRecord(CGISObject* parent)
    : CGISObject(nullptr, GISOBJ_NONE), Logs(this), Areas(this)
{
    Settings.SetDefaults();
    AttributesDirty = 1;
    Parent = parent;
    Reset();
}

CGBDRecord::~CGBDRecord()
{
    // The selections let go of their borrowed pointers before the areas are removed.
    for (auto& s : Sel) s.Reset();
    Areas.RemoveAll();
    Logs.RemoveAll();
}

void CGBDRecord::Reset()
{
    Logs.RemoveAll();
    Areas.RemoveAll();
    // Reset also clears Enabled, so the next UpdateSelections finds no earlier choice and picks a
    // grain by point totals.
    for (auto& s : Sel) s.Reset();
    GeometryDirty = 1;
    AttributesDirty = 1;
}

void CGBDRecord::Copy(const CGBDRecord& other)
{
    // Without this test, copying a record onto itself would empty it, since Reset runs before
    // anything is read from the source.
    if (&other == this) return;
    Reset();
    Settings.Copy(other.Settings);
    Logs.Copy(other.Logs);
    Areas.Copy(other.Areas);
    // Must precede UpdateSelections, which saves these three flags before resetting the selections
    // and puts them back if there are areas.
    for (int i = GBDSEL_FINE; i <= GBDSEL_OTHER; ++i) Sel[i].Enabled = other.Sel[i].Enabled;
    UpdateSelections();
}

void CGBDRecord::RemoveLog(CGPSBinData* log)
{
    // Counting down with the test before the decrement lets the unsigned index reach 0 without
    // wrapping. A log that is not in the list changes nothing.
    for (uint32_t i = Logs.GetCount(); i-- > 0;)
        if (Logs[i] == log) {
            Logs.RemoveAt(i);
            return;
        }
}

// Makes the next Refresh recompute totals and extents of selections 0 to 3. Which areas belong to
// them stays as it is; that is rebuilt through AttributesDirty or GeometryDirty.
void CGBDRecord::MarkSelectionsDirty()
{
    for (int i = GBDSEL_ALL; i <= GBDSEL_OTHER; ++i) Sel[i].Dirty = 1;
}

void CGBDRecord::GeometryChanged(CGISObject*) { MarkSelectionsDirty(); }

bool CGBDRecord::SetProjection(const CProjection* target)
{
    if (!target) return false;
    // All or nothing: every point of every log and area is tried into a
    // scratch block first; nothing changes unless all of them convert.
    std::vector<double> pairs;
    for (CGPSBinDataArray* list : {&Logs, &Areas})
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            const CGBDPoints& pts = (*list)[i]->Points;
            const uint32_t n = pts.GetPointCount();
            if (n == 0) continue;
            CCS2CS trial;
            // Each set of points is tried from its own source system, because logs and areas need
            // not share one.
            trial.SetSource(pts.CS2CS.GetSource());
            trial.SetTarget(target);
            // Points already in the target system need no trial.
            if (trial.GetSource()->IsEqual(trial.GetTarget())) continue;
            // Working in pieces keeps the scratch block at 8192 doubles at most: 10000 points go
            // through as 4096, 4096 and 1808.
            for (uint32_t at = 0; at < n; at += 4096) {
                const uint32_t m = std::min<uint32_t>(4096, n - at);
                pairs.resize(size_t(m) * 2);
                for (uint32_t k = 0; k < m; ++k) {
                    pairs[2 * size_t(k)] = pts.GetAt(at + k)->X;
                    pairs[2 * size_t(k) + 1] = pts.GetAt(at + k)->Y;
                }
                if (!trial.Transform(pairs.data(), int(m))) return false;
            }
        }
    Settings.CS2CS.SetTarget(target);
    bool ok = true;
    // A failure here does not stop the loop; the remaining sets are still converted and the answer
    // becomes false.
    for (CGPSBinDataArray* list : {&Logs, &Areas})
        for (uint32_t i = 0; i < list->GetCount(); ++i)
            if (!(*list)[i]->Points.SetProjection(target)) ok = false;
    // The source follows the target only after the points have been converted, leaving both ends
    // of the settings on the same system.
    Settings.CS2CS.SetSource(target);
    return ok;
}

// ---------------------------------------------------------------------------
// Reading logs

bool CGBDRecord::ReadGBDFile(const AnsiString& file)
{
    // Being static, the counter is shared by all records in the program, not just by calls on this
    // one.
    static int32_t busy = 0;
    CAutoDec guard(busy);
    if (guard.Busy()) return false;
    if (file.Length() < 5) return false;

    // Declared outside the try block so that the handler can remove a log that was already added.
    CGPSBinData* log = nullptr;
    try {
        struct stat st {};
        const std::string path = NativePath(file);
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kGBDBlockSize) {
            AnsiString text;
            text.sprintf("No se pudo encontrar:\r\n%s", file.c_str());
            ShowMonMessage(text);
            return false;
        }
        // Integer division leaves a trailing partial block out of the count shown as progress.
        const int64_t blocks = int64_t(st.st_size) / kGBDBlockSize;
        Trace("CGBDRecord::ReadGBDFile() - %u Bloques", unsigned(std::min<int64_t>(blocks, UINT32_MAX)));
        PostProgress(GISPRG_BEGIN, file, this);
        PostProgress(GISPRG_TEXT, AnsiString("Abriendo el fichero..."), this);
        PostProgress(GISPRG_TOTAL, blocks, this);

        log = Logs.AddNew();
        if (!log) {
            PostProgress(GISPRG_END, 0, this);
            return false;
        }
        log->Reset();
        log->FileName = file;
        log->Points.SetSettings(Settings);
        // The geographic source is set after the general settings and before loading, so it is in
        // place when the points arrive.
        log->Points.CS2CS.GetSource()->SetType(PRJ_GEOGRAPHIC);

        Trace("CGBDRecord::ReadGBDFile() - Leyendo puntos...");
        bool goOn = log->LoadFromFile(file);
        if (goOn) {
            PostProgress(GISPRG_TEXT, AnsiString("Procesando datos..."), this);
            PostProgress(GISPRG_TOTAL, 4, this);
            PostProgress(GISPRG_STEP, 1, this);
            log->Points.SetProjection(nullptr);
            Settings.CS2CS.SetSource(Settings.CS2CS.GetTarget());
            // A false answer from the progress call abandons the reading just as a failed load
            // does: the log is removed below.
            goOn = PostProgress(GISPRG_STEP, 1, this);
        }
        if (!goOn) {
            PostProgress(GISPRG_END, 0, this);
            RemoveLog(log);
            return false;
        }
        // LastDelimiter counts from 1 and gives 0 when there is no separator. For "C:\logs\a.gbd"
        // it gives 8, and the path becomes "C:\logs\" with its separator kept.
        const int at = file.LastDelimiter("\\/");
        Settings.SetWayPointPath(at ? file.SubString(1, at) : AnsiString());
        PostProgress(GISPRG_STEP, 1, this);
        Trace("CGBDRecord::ReadGBDFile() - DecodeAreas()...");
        // A false result here does not remove the log: one with too few points to be cut still
        // stays in Logs.
        const bool ok = DecodeAreas(log);
        PostProgress(GISPRG_END, 0, this);
        return ok;
    } catch (...) {
        // A log cut short by an error is not kept: it would count as read.
        Trace("CGBDRecord::ReadGBDFile() - Exeption()");
        PostProgress(GISPRG_END, 0, this);
        if (log) RemoveLog(log);
        return false;
    }
}

bool CGBDRecord::ReadGBDFiles(TStrings* names)
{
    // This counter is distinct from the one in ReadGBDFile, so holding it does not make the calls
    // below return at once.
    static int32_t busy = 0;
    CAutoDec guard(busy);
    if (guard.Busy()) return false;
    // The logs start afresh, so the answer tells whether at least one of these names was read. A
    // file that fails does not stop the others.
    Logs.RemoveAll();
    if (names)
        for (int i = 0; i < names->Count(); ++i) ReadGBDFile(names->Get(i));
    AttributesDirty = 1;
    return Logs.GetCount() > 0;
}

// Cuts the log with three nested loops that share the point index i, which only moves forward. The
// outer loop takes runs of info records, the middle one runs of equal configuration within them,
// and the inner one splits the points of such a segment wherever the position jumps.
bool CGBDRecord::DecodeAreas(CGPSBinData* log)
{
    if (!log) return false;
    CGBDPoints& pts = log->Points;
    const uint32_t n = pts.GetPointCount();
    // Also guarantees that the first, smallest and largest points used below exist.
    if (n < 100) return false;
    const GBDPOINT* P = pts.GetPoints();
    // Areas may already hold those of other logs, so success is judged by growth from this count.
    const uint32_t before = Areas.GetCount();

    // Start: the first instant on or after 1 January 2004.
    uint32_t i = 0;
    uint32_t startTime = PointTime(*pts.GetMinPoint());
    if (startTime < kFirstLogInstant) {
        uint32_t k = 0;
        while (k < n && PointTime(P[k]) < kFirstLogInstant) ++k;
        // No point reaches the first accepted instant, so there is nothing to cut.
        if (k == n) return false;
        i = k;
        startTime = PointTime(P[k]);
    }
    const uint32_t endTime = PointTime(*pts.GetMaxPoint());
    while (i < n && PointTime(P[i]) < startTime) ++i;

    // Records logged after the first point are also in force before it.
    const uint32_t t0 = PointTime(P[0]);
    // Puts a copy of the table's first record, dated at the first point, in front when that record
    // is later than the point. The copy is made before Insert changes the table it comes from.
    auto lead = [&](auto& table) {
        if (table.GetCount() > 0 && RecTime(*table[0]) > t0) {
            auto copy = *table[0];
            copy.Seconds = int32_t(P[0].Seconds);
            copy.Day = P[0].Day;
            table.Insert(0, &copy);
        }
    };
    lead(log->Infos);
    lead(log->States);
    if (log->Cfgs.GetCount() > 0 && CfgTime(*log->Cfgs[0]) > t0) {
        GBDCFG copy = *log->Cfgs[0];
        SetCfgValue(copy, GBDCFG_SECONDS, int32_t(P[0].Seconds));
        SetCfgValue(copy, GBDCFG_DAY, P[0].Day);
        log->Cfgs.Insert(0, &copy);
    }
    log->InfoStale = 1;

    // The counts are taken after the insertions above; earlier values would miss the added
    // records.
    const int nI = log->Infos.GetCount(), nK = log->States.GetCount(), nV = log->Cfgs.GetCount();
    int S = 0, K = 0, V = 0;
    // Current runs: [first, end) of each table.
    int infoFirst = 0, infoEnd = 0, stateFirst = 0, stateEnd = 0, cfgFirst = 0, cfgEnd = 0;
    // Kept across passes, so the last mode read stays in force. A log without configurations keeps
    // 0, which gives PointType 2 below.
    uint8_t mode = 0;
    // Every pass of each loop moves i or a table index on; the cap is a guard.
    int64_t guard = 4 * (int64_t(n) + nI + nK + nV) + 16;

    while (i < n && PointTime(P[i]) <= endTime && guard-- > 0) {
        uint32_t idStart = startTime, idEnd = endTime;
        if (S < nI) {
            idStart = RecTime(*log->Infos[S]);
            const int32_t packed = log->Infos[S]->PackedDate;
            // Neighbouring records with the same PackedDate form one run: dates 7, 7, 8 give the
            // runs [0, 2) and [2, 3). The first run then ends when record 2 begins, and the last
            // one at endTime.
            infoFirst = S;
            do ++S;
            while (S < nI && log->Infos[S]->PackedDate == packed);
            infoEnd = S;
            if (S < nI) idEnd = RecTime(*log->Infos[S]);
        }
        while (i < n && PointTime(P[i]) <= idEnd && guard-- > 0) {
            // Without any configuration in the log, the segment spans the whole info run and has
            // width 1000.
            uint32_t segStart = idStart, segEnd = idEnd, width = 1000;
            if (V < nV) {
                const GBDCFG& c = *log->Cfgs[V];
                segStart = CfgTime(c);
                width = CfgWidth(c);
                mode = c.FineMode;
                const int32_t lot = CfgValue(c, GBDCFG_LOT);
                cfgFirst = V;
                // Joins records that repeat the same width, mode and lot, so only a real change
                // ends the segment. With lots 3, 3, 4 and all else equal, the segment ends at the
                // time of the third record.
                while (V < nV) {
                    const GBDCFG& d = *log->Cfgs[V];
                    if (!(CfgTime(d) < idEnd && CfgWidth(d) == width && d.FineMode == mode &&
                          CfgValue(d, GBDCFG_LOT) == lot))
                        break;
                    ++V;
                }
                cfgEnd = V;
                if (V < nV) segEnd = CfgTime(*log->Cfgs[V]);
            }
            if (K < nK) {
                // State records up to the end of the segment are taken as one run, which every
                // area cut from the segment receives.
                stateFirst = K;
                while (K < nK && RecTime(*log->States[K]) < segEnd) ++K;
                stateEnd = K;
            }
            while (i < n && PointTime(P[i]) < segStart) ++i;
            while (i < n && PointTime(P[i]) <= segEnd && guard-- > 0) {
                // The area is added before its length is known and is taken out again below if it
                // stays too short.
                CGPSBinData* area = Areas.AddNew();
                if (!area) return Areas.GetCount() > before;
                area->FileName = log->FileName;
                area->Points.SetSettings(pts);
                area->Points.ImplementWidth = width;
                for (int c = cfgFirst; c < cfgEnd; ++c) area->Cfgs.Add(log->Cfgs[c]);
                for (int c = infoFirst; c < infoEnd; ++c) area->Infos.Add(log->Infos[c]);
                area->InfoStale = 1;
                for (int c = stateFirst; c < stateEnd; ++c) area->States.Add(log->States[c]);

                // The box starts as the first point itself, so that point cannot fail the growth
                // test.
                double minX = P[i].X, maxX = P[i].X, minY = P[i].Y, maxY = P[i].Y;
                uint32_t taken = 0;
                while (i < n && PointTime(P[i]) < segEnd) {
                    // A jump of 100 units or more beyond the box on either axis closes the area.
                    // The index is not advanced, so the same point opens the next one: with maxX
                    // 1000, a point at 1150 begins a new area.
                    if (!GrowBoxWithin(P[i].X, P[i].Y, minX, minY, maxX, maxY, 100.0)) break;
                    GBDPOINT* q = area->Points.Add(&P[i]);
                    if (!q) break;
                    // Points of Kind 1 without seed get their type from the configured mode;
                    // others keep the recorded one. AreaGrain later reads this type to tell fine
                    // from coarse.
                    if (q->Kind == 1 && q->Seed == 0) q->PointType = mode == 1 ? 1 : 2;
                    ++taken;
                    ++i;
                }
                // Nothing is taken when the point lies exactly at segEnd or could not be added.
                // Stepping over it keeps the loop moving.
                if (taken == 0) ++i;
                // An area of 119 points is dropped, one of 120 is kept. The last index is the area
                // added in this pass.
                if (area->Points.GetPointCount() < 120) Areas.RemoveAt(Areas.GetCount() - 1);
            }
        }
    }
    AttributesDirty = 1;
    NotifyAttributesChanged(this);
    return Areas.GetCount() > before;
}

// ---------------------------------------------------------------------------
// Imports

int CGBDRecord::ImportGarminFile(const AnsiString& file)
{
    CGarmin reader;
    if (!reader.LoadFile(file, false)) return 0;
    // A separate copy, so the longer time limit and the geographic source do not leak into the
    // record's own settings.
    CGPSBinDataCfg import(Settings);
    import.MaxTrkP2PTime = 86400;
    import.CS2CS.GetSource()->SetType(PRJ_GEOGRAPHIC);
    int total = 0;
    for (uint32_t t = 0; t < reader.GetCount(); ++t) {
        const DTrack* track = reader[t];
        if (!track) continue;
        CGPSBinData* log = Logs.AddNew();
        CGPSBinData* area = Areas.AddNew();
        if (!log || !area) {
            // Undoes whichever half was added, so that no log is left without its area or the
            // reverse.
            if (log) Logs.RemoveAt(Logs.GetCount() - 1);
            if (area) Areas.RemoveAt(Areas.GetCount() - 1);
            break;
        }
        for (CGPSBinData* d : {log, area}) {
            d->Reset();
            d->FileName = file;
            d->Points.SetSettings(import);
            d->Points.ImplementWidth = 1000;
        }
        area->Enabled = 1;
        const TRACKPOINT* tp = track->GetPoints();
        for (uint32_t k = 0; k < track->GetCount(); ++k) {
            GBDPOINT p{};
            // Kind 2 keeps AreaGrain from treating the track as sown points, so the area is
            // grouped under GBDSEL_OTHER.
            p.Kind = 2;
            p.X = tp[k].x;
            p.Y = tp[k].y;
            p.Altitude = float(tp[k].Altitude);
            p.Speed = float(tp[k].Speed);
            p.Seconds = tp[k].Seconds;
            p.Day = tp[k].Day;
            log->Points.Add(&p);
            area->Points.Add(&p);
        }
        if (log->Points.GetPointCount() > 0) {
            total += int(log->Points.GetPointCount());
            for (CGPSBinData* d : {log, area}) {
                // Projection comes first because the tracks and waypoints are built from the
                // converted positions.
                d->Points.SetProjection(nullptr);
                d->Points.BuildTracks(nullptr, nullptr);
                d->Points.BuildWayPoints(nullptr, nullptr);
            }
        } else {
            Logs.RemoveAt(Logs.GetCount() - 1);
            Areas.RemoveAt(Areas.GetCount() - 1);
        }
    }
    AttributesDirty = GeometryDirty = 1;
    MarkSelectionsDirty();
    return total;
}

int CGBDRecord::ImportGBDFile(const AnsiString& file)
{
    CGPSBinDataCfg import(Settings);
    import.MaxTrkP2PTime = 16;
    import.CS2CS.GetSource()->SetType(PRJ_GEOGRAPHIC);
    // Loading into a temporary object leaves the record untouched when the file cannot be read.
    CGPSBinData temp(nullptr);
    temp.Points.SetSettings(import);
    if (!temp.LoadFromFile(file)) return 0;
    CGPSBinData* log = Logs.AddNew();
    CGPSBinData* area = Areas.AddNew();
    if (!log || !area) {
        if (log) Logs.RemoveAt(Logs.GetCount() - 1);
        if (area) Areas.RemoveAt(Areas.GetCount() - 1);
        return 0;
    }
    const uint32_t n = temp.Points.GetPointCount();
    for (CGPSBinData* d : {log, area}) {
        d->Reset();
        d->FileName = file;
        d->Points.SetSettings(import);
        d->Points.ImplementWidth = 1000;
        d->Points.SetCapacity(n);
        for (uint32_t k = 0; k < n; ++k) {
            GBDPOINT* q = d->Points.Add(temp.Points.GetAt(k));
            // The recorded kind is overridden, so even a sowing log imported this way counts as a
            // perimeter and not as fine or coarse grain.
            if (q) q->Kind = 2;
        }
        d->Enabled = 1;
    }
    if (n > 0) {
        for (CGPSBinData* d : {log, area}) {
            d->Points.SetProjection(nullptr);
            d->Points.BuildTracks(nullptr, nullptr);
            d->Points.BuildWayPoints(nullptr, nullptr);
        }
    } else {
        // An empty file leaves neither a log nor an area behind, and the answer is 0.
        Logs.RemoveAt(Logs.GetCount() - 1);
        Areas.RemoveAt(Areas.GetCount() - 1);
    }
    AttributesDirty = GeometryDirty = 1;
    MarkSelectionsDirty();
    return int(n);
}

bool CGBDRecord::ImportGarminFiles(TStrings* names)
{
    if (names)
        for (int i = 0; i < names->Count(); ++i) ImportGarminFile(names->Get(i));
    return Logs.GetCount() > 0;
}

bool CGBDRecord::ImportGBDFiles(TStrings* names)
{
    if (names)
        for (int i = 0; i < names->Count(); ++i) ImportGBDFile(names->Get(i));
    return Logs.GetCount() > 0;
}

// ---------------------------------------------------------------------------
// Selections and filters

bool CGBDRecord::UpdateSelections()
{
    AttributesDirty = 0;
    GeometryDirty = 0;
    // Saved before the resets below clear them. Slot 0 is a filler that lets the grain serve as
    // index.
    uint8_t remembered[4] = {0, Sel[1].Enabled, Sel[2].Enabled, Sel[3].Enabled};
    for (auto& s : Sel) s.Reset();
    for (uint32_t a = 0; a < Areas.GetCount(); ++a) {
        CGPSBinData* area = Areas[a];
        const int grain = AreaGrain(*area);
        if (area->Enabled) {
            Sel[GBDSEL_ALL].AddArea(area);
            // An area without points has grain 0 and joins only the selection of all enabled
            // areas.
            if (grain) Sel[grain].AddArea(area);
        }
        // These three groups take disabled areas too. Their indexes do not follow the grain order:
        // grain 1 goes to 5 and grain 2 to 4.
        if (grain == 1) Sel[GBDSEL_ALL_FINE].AddArea(area);
        else if (grain == 2) Sel[GBDSEL_ALL_COARSE].AddArea(area);
        else if (grain == 3) Sel[GBDSEL_ALL_OTHER].AddArea(area);
    }
    if (Areas.GetCount() > 0)
        for (int i = 1; i <= 3; ++i) Sel[i].Enabled = remembered[i];
    uint8_t answer = Sel[3].Enabled;
    if (!Sel[1].Enabled && !Sel[2].Enabled && !Sel[3].Enabled) {
        const int64_t t1 = SelTotal(1), t2 = SelTotal(2), t3 = SelTotal(3);
        // With no grain chosen, the one with most points is switched on. Coarse wins ties: 400
        // fine against 400 coarse gives coarse. A winner with 0 points stays off.
        if (t2 >= t1 && t2 >= t3) answer = Sel[2].Enabled = t2 > 0;
        else if (t1 > t2 && t1 > t3) answer = Sel[1].Enabled = t1 > 0;
        else answer = Sel[3].Enabled = t3 > 0;
    }
    return answer != 0;
}

int64_t CGBDRecord::SelTotal(int i)
{
    // The count is valid only after Refresh, which recomputes it if the selection is dirty.
    Sel[i].Refresh();
    return Sel[i].PointCount;
}

// Never answers null. Coarse goes before fine when both are enabled, and if neither is, the
// selection of all enabled areas serves.
CGBDRecordSel* CGBDRecord::GetSelection()
{
    if (GeometryDirty || AttributesDirty) UpdateSelections();
    if (Sel[GBDSEL_COARSE].Enabled) return &Sel[GBDSEL_COARSE];
    if (Sel[GBDSEL_FINE].Enabled) return &Sel[GBDSEL_FINE];
    return &Sel[GBDSEL_ALL];
}

bool CGBDRecord::ApplyFilters(const GBDPOINT* lower, const GBDPOINT* upper, const AnsiString& file)
{
    Areas.BuildTracks(lower, upper);
    Areas.BuildWayPoints(lower, upper);
    if (file.Length() > 0) {
        Areas.ExportTracks(file);
        Areas.ExportWayPoints(file);
    }
    // Rebuilding the tracks changes the totals, so they must be marked before SelTotal reads them.
    MarkSelectionsDirty();
    if (AttributesDirty) UpdateSelections();
    const int64_t t1 = SelTotal(1), t2 = SelTotal(2), t3 = SelTotal(3);
    if (t2 >= t1 && t2 >= t3) Sel[2].Enabled = 1;
    else if (t1 > t2 && t1 > t3) Sel[1].Enabled = 1;
    else if (t3 > t2 && t3 > t1) Sel[3].Enabled = 1;
    return true;
}

// ---------------------------------------------------------------------------
// "DGR " record

bool CGBDRecord::Write(CMemoryStream& s)
{
    s.WriteStr("DGR ");
    Settings.Write(s);
    Logs.Write(s);
    Areas.Write(s);
    return true;
}

bool CGBDRecord::Read(CMemoryStream& s)
{
    Reset();
    if (!MatchRecordTag(s, "DGR ", 4)) return false;
    // Moves five bytes on, one more than the four characters compared.
    s.ReadPos += 5;
    // The three results are held separately so that a failure in one part does not skip reading
    // the next.
    const bool a = Settings.Read(s);
    const bool b = Logs.Read(s);
    const bool c = Areas.Read(s);
    for (uint32_t i = 0; i < Areas.GetCount(); ++i) {
        CGPSBinData* area = Areas[i];
        if (!area->Enabled) {
            // Loading switches every area on, whatever state was stored.
            area->Enabled = 1;
            area->NotifyAttributesChanged(area);
        }
    }
    for (auto& sel : Sel) sel.Reset();
    AttributesDirty = 1;
    return a && b && c;
}

int64_t CGBDRecord::GetRecordCount() const { return Logs.GetRecordCount() + Areas.GetRecordCount() + 1; }
