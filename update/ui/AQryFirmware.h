// The release-database queries run one at a time on a worker thread of
// their own, either with the caller's progress callback (the start returns
// at once) or behind the modal progress window, which the worker drives.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/Threads.h"
#include "platform/ui/Forms.h"
#include "update/QryFirmware.h"

// The progress window of a modal command. Its controls change only on the
// UI thread: the worker's reports are posted there. The window closes only
// on the command's final report, so a modal start never returns while the
// worker still writes its results; the close box acts as Cancel.
class TFormAQRYProgress : public TForm {
public:
    TFormAQRYProgress();
    ~TFormAQRYProgress() override;

    TLabel lStatus{this, "Conectando con el Host"};
    TProgressBar PBar{this};
    TSpeedButton btnCancel{this, "&Cancelar"};
    TPanel aviCOM{this};
    TCheckBox chkbCloseOnOk{this, "Cerrar al Finalizar"};

    // The worker's callback (any thread); user is the window.
    static bool OnProgress(void* window, int32_t code, int32_t value, const char* text, int32_t reserved);
    void ResetShown(bool value) { shown_ = value; }
    bool Shown() const { return shown_; }
    bool Cancelled() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    // The final report arrived (or the window is shut): it may close now.
    void Finish();

    void btnCancelClick(TControl*);

private:
    void FormShow(TForm*);
    void FormCloseQuery(TForm*, bool& canClose);
    void FormClose(TForm*, TCloseAction&);
    // Runs fn on the UI thread later, unless the window is gone by then.
    void Post(std::function<void(TFormAQRYProgress*)> fn);

    std::atomic<bool> cancel_{false};
    std::atomic<bool> shown_{false};
    bool finished_ = false;  // UI thread
    std::shared_ptr<TFormAQRYProgress*> alive_;
};

class CAQRYFirmWare : public CQRYFirmWare {
public:
    CAQRYFirmWare();
    ~CAQRYFirmWare();

    void CreateProgressForm();
    TFormAQRYProgress* ProgressForm() const { return form_.get(); }
    bool IsBusy() const { return command_.load() != 0; }
    bool Start(int32_t command, HTTPCallback cb, void* user);
    bool ListById(int32_t productId, HTTPCallback cb, void* user);
    bool Download(const AnsiString& fileName, HTTPCallback cb, void* user);
    // Ends all work: the transfer under way is cut, the worker thread ends
    // (after its current command), the progress window is closed and
    // deleted.
    void Stop();

    // Parameters and results (read only while not busy).
    CFirmWareDBReg RecordParam;
    AnsiString ReferenceParam;
    CMemoryStream Data;
    int32_t ProductIdParam = 0;
    int32_t BldModelParam = 0;
    uint8_t LVCRFlag = 0;
    CFirmWareDBRegArray Results;
    CFirmWareDB GroupResults;
    AnsiString FileName;
    int32_t ResultCode = 0;
    AnsiString ResultMsg;

    bool ServeRequest();

private:
    int RunCommand(int32_t command);

    std::atomic<int32_t> command_{0};
    std::unique_ptr<TFormAQRYProgress> form_;
    std::atomic<HTTPCallback> callback_{nullptr};
    std::atomic<void*> user_{nullptr};
    CWinThreadFnEx thread_;
};
