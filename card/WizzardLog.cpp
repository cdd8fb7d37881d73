/*
 * Shows the progress of a long task on a set of optional controls. A caller opens a stage, reports
 * positions and status texts and then ends the stage; these calls update the controls and run the
 * message pump at a limited rate. The last percentage, status and report line are remembered, so
 * that repeated values cost no redraw. A question and its options collect in one list, the
 * question first, which AskOption hands to the prompt.
 */
#include "card/WizzardLog.h"

#include <cstdarg>
#include <cstdio>

#include "card/Prompts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiHost.h"
#include "platform/win/Windows.h"

namespace {

std::function<void()> g_pump;

// The two throttling clocks, shared by every channel of the process.
struct Clock {
    bool started = false;
    DWORD last = 0;
};
Clock g_progressClock, g_statusClock;

AnsiString FormatText(size_t limit, const char* format, va_list ap)
{
    // The limit includes the closing zero, so a longer text is cut: 260 keeps at most 259
    // characters.
    std::vector<char> buf(limit);
    std::vsnprintf(buf.data(), limit, format, ap);
    return AnsiString(buf.data());
}

} // namespace

void CWizzardLog::SetPump(std::function<void()> pump) { g_pump = std::move(pump); }

void CWizzardLog::ResetClocks()
{
    g_progressClock = Clock {};
    g_statusClock = Clock {};
}

void CWizzardLog::Pump()
{
    if (g_pump) g_pump();
    else PumpUiEvents();
}

CWizzardLog::CWizzardLog(const char* caption, TControl* panel, TControl* captionLabel, TControl* statusLabel,
                         TCGauge* gauge, TControl* messages, uint8_t* abortFlag, uint8_t* busyFlag, HWND owner)
    : m_busy(busyFlag), m_abort(abortFlag), m_panel(panel), m_caption(captionLabel), m_status(statusLabel),
      m_gauge(gauge), m_messages(messages), m_owner(owner)
{
    if (m_gauge) m_gauge->SetMaxValue(100);
    if (m_messages) m_messages->SetCaption("");
    if (m_caption) {
        m_caption->SetCaption(caption ? caption : "");
        m_caption->Show();
    }
    if (m_status) {
        m_status->SetCaption("");
        m_status->Show();
    }
    if (m_panel) m_panel->Show();
    if (m_gauge) m_gauge->Show();
    if (m_abort) *m_abort = 0;
    if (m_busy) *m_busy = 1;
}

CWizzardLog::~CWizzardLog()
{
    if (m_gauge) m_gauge->Hide();
    if (m_panel) m_panel->Hide();
    if (m_caption) m_caption->Hide();
    if (m_status) m_status->Hide();
    if (m_busy) *m_busy = 0;
}

void CWizzardLog::SetAbort(uint8_t value)
{
    if (m_abort) *m_abort = value;
}

void CWizzardLog::BeginStage(const char* caption, int32_t maximum)
{
    m_lastLine = "";
    m_lastStatus = "";
    m_max = maximum;
    // No position from 0 up gives -1, so the first SetProgress of a stage, even at 0, updates the
    // gauge.
    m_lastPercent = -1;
    if (m_gauge) {
        // The gauge gets at least 1, while m_max keeps the value as given, so that SetProgress can
        // tell a stage without a range.
        m_gauge->SetMaxValue(maximum > 0 ? maximum : 1);
        m_gauge->SetProgress(0);
    }
    if (m_caption) m_caption->SetCaption(caption ? caption : "");
    if (m_status) m_status->SetCaption("");
    if (m_gauge) m_gauge->Show();
    if (m_caption) m_caption->Show();
    if (m_status) m_status->Show();
    if (m_panel) m_panel->Show();
    Pump();
    // Cleared after the pump, so that an abort raised by an event handled there does not carry
    // over into the stage.
    if (m_abort) *m_abort = 0;
}

