/*
 * Builds locks, an event and two kinds of worker thread on the standard primitives. Both worker
 * loops sleep on a work event, reset it, then run their closure until it answers false or a stop
 * is asked. CWinBaseThread shares two locks between caller and worker: run_lock_ is held for the
 * length of Run, state_lock_ guards the stopped flag and the exit code. Stopping is a flag plus a
 * wake-up; a running closure is not interrupted, so it must return before the thread can end.
 */
#include "foundation/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/vcl/Classes.h"

namespace {

// The pump interval of CWinMutex::Lock while a hook is registered.
constexpr auto kPumpSlice = std::chrono::milliseconds(10);

// Waits on cv until pred holds or the timeout passes; kWaitForever waits
// without limit.
template <class Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, uint32_t timeoutMs, Pred pred)
{
    // Taken as a number of milliseconds, kWaitForever would end the wait after about 49.7 days.
    if (timeoutMs == kWaitForever) {
        cv.wait(lk, pred);
        return true;
    }
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

} // namespace

uint32_t CurrentThreadId()
{
    // Cached per thread, so the system call is made once. A thread id is never 0, which lets the
    // locks use 0 for "free".
    thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void FatalThreadError()
{
    ReportFatalError("thr Error\r\nEste programa debe cerrarse.", "ERROR");
    // Ends the process without running static destructors or exit handlers, which other threads
    // still at work could collide with.
    std::_Exit(-1);
}

// ---------------------------------------------------------------------------
// CMutex

bool CMutex::Lock(uint32_t timeoutMs)
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> lk(m_);
    waiters_.fetch_add(1);
    bool got = waitFor(cv_, lk, timeoutMs, [&] {
        uint32_t o = owner_.load(std::memory_order_relaxed);
        return o == 0 || o == self;
    });
    waiters_.fetch_sub(1);
    if (!got) return false;
    // The holder only goes one level deeper: after two Locks the depth is 2, and the first Unlock
    // leaves the lock held at depth 1.
    if (owner_.load(std::memory_order_relaxed) == self) {
        depth_.fetch_add(1);
    } else {
        owner_.store(self);
        depth_.store(1);
    }
    return true;
}

bool CMutex::Unlock()
{
    const uint32_t self = CurrentThreadId();
    std::lock_guard<std::mutex> g(m_);
    if (owner_.load(std::memory_order_relaxed) != self || depth_.load() == 0) return false;
    // fetch_sub answers the depth before the subtraction, so 1 means the last level was released.
    // Only one waiter can take the lock, so waking one is enough.
    if (depth_.fetch_sub(1) == 1) {
        owner_.store(0);
        cv_.notify_one();
    }
    return true;
}

// ---------------------------------------------------------------------------
// CWinMutex

CWinMutex::~CWinMutex()
{
    std::lock_guard<std::mutex> g(m_);
    if (owner_ == CurrentThreadId()) {
        owner_ = 0;
        depth_ = 0;
    }
}

// The caller must hold m_. Lock repeats this test after each wait.
bool CWinMutex::tryLocked(uint32_t self)
{
    if (owner_ == 0) {
        owner_ = self;
        depth_ = 1;
        return true;
    }
    if (owner_ == self) {
        ++depth_;
        return true;
    }
    return false;
}

bool CWinMutex::TryLock()
{
    std::lock_guard<std::mutex> g(m_);
    return tryLocked(CurrentThreadId());
}

bool CWinMutex::Lock()
{
    const uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> lk(m_);
    if (tryLocked(self)) return true;
    waiters_.fetch_add(1);
    for (;;) {
        UiPumpHook pump = GetUiPumpHook();
        if (pump) {
            cv_.wait_for(lk, kPumpSlice);
            if (tryLocked(self)) break;
            // m_ must be free during the pump: the code it dispatches may use this same lock, and
            // other threads need m_ to release it.
            lk.unlock();
            pump();
            lk.lock();
        } else {
            cv_.wait(lk);
        }
        // A release during the pump notifies nobody here, so the lock is tried again before the
        // next wait.
        if (tryLocked(self)) break;
    }
    waiters_.fetch_sub(1);
    return true;
}

