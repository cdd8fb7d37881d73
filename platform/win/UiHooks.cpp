/*
 * Keeps the two process-wide hooks in atomic pointers, so one thread may set what another reads;
 * ReportFatalError loads its pointer once, so the null test and the call see the same hook.
 */
#include "platform/win/UiHooks.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<UiPumpHook> g_pumpHook{nullptr};
std::atomic<FatalErrorHook> g_fatalHook{nullptr};

void DefaultFatal(const char* text, const char* caption)
{
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
}

} // namespace

void SetUiPumpHook(UiPumpHook hook) { g_pumpHook.store(hook); }
UiPumpHook GetUiPumpHook() { return g_pumpHook.load(); }

void SetFatalErrorHook(FatalErrorHook hook) { g_fatalHook.store(hook); }

void ReportFatalError(const char* text, const char* caption)
{
    FatalErrorHook hook = g_fatalHook.load();
    (hook ? hook : DefaultFatal)(text, caption);
}
