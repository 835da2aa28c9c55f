#pragma once

#include <QString>

// A command line that ends in "prefetch:8" (compared case-sensitively) is not a start the user asked
// for; the program refuses it.
bool isRefusedCommandLine(const QString& commandLine);
