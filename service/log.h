// HarborLog.txt, the time-stamp prefix of both log files, and the error report to the event log.
// Narrow texts are GBK bytes; a log that could not be opened is skipped, never written through.
#pragma once

#include <windows.h>

#include <string>

// Local time as "%d-%d-%d T %d:%d:%d " (no zero padding, a blank at the end).
std::string LogTimestamp();
// The same text for a given time: year, month, day, hour, minute, second.
std::string FormatLogTimestamp(const SYSTEMTIME& time);

void OpenHarborLog();
// Writes what is buffered, so that a run that ends without closing the log keeps its lines.
void FlushHarborLog();
void CloseHarborLog();

// Time stamp + a fixed text that already ends in "\r\n".
void LogLine(const char* text);
// Time stamp + the formatted message + "\r\n".
void LogMessage(const char* format, ...);
// A message whose format takes the time stamp as its first argument.
void LogStampedMessage(const char* format, ...);

// Formats a message into a 1024-byte text (cut at 1023 bytes).
std::string FormatMessageText(const char* format, ...);

// Shows a GBK text with the program's caption, OK button and error icon.
void ShowErrorBox(const std::string& text);

// One error event "<call> failed with <last error>" in the Application event log.
void ReportServiceEvent(const wchar_t* failedCall);
