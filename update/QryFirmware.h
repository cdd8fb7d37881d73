// The release-database client of the maker's update server: form posts to
// the server's release script, replies read into release lists, file sizes
// asked by HEAD, downloads and uploads.
#pragma once

#include "update/FirmwareDB.h"
#include "update/HTTPQRY.h"

// The HTTP client bound to the update server of the settings.
class CWWWCorvanta : public CHTTPQRY {
public:
    CWWWCorvanta();
};

class CQRYFirmWare : public CWWWCorvanta {
public:
    static constexpr const char* kScript = "/clientes/firmware/fwProcBIN.php";
    static constexpr const char* kDownloads = "/clientes/descargas/";
    static constexpr const char* kUploadScript = "/clientes/Upload2DescargasBIN.php";
    static constexpr const char* kUploadFolder = "clientes/descargas";
    // Records taken from one reply (each costs a HEAD request).
    static constexpr int kMaxRecords = 1000;

    CFirmWareDBRegArray Records;
    CFirmWareDB Groups;

    int ListById(int32_t id, HTTPCallback cb, void* user);
    int ListAll(HTTPCallback cb, void* user);
    int ListLVF(int32_t id, int32_t model, HTTPCallback cb, void* user);
    int ListLVCR(int32_t id, int32_t model, HTTPCallback cb, void* user);
    int ListGroupedLVI(HTTPCallback cb, void* user);
    int ListGroupedLPI(HTTPCallback cb, void* user);
    int GetByKey(CFirmWareDBReg& reg, HTTPCallback cb, void* user);
    bool DownloadFile(const AnsiString& fileName, CMemoryStream* dest, HTTPCallback cb, void* user);
    int UploadRelease(CFirmWareDBReg& reg, CMemoryStream* data, HTTPCallback cb, void* user);
    int RegisterCommercialVersion(CFirmWareDBReg& reg, HTTPCallback cb, void* user);
    int ModifyRelease(CFirmWareDBReg& reg, HTTPCallback cb, void* user);
    int DeleteRelease(const AnsiString& reference, HTTPCallback cb, void* user);

    void UpdateResultMessage();
    int SetResult(int code);
    // Reads the records of a reply body (bytes, cut in place) into list;
    // true when the list grew. message becomes the reply's trailing text.
    static bool ParseReply(char* data, int32_t size, CFirmWareDBRegArray& list, AnsiString& message);
    static AnsiString BuildRecordForm(const CFirmWareDBReg& reg, int action);
    static AnsiString NowText();

private:
    int ListExchange(const AnsiString& body, HTTPCallback cb, void* user);
    int Grouped(bool lpi, HTTPCallback cb, void* user);
    void StartExchange();
    AnsiString BodyText() const;
    void SetBodyText(const AnsiString& text);
    void SetPaths();
};
