/*
 * Serves the Win32 tick count, local time and sleep from POSIX clocks, and converts between
 * SYSTEMTIME and TDateTime. Tick and time queries go through one atomic pointer, which starts at
 * the built-in system clock and can be switched at run time. The manual clock keeps its ticks and
 * local milliseconds under its own mutex. Sleep bypasses the installed clock and waits in real
 * time.
 */
#include "platform/win/Clock.h"

#include <cerrno>
#include <ctime>

namespace {
class SystemClock : public IClock {
public:
    DWORD TickCount() override
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        // Keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned differences
        // stay right across one wrap.
        return static_cast<DWORD>(ms);
    }
    void LocalTime(SYSTEMTIME* st) override
    {
        timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t {};
        time_t secs = ts.tv_sec;
        localtime_r(&secs, &t);
        st->wYear = static_cast<WORD>(t.tm_year + 1900);
        st->wMonth = static_cast<WORD>(t.tm_mon + 1);
        st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
        st->wDay = static_cast<WORD>(t.tm_mday);
        st->wHour = static_cast<WORD>(t.tm_hour);
        st->wMinute = static_cast<WORD>(t.tm_min);
        // tm_sec can be 60 in a leap second, which is folded into 59.
        st->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
        st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
    }
};

SystemClock g_system;
std::atomic<IClock*> g_clock {&g_system};

constexpr int64_t kMsPerDay = 86400000;
} // namespace

void SetClock(IClock* clock) { g_clock.store(clock ? clock : &g_system); }
IClock& GetClock() { return *g_clock.load(); }

DWORD GetTickCount() { return GetClock().TickCount(); }
void GetLocalTime(SYSTEMTIME* st)
{
    if (st) GetClock().LocalTime(st);
}

void Sleep(DWORD ms)
{
    timespec req {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the unslept time in rem; going on with it keeps the
    // full wait.
    timespec rem {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

TDateTime SystemTimeToDateTime(const SYSTEMTIME& st)
{
    TDateTime d = 0, t = 0;
    if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, d)) return 0;
    // A bad time still gives the date at midnight, while a bad date gives 0, which is also the
    // value of day 0 itself.
    if (!TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, t)) return d;
    return d + t;
}

bool DateTimeToSystemTime(TDateTime value, SYSTEMTIME& st)
{
    int y, mo, d, h, mi, s, ms;
    if (!DecodeDateTime(value, y, mo, d, h, mi, s, ms)) return false;
    // DayOfWeek counts from 1 = Sunday, wDayOfWeek from 0 = Sunday.
    int dow = DayOfWeek(value);
    st = SYSTEMTIME {static_cast<WORD>(y), static_cast<WORD>(mo), static_cast<WORD>(dow - 1), static_cast<WORD>(d),
                     static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), static_cast<WORD>(ms)};
    return true;
}

TDateTime Now()
{
    SYSTEMTIME st {};
    GetLocalTime(&st);
    return SystemTimeToDateTime(st);
}

// ---- TManualClock ----

TManualClock::TManualClock()
{
    // 1 January 2000, midnight.
    int32_t day = 0;
    TryEncodeDayNumber(2000, 1, 1, day);
    local_ms_ = int64_t(day) * kMsPerDay;
}

DWORD TManualClock::TickCount()
{
    std::lock_guard<std::mutex> g(m_);
    return ticks_;
}

void TManualClock::LocalTime(SYSTEMTIME* st)
{
    int64_t ms;
    {
        std::lock_guard<std::mutex> g(m_);
        ms = local_ms_;
    }
    int64_t day = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    TDateTime v = static_cast<double>(day) + static_cast<double>(rest) / static_cast<double>(kMsPerDay);
    SYSTEMTIME out {};
    if (DateTimeToSystemTime(v, out)) {
        // Exact parts from the integer milliseconds.
        out.wHour = static_cast<WORD>(rest / 3600000);
        // For rest = 45296789 the four parts are 12, 34, 56 and 789.
        out.wMinute = static_cast<WORD>(rest / 60000 % 60);
        out.wSecond = static_cast<WORD>(rest / 1000 % 60);
        out.wMilliseconds = static_cast<WORD>(rest % 1000);
    }
    *st = out;
}

void TManualClock::SetTicks(DWORD ticks)
{
    std::lock_guard<std::mutex> g(m_);
    ticks_ = ticks;
}

void TManualClock::Advance(DWORD ms)
{
    std::lock_guard<std::mutex> g(m_);
    // The ticks wrap at 2^32 while the 64-bit local time runs on.
    ticks_ += ms;
    local_ms_ += ms;
}

void TManualClock::SetLocalTime(const SYSTEMTIME& st)
{
    int32_t day = 0;
    // An invalid date leaves the clock as it was; wDayOfWeek is ignored.
    if (!TryEncodeDayNumber(st.wYear, st.wMonth, st.wDay, day)) return;
    int64_t ms = ((int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    std::lock_guard<std::mutex> g(m_);
    local_ms_ = int64_t(day) * kMsPerDay + ms;
}
