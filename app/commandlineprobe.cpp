/*
 * Tests only the tail, so a line shorter than the ending never matches.
 */
#include "commandlineprobe.h"

bool isRefusedCommandLine(const QString& commandLine)
{
    const QString refusedEnding = QStringLiteral("prefetch:8");
    return commandLine.right(refusedEnding.size()) == refusedEnding;
}
