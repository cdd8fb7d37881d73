// Locks, events and worker threads.
//
// CMutex is a recursive lock with an owner check; CAutoLock holds one for a
// scope. CWinMutex is a lock whose wait keeps the user interface alive (it
// pumps through the hook the UI layer registers). CEvent is a manual-reset
// event. CThread runs a job closure each time it is woken; CWinBaseThread and
// its descendants are start/stop threads, CWinThreadFnEx serving requests on a
// long-lived worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/vcl/AnsiString.h"
#include "platform/win/UiHooks.h"

// A wait without a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The operating system's id of the calling thread (gettid), as 32 bits.
uint32_t CurrentThreadId();

// ---------------------------------------------------------------------------
// The UI layer's hooks (SetUiPumpHook, SetFatalErrorHook) are declared in
// platform/win/UiHooks.h: CWinMutex pumps through the first while it waits,
// FatalThreadError reports through the second.

// Reports "thr Error\r\nEste programa debe cerrarse." with the caption
// "ERROR" through the fatal-error hook, then ends the process with exit code
// -1. Used when an exception escapes a worker loop outside its closure.
[[noreturn]] void FatalThreadError();

// ---------------------------------------------------------------------------

// A recursive lock. Every successful Lock needs one Unlock from the same
// thread.
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    ~CMutex() = default;

    // Acquires the lock (again, when the calling thread holds it), waiting
    // up to the timeout in ms; false on timeout.
    bool Lock(uint32_t timeoutMs = kWaitForever);
    // Releases one level; false, changing nothing, when the calling thread
    // does not hold the lock.
    bool Unlock();

    // Thread id of the holder, 0 when free; the holder's depth.
    uint32_t GetOwner() const { return owner_.load(std::memory_order_relaxed); }
    uint32_t GetDepth() const { return depth_.load(std::memory_order_relaxed); }
    // Threads inside a wait on this lock.
    int GetWaiters() const { return waiters_.load(std::memory_order_relaxed); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<uint32_t> owner_{0};
    std::atomic<uint32_t> depth_{0};
    std::atomic<int> waiters_{0};
};

// Locks a CMutex without a time limit for the life of the guard.
class CAutoLock {
public:
    explicit CAutoLock(CMutex* m) : mutex_(m), locked_(m && m->Lock(kWaitForever)) {}
    explicit CAutoLock(CMutex& m) : CAutoLock(&m) {}
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    ~CAutoLock() { if (locked_) mutex_->Unlock(); }
    bool IsLocked() const { return locked_; }

private:
    CMutex* mutex_;
    bool locked_;
};

// A recursive lock whose wait dispatches the UI thread's messages (through
// the pump hook) so that a window stays alive while it waits. Code reached
// from those messages may run inside the wait.
class CWinMutex {
public:
    CWinMutex() = default;
    CWinMutex(const CWinMutex&) = delete;
    CWinMutex& operator=(const CWinMutex&) = delete;
    // Releases the lock when the destroying thread holds it.
    ~CWinMutex();

    // Acquires the lock only when it is free now (or held by the caller).
    bool TryLock();
    // Acquires the lock, waiting as long as it takes.
    bool Lock();
    // Releases one level; false when the caller does not hold the lock.
    bool Unlock();

    int GetWaiters() const { return waiters_.load(std::memory_order_relaxed); }

private:
    bool tryLocked(uint32_t self);

    std::mutex m_;
    std::condition_variable cv_;
    uint32_t owner_ = 0;
    uint32_t depth_ = 0;
    std::atomic<int> waiters_{0};
};

// A manual-reset event, created unsignalled. A signal stays until Reset.
// Destroying it signals it first.
class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent() { Set(); }

    void Set();
    void Reset();
    // True when the event is (or becomes) signalled within the timeout.
    bool Wait(uint32_t timeoutMs = kWaitForever);
    bool IsSet();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// ---------------------------------------------------------------------------

// The worker thread of the background jobs. Each Wake runs the job closure
// with the argument, again and again while it answers true and the thread is
// not terminated. A Wake that arrives while the closure runs is kept: the
// closure runs again afterwards.
class CThread {
public:
    using Job = std::function<bool(void*)>;

