// The channel through which every card tool reports its progress, status
// and report lines and asks its questions. Texts are printf formats; a
// ready-made text goes in as an argument of "%s", never as the format.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/ui/WinUser.h"

class CLog {
public:
    virtual ~CLog() = default;
    virtual HWND GetOwner() = 0;
    virtual void SetAbort(uint8_t value) = 0;
    virtual void BeginStage(const char* caption, int32_t maximum) = 0;
    virtual void SetProgress(int32_t position) = 0;
    virtual void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void EndStage() = 0;
    virtual bool AskString(const char* prompt, char* buffer, int32_t size) = 0;
    virtual void SetQuestion(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void AddOption(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual int32_t AskOption() = 0;
    // A null format empties the report.
    virtual void AddMessage(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void AddDetail(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual bool AskYesNo(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual bool IsAborted() = 0;
};

// A channel without a window: it shows nothing, answers every yes-or-no
// question with yes, picks the first option, declines text prompts and is
// never aborted. The command-line checker, benchmarks and fuzz targets run
// the card tools through it; subclasses print what they want to keep.
class CQuietLog : public CLog {
public:
    HWND GetOwner() override { return nullptr; }
    void SetAbort(uint8_t) override {}
    void BeginStage(const char*, int32_t) override {}
    void SetProgress(int32_t) override {}
    void SetStatus(const char*, ...) override {}
    void EndStage() override {}
    bool AskString(const char*, char*, int32_t) override { return false; }
    void SetQuestion(const char*, ...) override {}
    void AddOption(const char*, ...) override {}
    int32_t AskOption() override { return 0; }
    void AddMessage(const char*, ...) override {}
    void AddDetail(int32_t, const char*, ...) override {}
    bool AskYesNo(const char*, ...) override { return true; }
    bool IsAborted() override { return false; }
};

// A quiet channel that keeps its report lines: each formatted line (at most
// 2047 bytes, Windows-1252) goes to ReportLine.
class CReportLineLog : public CQuietLog {
public:
    void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        if (!format) return;
        char line[2048];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        ReportLine(line);
    }

protected:
    virtual void ReportLine(const char* line) = 0;
};
