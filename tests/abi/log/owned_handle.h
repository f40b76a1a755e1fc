// A handle of this host, closed when it goes: the pipes, events, processes and threads of a
// child that a case starts. Neither copied nor moved; single-threaded.
#pragma once

#include <windows.h>

namespace logabi
{

class OwnedHandle
{
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Reset(); }

    HANDLE Get() const { return handle; }
    HANDLE* Put()
    {
        Reset();
        return &handle;
    }
    void Reset()
    {
        if (handle != nullptr)
        {
            CloseHandle(handle);
            handle = nullptr;
        }
    }

private:
    HANDLE handle;
};

}  // namespace logabi
