// Why a reader refused its input. In builds with assertions (no NDEBUG) each
// check that refuses outside bytes notes a short reason code and its place;
// tests of damaged files assert the reason, so a table of cases shows which
// check caught each one. Release builds note nothing.
//
//     if (count > left) return Refused("dbf: record count");
#pragma once

struct CRefusal {
    const char* reason = nullptr;  // "<format>: <check>"; null when none was noted
    const char* file = nullptr;
    int line = 0;
};

#ifndef NDEBUG
inline thread_local CRefusal g_lastRefusal;
// Notes the refusal; answers false for the check to return.
inline bool NoteRefusal(const char* reason, const char* file, int line)
{
    g_lastRefusal = CRefusal{reason, file, line};
    return false;
}
#define Refused(reason) NoteRefusal(reason, __FILE__, __LINE__)
// The last refusal noted on this thread.
inline CRefusal LastRefusal() { return g_lastRefusal; }
inline void ClearRefusal() { g_lastRefusal = CRefusal{}; }
constexpr bool kRefusalsNoted = true;
#else
// Answers false; the reason is evaluated and dropped (no "statement has no
// effect" where a refusal stands alone before a break).
inline constexpr bool DropRefusal(const char*) { return false; }
#define Refused(reason) DropRefusal(reason)
inline CRefusal LastRefusal() { return CRefusal{}; }
inline void ClearRefusal() {}
constexpr bool kRefusalsNoted = false;
#endif
