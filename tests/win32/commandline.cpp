// Prints platform::commandLine() as UTF-8, so a test can compare it with what it passed.
#include "platform.h"
#include "utf8.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", toUtf8(platform::commandLine()).c_str());
    return 0;
}
