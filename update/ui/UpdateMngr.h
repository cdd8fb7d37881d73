// The program's check for a newer release of itself: product identities,
// the update manager owned by the main window, and the new-version dialog.
#pragma once

#include <atomic>
#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"
#include "update/ui/AQryFirmware.h"

struct FWPRODUCT {
    int32_t Id;
    const char* Code;
    const char* Name;
    const char* Description;
};

class CFWPrgId {
public:
    CFWPrgId() = default;
    explicit CFWPrgId(const char* text) { Parse(text); }

    int32_t Id = 0;
    int32_t Ver = 0;
    int32_t SubVer = 0;
    int32_t Rev = 0;
    AnsiString Code;
    AnsiString Name;
    AnsiString Description;

    // The product table (ascending ids, ended by id 0).
    static const FWPRODUCT* Products();
    static int FindProduct(int32_t id);
    static int FindProductByCode(const char* text);

    void Clear();
    bool Set(int32_t id, int32_t ver, int32_t subVer, int32_t rev);
    bool SetPacked(int32_t id, uint32_t packed);
    // An installer's name: the code, then version, sub-version and revision
    // as digits, then "I".
    bool Parse(const char* text);
    bool IsValid() const { return Id > 512 && Id < 768; }
    bool IsNewerThan(const CFWPrgId& other) const;
};

class CFWPRGUpdateMngr;

class TFormNewPRGVersion : public TForm {
public:
    TFormNewPRGVersion(TForm* owner, CFWPRGUpdateMngr* manager);

    TLabel lTitle{this, "Una nueva versi\363n"};
    TLabel lMsg{this, "lMsg"};
    TSpeedButton sbtnFWInternet{this, "Descargar e Instalar"};
    TSpeedButton btnCancel{this, "&Cancelar"};

    void sbtnFWInternetClick(TControl*);
    void btnCancelClick(TControl*) { Close(); }

private:
    void FormShow(TForm*);
    CFWPRGUpdateMngr* manager_;
};

class CFWPRGUpdateMngr {
public:
    // caption, product code ("telrn"), version text ("4.12r1"), the window
    // notified (PostMessage(window, message, 0, 0)) when a newer release is
    // found.
    CFWPRGUpdateMngr(const char* caption, const char* productCode, const char* versionText, HWND mainWindow,
                     UINT notifyMessage);
    ~CFWPRGUpdateMngr();
    CFWPRGUpdateMngr(const CFWPRGUpdateMngr&) = delete;
    CFWPRGUpdateMngr& operator=(const CFWPRGUpdateMngr&) = delete;

    void CreateForms();
    bool CheckForUpdate(bool interactive);
    void ShowNewVersion();
    void Stop();
    static bool OnQueryProgress(void* user, int32_t code, int32_t value, const char* text, int32_t reserved);
    bool CompareLatest();

    TFormNewPRGVersion* NewVersionForm() const { return form_.get(); }
    CAQRYFirmWare& Query() { return query_; }
    bool Newer() const { return newer_; }
    const CFWPrgId& Own() const { return own_; }
    const CFWPrgId& Latest() const { return latest_; }
    const CFirmWareDBReg& LatestRecord() const { return latestRecord_; }
    const CFirmWareDBRegArray& ServerRecords() const { return records_; }
    const AnsiString& Caption() const { return caption_; }
    HWND MainWindow() const { return mainWindow_; }

private:
    std::unique_ptr<TFormNewPRGVersion> form_;
    std::atomic<bool> newer_{false};
    std::atomic<bool> stop_{false};
    CFirmWareDBRegArray records_;
    CFWPrgId own_;
    CFWPrgId latest_;
    HWND mainWindow_;
    UINT notifyMessage_;
    AnsiString productCode_;
    AnsiString caption_;
    CAQRYFirmWare query_;
    CFirmWareDBReg latestRecord_;
};
