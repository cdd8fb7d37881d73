// What the progress window shows while a job's step runs on a worker. The
// step's progress callbacks run on the worker: they only change this model
// and ask the UI thread, through the poster, to show the change; changes
// that arrive before the UI thread showed the last one are shown together.
// The cancel flag and the close request are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/vcl/AnsiString.h"

// Window heights: the main bar only, and with the sub-level bar.
constexpr int32_t kProgressHeight = 120;
constexpr int32_t kProgressLevelHeight = 172;

struct ProgressSnapshot {
    int32_t height = kProgressHeight;
    AnsiString status;      // lStatus
    AnsiString percent;     // lTime
    int32_t bar = 0;        // pbProgress, 0-100
    AnsiString levelStatus; // lLevelStatus
    int32_t levelBar = 0;   // pbLevelProgress, 0-100
    bool operator==(const ProgressSnapshot&) const = default;
};

class CProgressModel {
public:
    // Queues a function for the UI thread; false when it cannot.
    using Poster = std::function<bool(std::function<void()>)>;
    // Shows a snapshot (UI thread).
    using Apply = std::function<void(const ProgressSnapshot&)>;
    // Ends the window's modal loop (UI thread).
    using Close = std::function<void()>;

    CProgressModel(Poster post, Apply apply, Close close);
    // Functions still queued for the UI thread then do nothing.
    ~CProgressModel() { alive_.reset(); }

    // UI thread, before the worker is released: clears the cancel flag and
    // the close request, shows message with an empty bar at the short height.
    void Reset(const AnsiString& message);
    // UI thread: the cancel button.
    void Cancel() { cancel_.store(true); }

    // Any thread.
    bool Cancelled() const { return cancel_.load(); }
    // (position, text): −1 status text and short height, −2 nothing, else the
    // percentage (negative as 0; 100 and above: no text, bar at the position
    // modulo 100). True unless cancelled.
    bool ReportProgress(int position, const char* text);
    // (level, position, text): −2 leaves a level, −1 sets the caption and
    // the level (tall from level 1), else the level bar of the current level
    // (other levels are ignored). True unless cancelled.
    bool ReportLevelProgress(int level, int position, const char* text);
    // Asks the UI thread to close the window. The request is remembered, so
    // a window that only starts its modal loop afterwards closes at once
    // (see CloseRequested).
    void RequestClose();
    bool CloseRequested() const { return closeRequested_.load(); }

    ProgressSnapshot Snapshot() const;
    int32_t CurrentLevel() const;

private:
    void Changed(std::unique_lock<std::mutex>& lock);
    void Flush();

    Poster post_;
    Apply apply_;
    Close close_;
    mutable std::mutex m_;
    ProgressSnapshot state_;
    int32_t level_ = 0;
    bool pending_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> closeRequested_{false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
