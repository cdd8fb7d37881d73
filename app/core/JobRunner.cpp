/*
 * Runs a step on a worker while the calling thread sits in the window's Activate. RunStep stores
 * the outcome in an atomic and then asks the window to close, which lets Activate return. The
 * caller then reads the result and destroys the worker. RunJob takes the step as a function, while
 * CGBDProc picks one by its kind and keeps the arguments in members.
 */
#include "app/core/JobRunner.h"

#include "app/core/DebugLog.h"

void AThread::Reset(CThread* thread)
{
    // The held worker is stopped before it is deleted, and the new one is taken over only after
    // that.
    if (thread_) {
        thread_->Stop(true);
        delete thread_;
    }
    thread_ = thread;
}

namespace {

// The body shared by every job: the step, its exception turned into one
// report, then the close request.
bool RunStep(IJobWindow& window, const std::function<bool()>& step, std::atomic<bool>& result)
{
    result = false;
    try {
        result = step();
    } catch (...) {
        ProgramLog().Print("CGBDProc::OnExecute() - Exeption()");
        result = false;
        window.ReportAbort();
    }
    // The close request follows the catch, so a step that throws also ends the modal loop; result
    // is already stored by then.
    window.RequestClose();
    ProgramLog().Print("CGBDProc::OnExecute() - End()");
    return false;
}

} // namespace

bool RunJob(IJobWindow& window, const AnsiString& message, const std::function<bool()>& step)
{
    std::atomic<bool> result{false};
    AThread worker(new CThread(true, "CGBDProc", [&](void*) { return RunStep(window, step, result); }, nullptr));
    window.Activate(worker.Get(), message);
    const bool r = result.load();
    // The worker's function refers to step, result and window by reference, so it must end before
    // this call returns.
    worker.Reset();
    return r;
}

bool CGBDProc::OpenGBDFiles(TStrings* files)
{
    if (!map_ || !window_) return false;
    // Cleared before the run, so an earlier success cannot be taken for this one's result.
    result_ = false;
    files_ = files;
    return Run(GBDPROC_OPENGBD, "Abriendo registros de siembra...");
}

bool CGBDProc::LoadFile(const AnsiString& file)
{
    if (!map_ || !window_) return false;
    result_ = false;
    file_ = file;
    return Run(GBDPROC_LOADMAP, "Preparando para cargar el mapa...");
}

bool CGBDProc::SaveFile(const AnsiString& file)
{
    if (!map_ || !window_) return false;
    result_ = false;
    file_ = file;
    return Run(GBDPROC_SAVEMAP, "Preparando para guardar el mapa...");
}

bool CGBDProc::ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale)
{
    if (!map_ || !window_) return false;
    result_ = false;
    file_ = file;
    param_ = mapType;
    style_ = lineStyle;
    scale_ = scale;
    return Run(GBDPROC_GOOGLEEARTH, "Preparando para concectar con Google Earth...");
}

bool CGBDProc::Run(int32_t kind, const AnsiString& message)
{
    kind_ = kind;
    // Tested again because Run is public and can be called without the methods above.
    if (!map_ || !window_) return false;
    AThread worker(new CThread(true, "CGBDProc", [this](void*) { return OnExecute(); }, this));
    window_->Activate(worker.Get(), message);
    const bool r = result_.load();
    worker.Reset();
    return r;
}

bool CGBDProc::OnExecute()
{
    ProgramLog().Print("CGBDProc::OnExecute() - Kind=%d", int(kind_));
    return RunStep(*window_, [this]() -> bool {
        switch (kind_) {
        case GBDPROC_OPENGBD: return map_->ReadGBDFiles(files_);
        case GBDPROC_LOADMAP: return map_->LoadFile(file_);
        case GBDPROC_SAVEMAP: return map_->SaveFile(file_);
        case GBDPROC_GOOGLEEARTH: return map_->ExportKML(file_, param_, style_, scale_);
        default: return false;
        }
    }, result_);
}
