/*
 * Runs release-database commands one at a time on a worker thread and shows their progress.
 * Start() stores the callback and publishes the command number; the worker picks it up in
 * ServeRequest(), runs the blocking query through RunCommand(), copies the results, sends the
 * final report and only then clears the number. A non-zero command_ is thus the busy flag that
 * guards the parameters and results. Without a callback the modal window takes that role: its
 * reports arrive on the worker and are posted to the UI thread.
 */
#include "update/ui/AQryFirmware.h"

#include <chrono>
#include <thread>

#include "foundation/Files.h"
#include "platform/ui/UiHost.h"

// ===== progress window =====

TFormAQRYProgress::TFormAQRYProgress() : alive_(std::make_shared<TFormAQRYProgress*>(this))
{
    SetBorderStyle(bsToolWindow);
    SetClientSize(428, 138);
    SetPosition(poOwnerFormCenter);
    lStatus.SetBounds(8, 20, 357, 20);
    lStatus.SetLayout(tlCenter);
    PBar.SetBounds(8, 48, 400, 13);
    PBar.SetRange(0, 100);
    btnCancel.SetBounds(310, 64, 109, 49);
    btnCancel.OnClick = [this](TControl* s) { btnCancelClick(s); };
    btnCancel.Cancel = true;
    aviCOM.SetBounds(368, 4, 40, 37);
    chkbCloseOnOk.SetChecked(true);
    chkbCloseOnOk.Hide();
    OnShow = [this](TForm* f) { FormShow(f); };
    OnCloseQuery = [this](TForm* f, bool& can) { FormCloseQuery(f, can); };
    OnClose = [this](TForm* f, TCloseAction& a) { FormClose(f, a); };
}

// Posts still queued hold only a weak reference, so from here on they find the window gone and do
// nothing.
TFormAQRYProgress::~TFormAQRYProgress() { alive_.reset(); }

void TFormAQRYProgress::Post(std::function<void(TFormAQRYProgress*)> fn)
{
    std::weak_ptr<TFormAQRYProgress*> weak = alive_;
    PostToUiThread([weak, fn] {
        if (auto alive = weak.lock()) fn(*alive);
    });
}

void TFormAQRYProgress::FormShow(TForm*)
{
    cancel_ = false;
    finished_ = false;
    SetCaption(GetProgramFileName());
    lStatus.SetCaption("Inicializando...");
    PBar.SetPosition(0);
    btnCancel.SetEnabled(true);
    btnCancel.SetCaption("&Cancelar");
    // Set last, because the worker holds its command back until this is true; the resets above
    // therefore cannot wipe out anything the new command reports.
    shown_ = true;
}

void TFormAQRYProgress::FormCloseQuery(TForm*, bool& canClose)
{
    // Until the final report the window stays: closing it cancels.
    if (!finished_) {
        cancel_ = true;
        canClose = false;
    }
}

void TFormAQRYProgress::FormClose(TForm*, TCloseAction&) { cancel_ = true; }

void TFormAQRYProgress::btnCancelClick(TControl*) { cancel_ = true; }

void TFormAQRYProgress::Finish()
{
    // Must precede Close(), or FormCloseQuery would refuse the close and take it for a cancel.
    finished_ = true;
    if (Visible()) Close();
}