    CThread(bool createSuspended, AnsiString name, Job job, void* argument);
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Signals both events and waits for a thread that is still running.
    virtual ~CThread();

    // Resumes a suspended thread and signals work and idle. True.
    bool Wake();
    // Asks the thread to terminate and wakes it. With wait, returns once the
    // thread has ended.
    void Stop(bool wait);

    // The platform thread's operations. Resume starts a suspended thread.
    void Resume();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Waits until the thread body has ended (at once when it never started).
    void WaitFor();

    bool IsRunning() const { return running_.load() != 0; }
    bool IsBusy() const { return busy_.load() != 0; }
    const AnsiString& GetName() const { return name_; }
    uint32_t GetThreadId() const { return thread_id_.load(); }

private:
    void body();
    void Execute();

    Job job_;
    void* argument_;
    CEvent work_;
    CEvent idle_;
    std::atomic<int32_t> running_{0};
    std::atomic<int32_t> busy_{0};
    AnsiString name_;

    std::mutex start_m_;
    std::mutex join_m_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<uint32_t> thread_id_{0};
};

// A start/stop operating-system thread. Start runs Run on a new thread; Stop
// asks it to stop (RequestStop) and waits until Run has returned.
class CWinBaseThread {
public:
    CWinBaseThread() = default;
    CWinBaseThread(const CWinBaseThread&) = delete;
    CWinBaseThread& operator=(const CWinBaseThread&) = delete;
    // A derived class stops the thread first; this only reaps it.
    virtual ~CWinBaseThread();

    // True when the thread was already running or has been launched.
    bool Start();
    // Asks a running thread to stop and waits for Run to end; answers the
    // exit code (at once, the last one, when stopped).
    int Stop();
    // True when stopped, else the answer of RequestStop; under the state lock.
    bool RequestStopLocked();

    bool IsRunning();
    bool IsStopped() { return !IsRunning(); }
    int GetExitCode();
    uint32_t GetThreadId() const { return thread_id_.load(); }

protected:
    virtual int Run() = 0;
    virtual bool RequestStop() = 0;
    virtual bool Prepare() = 0;

private:
    bool launch();
    static void threadProc(CWinBaseThread* self);
    int threadBody();

    bool stopped_ = true;       // guarded by state_lock_
    int32_t exit_code_ = 0;     // guarded by state_lock_
    CWinMutex state_lock_;
    CWinMutex run_lock_;
    std::thread thread_;        // touched under state_lock_
    std::atomic<uint32_t> thread_id_{0};
};

// CWinBaseThread with a stop-requested flag.
class CWinThread : public CWinBaseThread {
public:
    CWinThread() = default;
    ~CWinThread() override;

    bool StopRequested() const { return stop_requested_.load() != 0; }

protected:
    bool RequestStop() override { stop_requested_.store(1); return true; }
    bool Prepare() override { stop_requested_.store(0); return true; }

private:
    std::atomic<uint8_t> stop_requested_{0};
};

// A CWinThread whose body is a function applied to its data.
class CWinThreadFn : public CWinThread {
public:
    using ThreadFn = int (*)(void* data);

    // With start, starts the thread and raises Exception("ERROR al CREAR el
    // PROCESO") when it cannot.
    CWinThreadFn(ThreadFn fn, void* data, bool start);
    ~CWinThreadFn() override;

protected:
    int Run() override;

private:
    ThreadFn fn_;
    void* data_;
};

// A long-lived worker serving requests: each Wake runs the request closure
// with the object, again and again while it answers true and no stop is
// requested. A Wake that arrives during a request is kept: the closure runs
// again.
class CWinThreadFnEx : public CWinThreadFn {
public:
    using Request = std::function<bool(CWinThreadFnEx*)>;

    explicit CWinThreadFnEx(Request request);
    ~CWinThreadFnEx() override;

    // Signals work and idle; true.
    bool Wake();
    // Requests the stop and wakes the loop; with wait, returns once the
    // thread has ended.
    void Stop(bool wait);
    using CWinBaseThread::Stop;

    bool IsBusy() const { return busy_.load() != 0; }

private:
    static int ServeLoop(void* data);

    Request request_;
    CEvent work_;
    CEvent idle_;
    std::atomic<int32_t> busy_{0};
};
