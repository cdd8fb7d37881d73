// The settings of the update client: where the maker's update server is,
// how long the client waits for it, how much it accepts, and whom a
// downloaded installer must be signed by.
#pragma once

#include <cstdint>

#include "foundation/Config.h"
#include "platform/vcl/AnsiString.h"

class CUpdateSettings : public IObjCfg {
public:
    CUpdateSettings() = default;
    CUpdateSettings(const CUpdateSettings&) = default;
    CUpdateSettings& operator=(const CUpdateSettings&) = default;

    // The update server; the port is 80 unless set.
    AnsiString Host = "update.tellurion.invalid";
    int32_t Port = 80;
    // Milliseconds; 0 waits without limit.
    uint32_t ConnectTimeoutMs = 15000;
    uint32_t IoTimeoutMs = 30000;
    // The largest installer accepted (bytes).
    uint32_t DownloadCap = 512u * 1024 * 1024;
    // The certificate file (PEM) of the authorities trusted for installer
    // signatures, and the publisher's name (the signer certificate's common
    // name) installers must carry.
    AnsiString TrustFile;
    AnsiString Publisher = "Tellurion";
    // The signature checker's time-out (ms).
    uint32_t VerifyTimeoutMs = 60000;

    // Value lines: host, port, connect time-out, transfer time-out, download
    // cap, trust file, publisher, verify time-out.
    int GetCount() const override { return 8; }
    AnsiString GetValue(unsigned index) const override;
    bool SetValue(const AnsiString& text, unsigned index) override;
};

// The program's update settings (registered with the settings file by the
// application). Read by the update client when it connects.
CUpdateSettings& UpdateSettings();
