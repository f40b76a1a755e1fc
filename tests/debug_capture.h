// Receives what OutputDebugStringW sends, as a debugger would: through the DBWIN_BUFFER mapping
// and its two events, on a thread of its own. One capture per process at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.h"

namespace testhost
{

class DebugCapture
{
public:
    DebugCapture()
    {
        bufferReady.reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
        dataReady.reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
        mapping.reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER"));
        view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 4096));
        reader = std::thread([this] { Read(); });
    }

    ~DebugCapture()
    {
        stopping = true;
        SetEvent(dataReady.get());
        reader.join();
        // The handles close after the view, as members in the reverse of their order.
        UnmapViewOfFile(view);
    }

    bool Ready() const { return view != nullptr; }

    // Every line received since the last call, once the capture has caught up with this thread.
    std::vector<std::string> Take()
    {
        const std::string marker = "capture-marker-" + std::to_string(++markers);
        OutputDebugStringA(marker.c_str());
        for (int i = 0; i < 500; ++i)
        {
            {
                std::lock_guard<std::mutex> guard(mutex);
                for (size_t at = 0; at < lines.size(); ++at)
                {
                    if (lines[at] == marker)
                    {
                        std::vector<std::string> taken(lines.begin(), lines.begin() + static_cast<long>(at));
                        lines.erase(lines.begin(), lines.begin() + static_cast<long>(at) + 1);
                        return taken;
                    }
                }
            }
            Sleep(10);
        }
        return {"capture timed out"};
    }

private:
    void Read()
    {
        const DWORD self = GetCurrentProcessId();
        while (!stopping)
        {
            SetEvent(bufferReady.get());
            if (WaitForSingleObject(dataReady.get(), 1000) != WAIT_OBJECT_0 || stopping)
            {
                continue;
            }
            DWORD pid = 0;
            memcpy(&pid, view, sizeof pid);
            if (pid == self)
            {
                std::lock_guard<std::mutex> guard(mutex);
                lines.emplace_back(view + sizeof pid);
            }
        }
    }

    pagebridge::UniqueHandle bufferReady;
    pagebridge::UniqueHandle dataReady;
    pagebridge::UniqueHandle mapping;
    const char* view = nullptr;
    std::atomic<bool> stopping{false};
    std::thread reader;
    std::mutex mutex;
    std::vector<std::string> lines;
    int markers = 0;
};

}  // namespace testhost
