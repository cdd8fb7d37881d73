// The GPS processing settings: density delays, GPS quality and speed limits,
// time zone, track cutting and compression limits, default folders and the
// source and target coordinate systems of every loaded point. A configuration
// object of the settings file and the "GBDC" record of project files.
#pragma once

#include <cstdint>

#include "foundation/Config.h"
#include "gis/Projection.h"
#include "platform/vcl/AnsiString.h"

class CMemoryStream;

class CGPSBinDataCfg : public IObjCfg {
public:
    CGPSBinDataCfg();
    CGPSBinDataCfg(const CGPSBinDataCfg& o);
    CGPSBinDataCfg& operator=(const CGPSBinDataCfg&) = delete;
    ~CGPSBinDataCfg() override = default;

    // Default values; the folders and the section name are not touched.
    void SetDefaults();
    // Every setting but the folders and the section name.
    void Copy(const CGPSBinDataCfg& o);

    int GetCount() const override { return 6; }
    AnsiString GetValue(unsigned index) const override;
    bool SetValue(const AnsiString& text, unsigned index) override;

    // The "GBDC" record. Write answers true; Read fails only on the tag (the
    // read position then stays where it was).
    bool Write(CMemoryStream& s) const;
    bool Read(CMemoryStream& s);

    void SetWayPointPath(const AnsiString& path) { WayPointPath = path; }

    int32_t GFSeedDelay;     // s, fine-grain density delay
    int32_t SeedDelay2;      // s, kept beside the first
    float MaxDOP;
    float MinSpeed;          // km/h
    int32_t GMTime;          // hours added to the monitor's clock
    CCS2CS CS2CS;            // source: the points' system; target: the map's
    int32_t MaxTrkP2PTime;   // s without data before a new track starts
    uint8_t ComprimirTrack;  // track compression on
    double MaxDeltaV;        // km/h
    double MaxDeltaH;        // m
    double MaxDeltaDir;      // m
    AnsiString GBDPath;
    AnsiString TrkPath;
    AnsiString WayPointPath;
};

// Parses the numbers line of the settings: exactly ten comma-separated values
// (two ints, two floats, three ints, three doubles) in the C locale. Integers
// saturate at the int32 limits. False when a value is missing or malformed.
struct GpsCfgNumbers {
    int32_t i[5];   // GFSeedDelay, SeedDelay2, GMTime, MaxTrkP2PTime, ComprimirTrack
    float f[2];     // MaxDOP, MinSpeed
    double d[3];    // MaxDeltaV, MaxDeltaH, MaxDeltaDir
};
bool ParseGpsCfgNumbers(const char* text, GpsCfgNumbers& out);
