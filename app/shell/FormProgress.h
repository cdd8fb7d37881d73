// The progress window of the job runner: a modal tool window that shows
// what the step on the worker reports and offers "&Cancelar".
#pragma once

#include <memory>

#include "app/core/JobRunner.h"
#include "app/core/ProgressModel.h"
#include "gis/GISObject.h"
#include "platform/ui/Forms.h"

class TFormProgress : public TForm, public IJobWindow {
public:
    explicit TFormProgress(TForm* owner = nullptr);
    ~TFormProgress() override;

    // Installs the window's sink at the root of the project's data.
    void FormCreate(CGISObject* root);

    bool Activate(CThread* worker, const AnsiString& message) override;
    void RequestClose() override { model_.RequestClose(); }
    void ReportAbort() override;

    void btnCancelClick() { model_.Cancel(); }
    void FormShow();

    // The sink's two callbacks (any thread; they change only the model).
    bool ReportProgress(int position, const char* text) { return model_.ReportProgress(position, text); }
    bool ReportLevelProgress(int level, int position, const char* text)
    {
        return model_.ReportLevelProgress(level, position, text);
    }

    CProgressModel& Model() { return model_; }
    CGISProgress& Sink() { return sink_; }

    std::unique_ptr<TLabel> lStatus;
    std::unique_ptr<TProgressBar> pbProgress;
    std::unique_ptr<TLabel> lTime;
    std::unique_ptr<TButton> btnCancel;
    std::unique_ptr<TLabel> lLevelStatus;
    std::unique_ptr<TProgressBar> pbLevelProgress;

private:
    void Show(const ProgressSnapshot& s);
    void CloseFromWorker();

    CProgressModel model_;
    CGISProgress sink_;
};
