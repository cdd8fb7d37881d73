// The card wizard's channel: drives a panel, a caption label, a status
// label, a gauge and a report control (any may be null), pumps the
// application's messages from inside its calls so the wizard stays alive,
// and asks questions with message boxes and the two prompts.
#pragma once

#include <cstdint>
#include <functional>

#include "card/Log.h"
#include "foundation/Strings.h"
#include "platform/vcl/AnsiString.h"

class TControl;
class TCGauge;

class CWizzardLog : public CLog {
public:
    CWizzardLog(const char* caption, TControl* panel, TControl* captionLabel, TControl* statusLabel, TCGauge* gauge,
                TControl* messages, uint8_t* abortFlag, uint8_t* busyFlag, HWND owner);
    ~CWizzardLog() override;

    HWND GetOwner() override { return m_owner; }
    void SetAbort(uint8_t value) override;
    void BeginStage(const char* caption, int32_t maximum) override;
    void SetProgress(int32_t position) override;
    void SetStatus(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void EndStage() override;
    bool AskString(const char* prompt, char* buffer, int32_t size) override;
    void SetQuestion(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void AddOption(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int32_t AskOption() override;
    void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void AddDetail(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    bool AskYesNo(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsAborted() override;

    // The message pump (default: the UI host's); tests count the pumps.
    static void SetPump(std::function<void()> pump);
    // Restarts the process-wide throttling clocks (tests).
    static void ResetClocks();

    int32_t StageMaximum() const { return m_max; }
    int32_t LastPercentage() const { return m_lastPercent; }

private:
    void Pump();
    void AppendLineOnce(const AnsiString& text);

    uint8_t* m_busy;
    uint8_t* m_abort;
    TControl* m_panel;
    TControl* m_caption;
    TControl* m_status;
    TCGauge* m_gauge;
    TControl* m_messages;
    HWND m_owner;
    AnsiString m_lastLine;
    AnsiString m_lastStatus;
    CStringList m_options;
    int32_t m_optionCount = 0;
    int32_t m_max = 100;
    int32_t m_lastPercent = -1;
};
