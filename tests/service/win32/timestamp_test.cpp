// Checks the log time-stamp text of HarborService for a table of times: no zero padding,
// one blank at the end. Prints each failing row; the exit code counts them.
#include "log.h"

#include <cstdio>
#include <string>

namespace {

struct Row {
    const char* name;
    SYSTEMTIME time; // year, month, day of week, day, hour, minute, second, milliseconds
    const char* expected;
};

const Row kRows[] = {
    {"single digits are not padded", {2024, 7, 5, 26, 3, 5, 9, 0}, "2024-7-26 T 3:5:9 "},
    {"midnight is all zeros", {2000, 1, 6, 1, 0, 0, 0, 0}, "2000-1-1 T 0:0:0 "},
    {"two-digit fields stay whole", {2026, 12, 6, 12, 23, 59, 59, 999}, "2026-12-12 T 23:59:59 "},
};

} // namespace

int main()
{
    int failures = 0;
    for (const Row& row : kRows) {
        const std::string actual = FormatLogTimestamp(row.time);
        if (actual != row.expected) {
            printf("%s: got \"%s\", expected \"%s\"\n", row.name, actual.c_str(), row.expected);
            ++failures;
        }
    }
    return failures;
}
