// Installing, starting and removing the service "zadiruze", and the exam-server check.
#pragma once

#include "handles.h"

// Probe, first-run installation (firewall rules, service creation), exam-server check.
void EnsureServiceInstalled();
// Opens the SCM into scm and the service with full access; failures are logged.
ServiceHandle OpenInstalledService(ServiceHandle& scm);
// Creates the service for the quoted command and sets its description.
ServiceHandle CreateServiceEntry(ServiceHandle& scm, const wchar_t* quotedCommand);
// Starts the service unless it already runs; the last error tells why it could not.
bool StartInstalledService();
// Stops the service if needed and deletes it; the last error tells why it could not.
bool RemoveInstalledService();
// True when a process with exactly this executable file name (letter case counts) runs.
bool IsProcessRunning(const wchar_t* imageName);