void CWizzardLog::SetProgress(int32_t position)
{
    const DWORD now = GetTickCount();
    if (!g_progressClock.started) {
        g_progressClock.started = true;
        g_progressClock.last = now;
    }
    // 64-bit percentages; a stage without a positive maximum shows nothing.
    if (m_max > 0) {
        const int64_t pct64 = int64_t(position) * 100 / m_max;
        const int32_t pct = int32_t(pct64 > INT32_MAX ? INT32_MAX : pct64 < INT32_MIN ? INT32_MIN : pct64);
        // Only a new whole percentage redraws: with a maximum of 200, positions 50 and 51 both
        // give 25, and 52 gives 26.
        if (pct != m_lastPercent) {
            m_lastPercent = pct;
            if (m_gauge) m_gauge->SetProgress(position);
            Pump();
            g_progressClock.last = GetTickCount();
        }
    }
    // Events must be handled even while the percentage stands still, so more than 100 ms without a
    // pump forces one. The unsigned difference survives a wrap of the tick counter.
    if (GetTickCount() - g_progressClock.last > 100) {
        Pump();
        g_progressClock.last = GetTickCount();
    }
}

void CWizzardLog::SetStatus(const char* format, ...)
{
    const DWORD now = GetTickCount();
    if (!g_statusClock.started) {
        g_statusClock.started = true;
        g_statusClock.last = now;
    }
    // Texts within 20 ms of the clock's mark are dropped before any formatting. Once started, the
    // mark moves only with the pump below, so in between the caption changes without one.
    if (now - g_statusClock.last < 20) return;
    va_list ap;
    va_start(ap, format);
    const AnsiString line = FormatText(260, format, ap);
    va_end(ap);
    if (!m_lastStatus.IsEmpty() && m_lastStatus == line) return;
    m_lastStatus = line;
    if (m_status) m_status->SetCaption(line);
    if (GetTickCount() - g_statusClock.last > 100) {
        Pump();
        g_statusClock.last = GetTickCount();
    }
}

void CWizzardLog::EndStage()
{
    m_lastPercent = 100;
    if (m_gauge) m_gauge->SetProgress(m_max);
    Pump();
}

bool CWizzardLog::AskString(const char* prompt, char* buffer, int32_t size)
{
    return FormGetString()->Execute(prompt, buffer, size);
}

void CWizzardLog::SetQuestion(const char* format, ...)
{
    m_optionCount = 0;
    m_options.Clear();
    va_list ap;
    va_start(ap, format);
    m_options.Add(FormatText(1024, format, ap));
    va_end(ap);
}

void CWizzardLog::AddOption(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const AnsiString answer = FormatText(1024, format, ap);
    va_end(ap);
    AnsiString line;
    // The letters start again after Z: the option with index 26 is A once more.
    line.sprintf("%c: ", char('A' + (m_optionCount % 26)));
    m_options.Add(line + answer);
    ++m_optionCount;
}

int32_t CWizzardLog::AskOption() { return FormGetOption()->Execute(&m_options); }

void CWizzardLog::AppendLineOnce(const AnsiString& text)
{
    if (!m_messages) return;
    // Only a repeat of the line just before is skipped; the same text may return later.
    if (!m_lastLine.IsEmpty() && m_lastLine == text) return;
    m_lastLine = text;
    m_messages->SetCaption(m_messages->Caption() + "\n" + text);
}

void CWizzardLog::AddMessage(const char* format, ...)
{
    if (!format) {
        if (m_messages) {
            m_messages->SetCaption("");
            m_lastLine = "";
        }
        Pump();
        return;
    }
    va_list ap;
    va_start(ap, format);
    const AnsiString line = FormatText(260, format, ap);
    va_end(ap);
    AppendLineOnce(line);
    Pump();
}

void CWizzardLog::AddDetail(int32_t, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const AnsiString line = FormatText(260, format, ap);
    va_end(ap);
    AppendLineOnce(line);
}

bool CWizzardLog::AskYesNo(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const AnsiString text = FormatText(1024, format, ap);
    va_end(ap);
    return MessageBox(m_owner, text.c_str(), "ATENCION!", MB_ICONQUESTION | MB_YESNO) == IDYES;
}

bool CWizzardLog::IsAborted()
{
    // The pump runs first, so that a click still waiting can set the flag before it is read.
    Pump();
    return m_abort && *m_abort != 0;
}
