// The service body: status reports to the SCM, the control handler and the service's main function.
#pragma once

#include <windows.h>

// Main function of the service "zadiruze" in the dispatcher's service table.
void WINAPI ServiceEntry(DWORD argc, LPWSTR* argv);
// Plain control handler: a stop kills every exam server and lets ServiceEntry end the process.
void WINAPI ServiceControlHandler(DWORD control);
void ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
