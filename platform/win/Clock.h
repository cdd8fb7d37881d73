// The one clock behind GetTickCount and GetLocalTime. Tests install their own
// clock to set exact ticks and times.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start (wrapping at 2^32).
    virtual DWORD TickCount() = 0;
    virtual void LocalTime(SYSTEMTIME* st) = 0;
};

// Installs a clock (null restores the system clock). The caller keeps the
// clock alive while it is installed.
void SetClock(IClock* clock);
IClock& GetClock();

// A clock whose ticks and time are set by hand; the local time advances with
// the ticks.
class TManualClock : public IClock {
public:
    TManualClock();
    DWORD TickCount() override;
    void LocalTime(SYSTEMTIME* st) override;

    void SetTicks(DWORD ticks);
    void Advance(DWORD ms);
    // Sets the local time (the tick count is left as it is).
    void SetLocalTime(const SYSTEMTIME& st);

private:
    std::mutex m_;
    DWORD ticks_ = 0;
    // Local time as milliseconds since day 0 (30 December 1899).
    int64_t local_ms_ = 0;
};

// RAII installation of a clock for a test.
class TClockScope {
public:
    explicit TClockScope(IClock& c) { SetClock(&c); }
    ~TClockScope() { SetClock(nullptr); }
    TClockScope(const TClockScope&) = delete;
    TClockScope& operator=(const TClockScope&) = delete;
};

// The clock's local time as a date-time value, and conversions.
TDateTime Now();
TDateTime SystemTimeToDateTime(const SYSTEMTIME& st);
// False for a value that cannot be decoded.
bool DateTimeToSystemTime(TDateTime value, SYSTEMTIME& st);
