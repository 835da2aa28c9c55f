// Dies in the way its first argument names, so the Win32 crash dump tests can look at the
// Error.dmp it leaves; "directory" prints what the writer takes for the executable's directory.
#include "crashdump.h"
#include "signalstack.h"
#include "utf8.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

int* volatile nowhere = nullptr;

void crashInStartup()
{
    *nowhere = 1;
}

DWORD WINAPI crashOnWorkerThread(void*)
{
    // As every thread of the program's own begins.
    const diag::AlternateSignalStack signalStack;
    std::printf("crashing thread %lu\n", GetCurrentThreadId());
    std::fflush(stdout);
    *nowhere = 2;
    return 0;
}

void throwNobodyCatches()
{
    throw std::runtime_error("nobody catches this");
}

void crashOnWorker()
{
    HANDLE thread = CreateThread(nullptr, 0, crashOnWorkerThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, 60 * 1000);
}

void printModuleDirectory()
{
    wchar_t directory[crashdump::moduleDirectoryCapacity];
    const DWORD length = crashdump::ModuleDirectory(directory);
    std::printf("directory=%s\n", toUtf8(std::wstring(directory, length)).c_str());
}

bool is(const char* mode, const char* name)
{
    return std::strcmp(mode, name) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (is(mode, "startup"))
        crashInStartup();
    else if (is(mode, "worker"))
        crashOnWorker();
    else if (is(mode, "exception"))
        throwNobodyCatches();
    else if (is(mode, "directory")) {
        printModuleDirectory();
        return 0;
    }
    std::fprintf(stderr, "crasher: unknown mode '%s' or no crash\n", mode);
    return 2;
}
