// Runs one call of the export's Win32 file layer on the paths it is given, wide as the command line
// brings them (Chinese characters and blanks included), and prints its result for the shell script
// that checks it: for "copy", "error=CODE" and, on failure, "text=" the system's text for it; for
// "extended", "path=" the extended form.
#include "nativefile.h"
#include "utf8.h"

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"extended") == 0) {
        std::printf("path=%s\n", toUtf8(nativefile::extendedPath(argv[2])).c_str());
        return 0;
    }
    if (argc != 4 || std::wcscmp(argv[1], L"copy") != 0) {
        std::fprintf(stderr, "usage: nativefile copy SOURCE TARGET | nativefile extended PATH\n");
        return 2;
    }
    const DWORD error = nativefile::copyNewFile(argv[2], argv[3]);
    std::printf("error=%lu\n", static_cast<unsigned long>(error));
    if (error != ERROR_SUCCESS)
        std::printf("text=%s\n", toUtf8(nativefile::errorText(error)).c_str());
    return 0;
}
