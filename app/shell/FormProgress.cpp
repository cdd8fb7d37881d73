/*
 * Shows a job's progress in a modal window and takes the user's cancel. Reports enter through
 * sink_ and change model_, which is given PostToUiThread as its way to the UI thread, Show for
 * drawing and CloseFromWorker for ending. FormCreate must connect the sink before a job can
 * report; Activate then resets the model, wakes the worker and stays in the modal loop until the
 * window closes.
 */
#include "app/shell/FormProgress.h"

#include "app/core/DebugLog.h"
#include "platform/ui/UiHost.h"

TFormProgress::TFormProgress(TForm* owner)
    : TForm(owner),
      model_([](std::function<void()> f) { return PostToUiThread(std::move(f)); },
             [this](const ProgressSnapshot& s) { Show(s); }, [this] { CloseFromWorker(); })
{
    SetBorderStyle(bsToolWindow);
    SetPosition(poOwnerFormCenter);
    SetClientSize(453, kProgressHeight);
    lStatus = std::make_unique<TLabel>(this, "Procesando");
    lStatus->SetBounds(8, 8, 437, 16);
    pbProgress = std::make_unique<TProgressBar>(this);
    pbProgress->SetBounds(8, 30, 380, 18);
    pbProgress->SetRange(0, 100);
    lTime = std::make_unique<TLabel>(this, "0%");
    lTime->SetBounds(392, 30, 53, 18);
    btnCancel = std::make_unique<TButton>(this, "&Cancelar");
    btnCancel->SetBounds(186, 60, 80, 25);
    btnCancel->OnClick = [this](TControl*) { btnCancelClick(); };
    lLevelStatus = std::make_unique<TLabel>(this, "Procesando");
    lLevelStatus->SetBounds(8, 100, 437, 16);
    pbLevelProgress = std::make_unique<TProgressBar>(this);
    pbLevelProgress->SetBounds(8, 122, 437, 18);
    pbLevelProgress->SetRange(0, 100);
    OnShow = [this](TForm*) { FormShow(); };
}

TFormProgress::~TFormProgress() = default;

void TFormProgress::FormCreate(CGISObject* root)
{
    sink_.OnLevel = [this](int level, int position, const char* text) {
        return ReportLevelProgress(level, position, text);
    };
    sink_.OnMain = [this](int position, const char* text) { return ReportProgress(position, text); };
    // The root keeps a pointer to a member of this window, so the window must outlive any job that
    // reports through it. A null root just leaves the sink unattached.
    if (root) root->Progress = &sink_;
    lStatus->SetCaption("...");
    ReportProgress(-1, "....");
}

void TFormProgress::Show(const ProgressSnapshot& s)
{
    lStatus->SetCaption(s.status);
    lTime->SetCaption(s.percent);
    pbProgress->SetPosition(s.bar);
    lLevelStatus->SetCaption(s.levelStatus);
    pbLevelProgress->SetPosition(s.levelBar);
    SetClientSize(453, s.height);
}

bool TFormProgress::Activate(CThread* worker, const AnsiString& message)
{
    ProgramLog().Print("TFormProgress::Activate() - %s", message.c_str());
    SetCaption("");
    // Cleared here, before the worker runs: a Cancel of the last job must
    // not stop this one.
    model_.Reset(message);
    ProgramLog().Print("TFormProgress::Activate() - Iniciando ejecuci\363n...");
    // The worker must be woken first, because ShowModal does not return until the window closes.
    if (worker) worker->Wake();
    ProgramLog().Print("TFormProgress::Activate() - Visualizando...");
    ShowModal();
    ProgramLog().Print("TFormProgress::Activate() - End()");
    return true;
}

// Posts a close that is already due instead of doing it here, so it runs from the message loop.
void TFormProgress::FormShow()
{
    SetCaption(sink_.Title);
    // The step may have ended before the loop began.
    if (model_.CloseRequested()) PostToUiThread([this] { CloseFromWorker(); });
}

void TFormProgress::CloseFromWorker()
{
    // A posted close may arrive when the window is no longer modal or no request stands; it is
    // then ignored.
    if (Modal() && model_.CloseRequested()) SetModalResult(mrOk);
}

void TFormProgress::ReportAbort()
{
    MessageBox(nullptr, "Se producjo un error durante la operaci\363n\r\nEl proceso finaliz\363 en forma inesperada.",
               "PROCESO ABORTADO", MB_OK | MB_ICONERROR | MB_TOPMOST);
}
