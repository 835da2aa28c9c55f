#include "batchprocess.h"

#include <signal.h>
#include <unistd.h>

BatchProcess::BatchProcess() = default;

BatchProcess::~BatchProcess() = default;

void BatchProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: the interpreter leads a new group, which its own
    // children inherit, so one kill reaches them all.
    ::setpgid(0, 0);
}

void BatchProcess::adopt()
{
}

void BatchProcess::killTree()
{
    const pid_t group = static_cast<pid_t>(processId());
    if (group > 0)
        ::kill(-group, SIGKILL);
    kill();
}
