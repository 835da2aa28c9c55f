// Owners for the handles of the service host: each one is released by the call that belongs to it.
#pragma once

#include "winhandle.h"

#include <cstdio>
#include <memory>
#include <type_traits>

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

using KernelHandle = platform::WinHandle;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct EventSourceCloser {
    void operator()(HANDLE source) const { DeregisterEventSource(source); }
};
using EventSource = std::unique_ptr<void, EventSourceCloser>;