bool CWinMutex::Unlock()
{
    std::lock_guard<std::mutex> g(m_);
    if (owner_ != CurrentThreadId() || depth_ == 0) return false;
    if (--depth_ == 0) {
        owner_ = 0;
        cv_.notify_one();
    }
    return true;
}

// ---------------------------------------------------------------------------
// CEvent

void CEvent::Set()
{
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
    cv_.notify_all();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
}

bool CEvent::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_);
    return waitFor(cv_, lk, timeoutMs, [&] { return signalled_; });
}

bool CEvent::IsSet()
{
    std::lock_guard<std::mutex> g(m_);
    return signalled_;
}

// ---------------------------------------------------------------------------
// CThread

CThread::CThread(bool createSuspended, AnsiString name, Job job, void* argument)
    : job_(std::move(job)), argument_(argument), name_(std::move(name))
{
    idle_.Set();
    if (!createSuspended) Resume();
}

CThread::~CThread()
{
    Terminate();
    work_.Set();
    idle_.Set();
    WaitFor();
}

void CThread::Resume()
{
    if (started_.load()) return;
    std::lock_guard<std::mutex> g(start_m_);
    // Checked again under the mutex, so that two callers cannot both start a thread; assigning
    // over a joinable std::thread ends the process. started_ is not cleared, so the object runs
    // one thread in its life.
    if (started_.load()) return;
    started_.store(true);
    thread_ = std::thread(&CThread::body, this);
}

void CThread::WaitFor()
{
    // Held through the join, so a second waiter also returns only after the thread has ended,
    // instead of finding the handle already moved away.
    std::lock_guard<std::mutex> j(join_m_);
    std::thread t;
    {
        std::lock_guard<std::mutex> g(start_m_);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) t = std::move(thread_);
    }
    if (t.joinable()) t.join();
}

bool CThread::Wake()
{
    // Signal before resuming: the first run of a suspended thread then sees
    // this wake, and it runs the closure once, not twice.
    work_.Set();
    idle_.Set();
    Resume();
    return true;
}

void CThread::Stop(bool wait)
{
    Terminate();
    Wake();
    if (wait) WaitFor();
}

void CThread::body()
{
    thread_id_.store(CurrentThreadId());
    Execute();
}

void CThread::Execute()
{
    if (!job_) return;
    try {
        running_.store(1);
        // Signals the thread's own work event, so a thread started without a Wake still runs the
        // job once. The Resume inside does nothing, as started_ was set before this thread was
        // created.
        Wake();
        while (!Terminated()) {
            busy_.store(0);
            idle_.Set();
            if (Terminated()) break;
            // The 50 ms limit lets the loop notice a plain Terminate, which sets the flag without
            // signalling.
            if (!work_.Wait(50)) continue;
            if (Terminated()) break;
            // Reset before the run, so that a Wake during the run is kept
            // and runs the closure again.
            work_.Reset();
            idle_.Reset();
            busy_.store(1);
            try {
                // An exception from the job ends this series of runs only; the loop then waits for
                // the next wake.
                while (!Terminated() && job_(argument_)) {
                }
            } catch (...) {
            }
            idle_.Set();
            busy_.store(0);
        }
        idle_.Set();
        running_.store(0);
    } catch (...) {
        running_.store(0);
        idle_.Set();
        FatalThreadError();
    }
}

// ---------------------------------------------------------------------------
// CWinBaseThread