// The result tells the worker whether to go on; false asks it to stop. The text is copied first,
// since the posted functions run later, when the caller's buffer may be gone.
bool TFormAQRYProgress::OnProgress(void* window, int32_t code, int32_t value, const char* text, int32_t)
{
    auto* f = static_cast<TFormAQRYProgress*>(window);
    if (!f) return false;
    AnsiString t = text ? text : "";
    switch (code) {
    case 0:
        // Code 0 is a question, not progress: is the window up yet?
        return f->shown_;
    case 1:
        f->cancel_ = false;
        f->Post([t](TFormAQRYProgress* w) { w->SetCaption(t); });
        break;
    case 2:
        f->Post([](TFormAQRYProgress* w) { w->Finish(); });
        break;
    case 3:
        f->cancel_ = false;
        f->Post([t](TFormAQRYProgress* w) {
            if (!t.IsEmpty()) w->lStatus.SetCaption(t);
            w->PBar.SetPosition(0);
        });
        break;
    case 4:
        f->Post([t](TFormAQRYProgress* w) { w->lStatus.SetCaption(t); });
        break;
    case 5:
        f->Post([t, value](TFormAQRYProgress* w) {
            // A negative total gives the empty range 0..0.
            w->PBar.SetRange(0, value < 0 ? 0 : value);
            w->PBar.SetPosition(0);
            if (!t.IsEmpty()) w->lStatus.SetCaption(t);
        });
        break;
    case 6:
        f->Post([t, value](TFormAQRYProgress* w) {
            w->PBar.SetPosition(value);
            if (!t.IsEmpty()) w->lStatus.SetCaption(t);
        });
        break;
    case 7:
    case 8:
        if (!t.IsEmpty()) f->Post([t](TFormAQRYProgress* w) { w->lStatus.SetCaption(t); });
        break;
    default:
        break;
    }
    return !f->cancel_;
}

// ===== worker =====

namespace {

const char* CommandTitle(int32_t command)
{
    switch (command) {
    case 1: return "Buscando Informaci\363n...";
    case 2: return "Actualizando Registro...";
    case 3: return "Eliminando Actualizaci\363n...";
    case 4: return "Registrando version comercial...";
    case 11: return "Subiendo Actualizaci\363n...";
    case 12: return "Descargando Actualizaci\363n...";
    case 13: return "Buscando \332ltima Actualizaci\363n..";
    default: return "Buscando Actualizaciones...";
    }
}

} // namespace

CAQRYFirmWare::CAQRYFirmWare() : thread_([this](CWinThreadFnEx*) { return ServeRequest(); }) {}

// The worker writes to members of this object, so it has to end before they are destroyed.
CAQRYFirmWare::~CAQRYFirmWare() { Stop(); }

void CAQRYFirmWare::CreateProgressForm()
{
    if (!form_) form_ = std::make_unique<TFormAQRYProgress>();
}

