/*
 * Turns the update settings into numbered text lines and back, for storage in a settings file.
 * Both directions use the same index order, and each number is checked before it is stored, so a
 * refused line leaves the earlier value in place. One shared object, built on first use, holds the
 * values.
 */
#include "update/UpdateSettings.h"

#include "foundation/Strings.h"

AnsiString CUpdateSettings::GetValue(unsigned index) const
{
    AnsiString s;
    switch (index) {
    case 0: return Host;
    case 1: return FormatStr(s, "%d", int(Port));
    case 2: return FormatStr(s, "%u", unsigned(ConnectTimeoutMs));
    case 3: return FormatStr(s, "%u", unsigned(IoTimeoutMs));
    case 4: return FormatStr(s, "%u", unsigned(DownloadCap));
    case 5: return TrustFile;
    case 6: return Publisher;
    case 7: return FormatStr(s, "%u", unsigned(VerifyTimeoutMs));
    default: return AnsiString();
    }
}

bool CUpdateSettings::SetValue(const AnsiString& text, unsigned index)
{
    unsigned v = 0;
    switch (index) {
    case 0:
        if (text.IsEmpty()) return false;
        Host = text;
        return true;
    case 1:
        if (!ParseUInt(text.c_str(), &v) || v == 0 || v > 65535) return false;
        Port = int32_t(v);
        return true;
    case 2:
    case 3:
    case 7:
        // Zero is accepted here, unlike for the port and the cap: for the connect and transfer
        // waits it means no limit.
        if (!ParseUInt(text.c_str(), &v)) return false;
        (index == 2 ? ConnectTimeoutMs : index == 3 ? IoTimeoutMs : VerifyTimeoutMs) = v;
        return true;
    case 4:
        // The upper bound keeps the cap within a signed 32-bit size.
        if (!ParseUInt(text.c_str(), &v) || v == 0 || v > 0x7FFFFFFFu) return false;
        DownloadCap = v;
        return true;
    case 5:
        TrustFile = text;
        return true;
    case 6:
        Publisher = text;
        return true;
    default:
        return false;
    }
}

CUpdateSettings& UpdateSettings()
{
    static CUpdateSettings settings;
    return settings;
}
