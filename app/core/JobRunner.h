// The job runner: one long project step run on a worker thread while the UI
// thread waits in the modal loop of the progress window.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/Threads.h"
#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Classes.h"

class CGISObject;

// The window a job runs behind (the progress window, or a stand-in in tests).
class IJobWindow {
public:
    virtual ~IJobWindow() = default;
    // UI thread: prepares the window with the message, releases the worker
    // (when there is one) and runs the modal loop until the window closes.
    virtual bool Activate(CThread* worker, const AnsiString& message) = 0;
    // Worker: the step has ended; ends the modal loop, also one that has not
    // begun yet.
    virtual void RequestClose() = 0;
    // Worker: the step threw; tells the user once.
    virtual void ReportAbort() = 0;
};

// The owning holder of one worker: stops it, waits for it and deletes it.
class AThread {
public:
    explicit AThread(CThread* thread = nullptr) : thread_(thread) {}
    ~AThread() { Reset(); }
    AThread(const AThread&) = delete;
    AThread& operator=(const AThread&) = delete;
    CThread* Get() const { return thread_; }
    void Reset(CThread* thread = nullptr);

private:
    CThread* thread_;
};

// What the jobs of the main window do to its map control's project.
class IGBDJobTarget {
public:
    virtual ~IGBDJobTarget() = default;
    virtual bool ReadGBDFiles(TStrings* files) = 0;
    virtual bool LoadFile(const AnsiString& file) = 0;
    virtual bool SaveFile(const AnsiString& file) = 0;
    virtual bool ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale) = 0;
};

enum : int32_t {
    GBDPROC_OPENGBD = 1,
    GBDPROC_LOADMAP = 2,
    GBDPROC_SAVEMAP = 3,
    GBDPROC_GOOGLEEARTH = 4,
};

// Runs step on a new worker behind window; answers the step's result
// (false when it threw, after one ReportAbort).
bool RunJob(IJobWindow& window, const AnsiString& message, const std::function<bool()>& step);

// One job of the main window (a local of the handler that starts it).
class CGBDProc {
public:
    CGBDProc(IGBDJobTarget* map, IJobWindow* window) : map_(map), window_(window) {}

    bool OpenGBDFiles(TStrings* files);
    bool LoadFile(const AnsiString& file);
    bool SaveFile(const AnsiString& file);
    bool ExportKML(const AnsiString& file, int mapType, int lineStyle, float scale);

    bool Run(int32_t kind, const AnsiString& message);
    // The worker's entry: runs the kind's step once; always false.
    bool OnExecute();

    bool Result() const { return result_.load(); }

private:
    IGBDJobTarget* map_;
    IJobWindow* window_;
    int32_t kind_ = 0;
    std::atomic<bool> result_{false};
    TStrings* files_ = nullptr;
    AnsiString file_;
    int32_t param_ = 0;
    int32_t style_ = 0;
    float scale_ = 1.0f;
};
