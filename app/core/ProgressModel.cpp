/*
 * Keeps the progress state under a mutex and carries it from the worker to the UI thread. A report
 * changes state_ and calls Changed, which posts at most one pending Flush; Flush copies the state
 * and hands it to apply_. Cancelling travels the other way, as the return value of the reports.
 */
#include "app/core/ProgressModel.h"

#include <cstdio>

CProgressModel::CProgressModel(Poster post, Apply apply, Close close)
    : post_(std::move(post)), apply_(std::move(apply)), close_(std::move(close))
{
}

void CProgressModel::Reset(const AnsiString& message)
{
    cancel_.store(false);
    closeRequested_.store(false);
    ProgressSnapshot s;
    {
        std::lock_guard<std::mutex> lock(m_);
        state_.status = message;
        state_.bar = 0;
        state_.percent = "";
        state_.height = kProgressHeight;
        s = state_;
    }
    // Called after the lock is released, so apply_ may read the model without blocking on m_.
    if (apply_) apply_(s);
}

bool CProgressModel::ReportProgress(int position, const char* text)
{
    if (position != -2) {
        std::unique_lock<std::mutex> lock(m_);
        if (position == -1) {
            state_.height = kProgressHeight;
            state_.status = text ? text : "";
        } else {
            if (position < 0) position = 0;
            if (position < 100) {
                char buf[24];
                std::snprintf(buf, sizeof buf, "%d %%", position);
                state_.percent = buf;
            } else {
                state_.percent = "";
            }
            // The bar wraps for counts above 100: 250 shows as 50, while exactly 100 stays full.
            state_.bar = position <= 100 ? position : position % 100;
        }
        Changed(lock);
    }
    return !Cancelled();
}

bool CProgressModel::ReportLevelProgress(int level, int position, const char* text)
{
    std::unique_lock<std::mutex> lock(m_);
    if (position == -2) {
        if (level_ > 0) --level_;
    } else if (position == -1) {
        state_.levelStatus = text ? text : "";
        state_.height = level >= 1 ? kProgressLevelHeight : kProgressHeight;
        level_ = level;
        Changed(lock);
    } else {
        // Only the level announced last with -1 may move the bar; with level_ at 2, a report for
        // level 1 changes nothing.
        if (level != level_) return !Cancelled();
        state_.levelBar = position < 0 ? 0 : position > 100 ? 100 : position;
        Changed(lock);
    }
    return !Cancelled();
}

void CProgressModel::Changed(std::unique_lock<std::mutex>& lock)
{
    // A Flush already queued will pick up this change too, so no second one is posted.
    if (pending_ || !post_) return;
    pending_ = true;
    // Unlocked first because a poster that runs the function at once would enter Flush, which
    // takes the same mutex.
    lock.unlock();
    std::weak_ptr<bool> alive = alive_;
    const bool posted = post_([this, alive] {
        if (alive.lock()) Flush();
    });
    if (!posted) {
        lock.lock();
        // Without this a refused post would block later updates for good.
        pending_ = false;
    }
}

void CProgressModel::Flush()
{
    ProgressSnapshot s;
    {
        std::lock_guard<std::mutex> lock(m_);
        pending_ = false;
        s = state_;
    }
    if (apply_) apply_(s);
}

void CProgressModel::RequestClose()
{
    closeRequested_.store(true);
    std::weak_ptr<bool> alive = alive_;
    if (post_) post_([this, alive] {
        if (alive.lock() && close_) close_();
    });
}

ProgressSnapshot CProgressModel::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_);
    return state_;
}

int32_t CProgressModel::CurrentLevel() const
{
    std::lock_guard<std::mutex> lock(m_);
    return level_;
}
