// Times the life of the installed service "zadiruze" under the service manager, RUNS times:
// from StartServiceW to the RUNNING state, and from the stop control to the end of the
// service process. Prints the median, minimum and maximum of each in milliseconds.
#include "handles.h"
#include "servicestatus.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr DWORD kLimitMs = 60000;

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// Polls without a pause, so the figure is not rounded up to a sleep interval.
bool WaitRunning(SC_HANDLE service)
{
    const ULONGLONG deadline = GetTickCount64() + kLimitMs;
    while (QueryStatus(service).dwCurrentState != SERVICE_RUNNING) {
        if (GetTickCount64() > deadline)
            return false;
    }
    return true;
}

void PrintFigures(const char* what, std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    const double median = n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    printf("%-32s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", what, median, figures.front(),
           figures.back(), n);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 9;
    ServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ServiceHandle service(scm ? OpenServiceW(scm.get(), L"zadiruze", SERVICE_ALL_ACCESS) : nullptr);
    if (!service) {
        fprintf(stderr, "the service \"zadiruze\" is not installed (%lu)\n", GetLastError());
        return 1;
    }

    std::vector<double> toRunning, toProcessEnd;
    for (int run = 0; run < runs; ++run) {
        const LARGE_INTEGER started = Now();
        if (!StartServiceW(service.get(), 0, nullptr) || !WaitRunning(service.get())) {
            fprintf(stderr, "run %d: the service did not start (%lu)\n", run, GetLastError());
            return 1;
        }
        toRunning.push_back(Milliseconds(started, Now()));

        KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, QueryStatus(service.get()).dwProcessId));
        SERVICE_STATUS status{};
        const LARGE_INTEGER stopping = Now();
        if (!process || !ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ||
            WaitForSingleObject(process.get(), kLimitMs) != WAIT_OBJECT_0) {
            fprintf(stderr, "run %d: the service did not stop (%lu)\n", run, GetLastError());
            return 1;
        }
        toProcessEnd.push_back(Milliseconds(stopping, Now()));
    }
    PrintFigures("StartServiceW -> RUNNING", toRunning);
    PrintFigures("stop control -> process end", toProcessEnd);
    return 0;
}