// The result has two meanings. With a callback, true says only that the command was accepted;
// without one, the call blocks until the window closes, and true says that the command succeeded.
bool CAQRYFirmWare::Start(int32_t command, HTTPCallback cb, void* user)
{
    if (IsBusy()) return false;
    bool modal = !IsCallback(cb);
    if (modal) {
        // A modal command needs its window (and the UI thread to show it).
        if (!form_ || !IsUiThread() || form_->Modal()) return false;
        cb = &TFormAQRYProgress::OnProgress;
        user = form_.get();
        // Reset before the command is published, or the worker could take the previous showing for
        // this one and start early.
        form_->ResetShown(false);
    }
    callback_ = cb;
    user_ = user;
    ResultCode = 1;
    ResetAbort();
    // Publishes the request: from here the worker may read the callback, the user pointer and the
    // parameters, so all of them must be set by now.
    command_.exchange(command);
    thread_.Wake();
    // The first wake may come before the thread runs, hence the second. A surplus wake is
    // harmless, as ServeRequest() returns at once when there is no command.
    if (!thread_.IsRunning()) {
        thread_.Start();
        thread_.Wake();
    }
    if (!modal) return true;
    form_->ShowModal();
    // The window closes on the final report; the worker frees the command
    // slot right after it.
    while (IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ResultCode == 0;
}

bool CAQRYFirmWare::ListById(int32_t productId, HTTPCallback cb, void* user)
{
    // Tested before the parameter is written, not just in Start(), because a running command may
    // still be reading it.
    if (IsBusy()) return false;
    ProductIdParam = productId;
    return Start(9, cb, user);
}

bool CAQRYFirmWare::Download(const AnsiString& fileName, HTTPCallback cb, void* user)
{
    if (IsBusy()) return false;
    FileName = fileName;
    return Start(12, cb, user);
}

// Runs on the worker and blocks until the command is done. The result becomes ResultCode: 0 is
// success, 3 a failed download, 1 an unknown command.
int CAQRYFirmWare::RunCommand(int32_t command)
{
    HTTPCallback cb = callback_.load();
    void* user = user_.load();
    switch (command) {
    case 1: return GetByKey(RecordParam, cb, user);
    case 2: return ModifyRelease(RecordParam, cb, user);
    case 3: return DeleteRelease(ReferenceParam, cb, user);
    case 4: return RegisterCommercialVersion(RecordParam, cb, user);
    case 5:
    case 6:
    case 7:
    case 9: {
        Results.RemoveAll();
        int r = command == 5   ? ListLVCR(ProductIdParam, BldModelParam, cb, user)
                : command == 6 ? ListLVF(ProductIdParam, BldModelParam, cb, user)
                : command == 7 ? ListAll(cb, user)
                               : CQRYFirmWare::ListById(ProductIdParam, cb, user);
        // Callers read this copy, while Records stays the working list of the query.
        Results.Copy(Records);
        if (command != 7) Results.Sort(true);
        return r;
    }
    case 8:
    case 10: {
        GroupResults.RemoveAll();
        int r = command == 8 ? ListGroupedLVI(cb, user) : ListGroupedLPI(cb, user);
        GroupResults.Copy(Groups);
        return r;
    }
    case 11: return UploadRelease(RecordParam, &Data, cb, user);
    case 12: {
        int r = DownloadFile(FileName, &Data, cb, user) ? 0 : 3;
        Response.Body.SetSize(0);
        return r;
    }
    case 13: {
        // Emptied first, so that when no release is found the bytes of an earlier download do not
        // stay behind.
        Data.SetSize(0);
        Data.ReadPos = Data.WritePos = 0;
        Results.RemoveAll();
        int r = LVCRFlag ? ListLVCR(ProductIdParam, BldModelParam, cb, user)
                         : ListLVF(ProductIdParam, BldModelParam, cb, user);
        Results.Copy(Records);
        Results.Sort(true);
        if (Results.Count() > 0) {
            Notify(cb, user, 4, 0, "Descargando la Actualizaci\363n...");
            FileName = Results[0]->FileName;
            // The outcome of the download replaces that of the list query.
            r = DownloadFile(FileName, &Data, cb, user) ? 0 : 3;
        }
        return r;
    }
    default: return 1;
    }
}

bool CAQRYFirmWare::ServeRequest()
{
    // A wake without a command (one kept from an earlier request) touches
    // nothing: the results may be read by now.
    int32_t command = command_.load();
    if (command == 0) return false;
    HTTPCallback cb = callback_.load();
    void* user = user_.load();
    // Until the callback agrees, the command stays set and is tried again after 50 ms. A modal
    // command waits here for its window.
    if (IsCallback(cb) && !cb(user, 0, 0, "", 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
    ResultMsg = "";
    ResultCode = 1;
    try {
        Notify(cb, user, 1, 0, CommandTitle(command));
        ResultCode = RunCommand(command);
        ResultMsg = ResultMessage;
        Response.Body.SetSize(0);
        Response.Body.ReadPos = Response.Body.WritePos = 0;
        // The results and the message are complete before this report, since the callback may read
        // them while handling it.
        Notify(cb, user, 2, ResultCode, ResultMsg.c_str());
    } catch (...) {
        // An exception still has to produce a final report and free the command slot; otherwise
        // the modal window would never close and the object would stay busy.
        ResultMsg = "Error interno";
        ResultCode = 3;
        Response.Body.SetSize(0);
        Response.Body.ReadPos = Response.Body.WritePos = 0;
        Notify(cb, user, 2, 3, "Error interno");
    }
    // Cleared after the final report, so a callback handling code 2 still finds the object busy
    // and cannot start another command from there.
    command_.exchange(0);
    return false;
}

void CAQRYFirmWare::Stop()
{
    // The cancel flag comes first, so that the next progress report already answers false.
    if (form_) form_->SetCancel(true);
    // A transfer blocked on the socket ends at once.
    Abort();
    thread_.Stop(true);
    // Drops a command the worker had not finished with, such as one still waiting for its window.
    command_.exchange(0);
    if (form_) {
        if (form_->Visible()) form_->Finish();
        // A window still in its modal loop is deleted when the worker is.
        if (!form_->Modal()) form_.reset();
    }
}
