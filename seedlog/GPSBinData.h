// One monitor log, or one area cut from logs: its point set, its
// configuration, state and identity tables, the identity that represents it,
// and the decoder state used while a log file is read. Stored as "GBD ".
//
// A log (".gbd") is a sequence of 512-byte blocks of checksummed records of
// 8 to 48 bytes that start at multiples of 8 and never cross a block; a ".txt"
// file is a point dump, one point per line.
#pragma once

#include <cstdint>

#include "gis/GBDPoint.h"
#include "gis/GISObject.h"
#include "platform/vcl/AnsiString.h"
#include "seedlog/GBDPoints.h"
#include "seedlog/MonTables.h"

class CMemoryStream;

constexpr int kGBDBlockSize = 512;

// Length of the record whose first byte is given (type in bits 0 to 4); 0
// when the bits name no record type.
int GetGBDRecordSize(uint8_t typeByte);
// True when the bytes sum to 0 modulo 256 (a count of 0 too).
bool CheckGBDRecordSum(const uint8_t* bytes, unsigned count);
// The date as a date-time value; false, date 0.0, for a date that does not
// exist.
bool CheckLogDate(double& date, int year, int month, int day);

// Decodes a coordinate of the log (degrees, minutes with the south/west bit,
// thousandths of an arc-second) into degrees; false when a part is out of
// range (the value is still computed).
bool DecodeLogCoordinate(const uint8_t* bytes, bool latitude, double& out);

// The last day whose every instant Day * 86400 + Seconds fits in 32 bits.
constexpr int32_t kLastLogDay = 49709;

enum LogTimeResult { LogTimeOk, LogTimeBadClock, LogTimeBadDate, LogTimeTooLate };
// Six bytes: year - 2000, month, day, hour, minute, second of the monitor's
// clock, turned into local seconds and day with gmt hours.
LogTimeResult LogLocalTime(const uint8_t* ymdhms, int32_t gmt, int32_t& seconds, int32_t& day);

class CGPSBinData : public CGISObject {
public:
    explicit CGPSBinData(CGISObject* parent = nullptr);
    CGPSBinData(const CGPSBinData&) = delete;
    CGPSBinData& operator=(const CGPSBinData&) = delete;
    ~CGPSBinData() override;

    void Reset();
    void Copy(const CGPSBinData& o);
    int64_t GetRecordCount() const;
    bool LoadFromFile(const AnsiString& file);
    // Decodes the whole log held in memory (the bytes of a ".gbd" file); a
    // last partial block is read as if padded with zeros. False when a
    // progress post asked to stop.
    bool DecodeLog(const uint8_t* data, uint64_t size);
    bool ScanBlock(const uint8_t* block);
    bool DecodeFixGroup(GBDPOINT& point, const uint8_t* block, int& p);
    void UpdateCurrentInfo();
    bool Write(CMemoryStream& s);
    bool Read(CMemoryStream& s);

    // Record decoders of the three generations; on success p is past the record.
    bool DecodeGen1(const uint8_t* block, int& p);
    bool DecodeGen2(const uint8_t* block, int& p);
    bool DecodeGen3(const uint8_t* block, int& p);

    bool DecodeGen1Config(const uint8_t* r, GBDCFG& out);
    bool DecodeGen2Config(const uint8_t* r, GBDCFG& out);
    bool DecodeGen2ConfigB(const uint8_t* r, GBDCFG& out);
    bool DecodeGen3Config(const uint8_t* r, GBDCFG& out);
    bool DecodeGen1Point(const uint8_t* r, GBDPOINT& out, bool& skip);
    bool DecodeGen2Point(const uint8_t* r, GBDPOINT& out, bool& skip, bool& prescriptionChanged);
    bool DecodeGen3Point(const uint8_t* r, GBDPOINT& out, bool& skip, bool& prescriptionChanged);
    bool ApplySeedDelay1(GBDPOINT* points, int n);
    bool ApplySeedDelay(GBDPOINT* points, int n);
    bool ApplyFert1Delay(GBDPOINT* points, int n);
    bool ApplyFert2Delay(GBDPOINT* points, int n);
    bool ApplyCoarseRing1(GBDPOINT* points, int n);
    bool ApplyCoarseRing(GBDPOINT* points, int n, bool prescriptionChanged);
    void FindCoarseRunStart(int& k, GBDPOINT* points, int n);

    // Clears the decoder's buffers, ring and mode flag (before a log is read).
    void ClearDecoderState();

    uint8_t Enabled;
    AnsiString FileName;
    CGBDPoints Points;
    CGBDCfgs Cfgs;
    CGBDMonStates States;
    CGBDMonInfos Infos;
    CKTMonInfo CurrentInfo;
    uint8_t InfoStale;

    // A delay buffer: 32 point indexes (slot 0 the newest, 0 = empty) and the
    // time of its last entry.
    struct DelayBuffer {
        int32_t Slot[32];
        uint32_t Time;
    };
    enum { FertNone = 0, Fert1 = 1, Fert2 = 2 };

    // Decoder state, used only while a log is read.
    bool HavePrevious = false;
    double PrevLat = 0.0, PrevLon = 0.0;
    uint8_t FineMode = 0;
    GBDPOINT PointBuf{};
    GBDCFG CfgBuf{};
    DelayBuffer SeedDelay{}, Fert1Delay{}, Fert2Delay{};
    int32_t Ring[64] = {};
    uint32_t RingTime = 0;
    int32_t RingCount = 0;

private:
    bool ApplyDelay(DelayBuffer& buf, GBDPOINT* points, int n, int which);
    bool RingStep(GBDPOINT* points, int n, bool firstGeneration, bool prescriptionChanged);
    bool DecodePointCommon(const uint8_t* r, GBDPOINT& out, bool& skip, int generation);
    bool DecodeConfigRecord(const uint8_t* r, int type);
    bool DecodePointRecord(const uint8_t* r, int type);
    bool DecodeStateRecord(const uint8_t* r, int type);
    bool DecodeInfoRecord(const uint8_t* r);
    bool LastPointTime(int32_t& seconds, int32_t& day) const;
};
