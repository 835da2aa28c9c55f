#include "batchprocess.h"

#include <windows.h>

BatchProcess::BatchProcess()
{
    // No kill on closing the job: a server that restart.bat started and left running stays up.
    job.reset(CreateJobObjectW(nullptr, nullptr));
    // Created suspended, so that nothing it starts can escape the job before adopt() puts it there.
    setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_SUSPENDED; });
}

BatchProcess::~BatchProcess() = default;

void BatchProcess::adopt()
{
    // Qt keeps the PROCESS_INFORMATION of a running process, thread handle included.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const PROCESS_INFORMATION* information = pid();
    QT_WARNING_POP
    if (!information)
        return;
    if (job)
        AssignProcessToJobObject(job.get(), information->hProcess);
    ResumeThread(information->hThread);
}

void BatchProcess::killTree()
{
    if (job)
        TerminateJobObject(job.get(), 1);
    kill();
}