CWinBaseThread::~CWinBaseThread()
{
    if (thread_.joinable()) {
        // A thread cannot join itself, and destroying a joinable std::thread would end the
        // process.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

bool CWinBaseThread::Start()
{
    state_lock_.Lock();
    bool ok = stopped_ ? launch() : true;
    state_lock_.Unlock();
    return ok;
}

bool CWinBaseThread::launch()
{
    // Runs before the new thread exists. CWinThread clears its stop flag here, otherwise a
    // restarted thread would still see the previous stop request.
    if (!Prepare()) return false;
    stopped_ = false;
    // The earlier thread has finished its body (it set stopped under this
    // lock); reap it.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread(&CWinBaseThread::threadProc, this);
    } catch (...) {
        stopped_ = true;
        return false;
    }
    return true;
}

void CWinBaseThread::threadProc(CWinBaseThread* self)
{
    self->thread_id_.store(CurrentThreadId());
    self->threadBody();
}

int CWinBaseThread::threadBody()
{
    run_lock_.Lock();
    int code = 0;
    try {
        code = Run();
    } catch (...) {
        code = 0;
    }
    // Taken before run_lock_ is released, so a Stop that was waiting on run_lock_ finds stopped_
    // already true when it gets the state lock.
    state_lock_.Lock();
    exit_code_ = code;
    stopped_ = true;
    run_lock_.Unlock();
    state_lock_.Unlock();
    return code;
}

bool CWinBaseThread::RequestStopLocked()
{
    state_lock_.Lock();
    bool ok = stopped_ ? true : RequestStop();
    state_lock_.Unlock();
    return ok;
}

int CWinBaseThread::Stop()
{
    state_lock_.Lock();
    // The thread itself cannot wait for its own end.
    if (!stopped_ && thread_id_.load() != CurrentThreadId() && RequestStop()) {
        while (!stopped_) {
            // The worker takes state_lock_ while holding run_lock_, so this side must let go of
            // the first before waiting for the second, or both would block. A thread just launched
            // may not hold run_lock_ yet; the loop then yields and tries again.
            state_lock_.Unlock();
            run_lock_.Lock();
            run_lock_.Unlock();
            std::this_thread::yield();
            state_lock_.Lock();
        }
    }
    int code = exit_code_;
    state_lock_.Unlock();
    return code;
}

bool CWinBaseThread::IsRunning()
{
    state_lock_.Lock();
    bool running = !stopped_;
    state_lock_.Unlock();
    return running;
}

int CWinBaseThread::GetExitCode()
{
    state_lock_.Lock();
    int code = exit_code_;
    state_lock_.Unlock();
    return code;
}

// ---------------------------------------------------------------------------

CWinThread::~CWinThread()
{
    if (IsRunning()) Stop();
}

CWinThreadFn::CWinThreadFn(ThreadFn fn, void* data, bool start) : fn_(fn), data_(data)
{
    if (start && !Start()) throw Exception("ERROR al CREAR el PROCESO");
}

// Stops the thread while fn_, data_ and this class's Run still exist; in a base destructor they
// would be gone.
CWinThreadFn::~CWinThreadFn() { Stop(); }

int CWinThreadFn::Run() { return fn_ ? fn_(data_) : 0; }

// The base must not start the thread, because request_ and the events are constructed after it.
// The owner calls Start; Wake here only signals, unlike CThread::Wake.
CWinThreadFnEx::CWinThreadFnEx(Request request)
    : CWinThreadFn(&CWinThreadFnEx::ServeLoop, this, false), request_(std::move(request))
{
}

CWinThreadFnEx::~CWinThreadFnEx()
{
    Stop(true);
    idle_.Set();
    work_.Set();
}

bool CWinThreadFnEx::Wake()
{
    work_.Set();
    idle_.Set();
    return true;
}

void CWinThreadFnEx::Stop(bool wait)
{
    RequestStopLocked();
    Wake();
    if (wait && IsRunning()) {
        // Gives the loop up to 10 ms to report idle and goes on either way; the wait that counts
        // is the one in CWinBaseThread::Stop.
        idle_.Reset();
        idle_.Wait(10);
        Wake();
        CWinBaseThread::Stop();
    }
}

int CWinThreadFnEx::ServeLoop(void* data)
{
    auto* self = static_cast<CWinThreadFnEx*>(data);
    if (!self->request_) return 0;
    try {
        // No request runs before the first Wake, but a Wake sent before Start is kept by the event
        // and served on the first pass.
        while (!self->StopRequested()) {
            self->idle_.Set();
            if (self->StopRequested()) break;
            if (!self->work_.Wait(50)) continue;
            if (self->StopRequested()) break;
            // Reset before the run, so that a Wake during the run is kept.
            self->work_.Reset();
            self->idle_.Reset();
            self->busy_.store(1);
            try {
                while (!self->StopRequested() && self->request_(self)) {
                }
            } catch (...) {
            }
            self->busy_.store(0);
            self->idle_.Set();
        }
        self->idle_.Set();
        return 0;
    } catch (...) {
        self->idle_.Set();
        FatalThreadError();
    }
}
