// The memory-card maintenance wizard: choose the monitor's card, recover
// lost logs from it, analyse and repair it, verify it against the monitor's
// card layout, and repartition and format it. Every long step runs on the UI
// thread through a CWizzardLog over the wizard's own controls; Cancel, Escape
// and closing the window reach a running step through the abort flag only.
#pragma once

#include <cstdint>

#include "card/Card.h"
#include "card/DiskModel.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

class CLog;

constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_VOLUME = 2;

struct DEV_BROADCAST_HDR {
    uint32_t dbch_size;
    uint32_t dbch_devicetype;
    uint32_t dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

class TFormWizzard : public TForm {
public:
    enum Step { kStart, kSelectCard, kAskRecovery, kRecovery, kAnalysis, kAskRepair, kRepair, kVerify, kAskFormat,
                kFormat, kFinished };
    enum Status { kNotRun, kCancelled, kFailed, kRunning, kOk };

    explicit TFormWizzard(TForm* owner = nullptr);
    ~TFormWizzard() override;

    // Published handlers.
    void FormCreate();
    void FormShow() { Initialise(); }
    void FormClose();
    // Enter and Escape; answers whether the key was consumed.
    bool FormKeyPress(char key);
    void btnNextClick() { NextStep(); }
    void btnPrevClick() { PrevStep(); }
    void btnCancelClick();
    void lvDisksClick();
    void tmFindDisksTimer();
    void rbNotGBDRecoverClick();
    void btnGBDRecoverDirClick();
    void rbNotRepairClick() { btnNext.SetEnabled(true); }
    void rbNotFormatClick() { btnNext.SetEnabled(true); }
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void Initialise();
    void ShowStep(int32_t step = -1);
    void NextStep();
    void PrevStep();
    bool RefreshDisks();
    CDiskStruct* GetSelectedDisk(CLog* log);
    void SetError(TControl* control, uint32_t code);

    int32_t CurrentStep() const { return m_step; }
    int32_t GetStatus(int which) const { return which >= 0 && which < 5 ? m_status[which] : 0; }
    bool Busy() const { return m_busy != 0; }
    bool Aborting() const { return m_abort != 0; }
    int32_t SelectedDiskNumber() const { return m_selectedDisk; }

    // The controls, as the form lays them out.
    TPanel pImg;
    TAnimate aviWizzard;
    TPanel pSeparator;
    TButton btnPrev, btnNext, btnCancel;
    TTimer tmFindDisks;
    TImageList imglstDisks;
    TPageControl pcWizzard;
    TTabSheet tsStart;
    TMemo Memo1, Memo3;
    TTabSheet tsSelDisk;
    TMemo mmoSelDisk;
    TListView lvDisks;
    TTabSheet tsQueryGBDRecover;
    TMemo mmoQueryGBDRecover;
    TRadioButton rbNotGBDRecover, rbGBDRecover;
    TLabel lGBDRecoverDir;
    TEdit ebGBDRecoverDir;
    TButton btnGBDRecoverDir;
    TTabSheet tsGBDRecover;
    TMemo mmoGBDRecovering;
    TPanel pGBDRecoverProgress;
    TLabel stGBDRecoverStatus, stGBDRecoverStatusInfo;
    TCGauge cgGBDRecovering;
    TPanel pGBDRecoverFiles;
    TListView lvGBDRecoverFiles;
    TTabSheet tsLog;
    TMemo mmoReport;
    TLabel stReport;
    TCGauge cgReport;
    TTabSheet tsQueryRepair;
    TMemo mmoQueryRepair, Memo6;
    TRadioButton rbNotRepair, rbRepair;
    TTabSheet tsQueryFormat;
    TMemo mmoQueryFormat, Memo4, Memo5;
    TRadioButton rbNotFormat, rbFormat;
    TTabSheet tsFinished;
    TMemo mmoFinished;
    TTabSheet tsReport;
    TMemo Memo2;

protected:
    // Whether the program's own file lies on one of the disk's partitions.
    virtual bool IsProgramOnDisk(CDiskStruct* disk);
    // The verification run of the card layout (VerifyCard).
    virtual bool Verify(CardWizardState& state, CLog* log);

private:
    enum { kRecoverStatus, kAnalysisStatus, kRepairStatus, kVerifyStatus, kFormatStatus };
    void SetButtonsVisible(bool cancel, bool next, bool back);
    void SetButtonsEnabled(bool cancel, bool next, bool back);
    void SetButtonCaptions(const char* cancel, const char* next, const char* back);
    void WorkingState(bool back);
    void UncheckRadios(TRadioButton& a, TRadioButton& b);
    bool RunRecovery();
    uint8_t RunScan(bool repair);
    bool RunFormat();
    uint8_t RunVerify();
    void ShowReport();
    bool ReadSelected(CLog* log);

    CDiskList m_disks;
    int32_t m_selectedDisk = -1;
    uint8_t m_noAdmin = 0;
    int32_t m_status[5] = {};
    AnsiString m_folder;
    uint32_t m_errorCode = 0;
    uint8_t m_verified = 0;
    int32_t m_step = -1;
    uint8_t m_analysis = 0;
    uint8_t m_abort = 0;
    uint8_t m_busy = 0;
    // The chosen card, pinned to the device the user selected: a later step
    // that finds another device under its number refuses it.
    CDiskStruct m_card;
    bool m_cardRead = false;
};
