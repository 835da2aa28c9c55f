/*
 * Keeps one process-wide handle to HarborLog.txt and routes every log write through WriteLog,
 * which writes nothing while that handle is empty and leaves the caller's last-error code as it
 * was. LogMessage adds the time stamp and "\r\n" itself, while LogStampedMessage writes only the
 * formatted text. Formatting always goes through VFormat's 1024-byte buffer. ReportServiceEvent is
 * separate from the file and writes one error event to the event log.
 */
#include "log.h"

#include "handles.h"
#include "lasterror.h"
#include "names.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

FilePtr harborLog;

std::string VFormat(const char* format, va_list args)
{
    char text[1024] = {};
    // vsnprintf cuts longer output at 1023 bytes and still ends it with a zero, so the returned
    // text is never more than 1023 bytes.
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// Log writes never change the last-error code that the caller still reports.
void WriteLog(const std::string& line)
{
    LastErrorOnExit lastError;
    lastError.keep();
    if (harborLog)
        fwrite(line.data(), 1, line.size(), harborLog.get());
}

} // namespace

std::string FormatLogTimestamp(const SYSTEMTIME& time)
{
    char text[128] = {};
    snprintf(text, sizeof text, "%d-%d-%d T %d:%d:%d ", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond);
    return text;
}

std::string LogTimestamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatLogTimestamp(now);
}

void OpenHarborLog()
{
    // Opening with "wb+" empties any earlier file, so each run starts a fresh log in the working
    // directory; if the open fails, the handle stays empty and later writes are skipped.
    harborLog.reset(fopen("HarborLog.txt", "wb+"));
}

void FlushHarborLog()
{
    if (harborLog)
        fflush(harborLog.get());
}

void CloseHarborLog()
{
    harborLog.reset();
}

void LogLine(const char* text)
{
    WriteLog(LogTimestamp() + text);
}

void LogMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = VFormat(format, args);
    va_end(args);
    WriteLog(LogTimestamp() + message + "\r\n");
}

void LogStampedMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLog(VFormat(format, args));
    va_end(args);
}

std::string FormatMessageText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void ShowErrorBox(const std::string& text)
{
    MessageBoxA(nullptr, text.c_str(), kMessageBoxCaption, MB_OK | MB_ICONERROR);
}

void ReportServiceEvent(const wchar_t* failedCall)
{
    // Read before RegisterEventSourceW, whose own outcome could replace the code being reported.
    const DWORD error = GetLastError();
    EventSource source(RegisterEventSourceW(nullptr, kServiceName));
    if (!source)
        return;
    wchar_t eventText[80] = {};
    // A count of 79 leaves the last of the 80 zeroed characters alone, so a cut-off text still
    // ends in a zero.
    _snwprintf(eventText, 79, L"%ls failed with %d", failedCall, static_cast<int>(error));
    const wchar_t* strings[2] = {kServiceName, eventText};
    ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, 0xC0020001, nullptr, 2, 0, strings, nullptr);
}
