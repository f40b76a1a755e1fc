#include "tail_follower.h"

#include <algorithm>
#include <vector>

namespace pagebridge::logtool
{
namespace
{

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SizeOf(HANDLE file, uint64_t& size)
{
    LARGE_INTEGER value = {};
    if (!GetFileSizeEx(file, &value))
    {
        return false;
    }
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool ReadAt(HANDLE file, uint64_t offset, char* buffer, DWORD wanted, DWORD& got)
{
    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    got = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, wanted, &got, nullptr);
}

}  // namespace

DWORD TailFollower::Open()
{
    file.reset(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        return GetLastError();
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (GetFileInformationByHandle(file.get(), &information))
    {
        identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    }
    position = 0;
    return ERROR_SUCCESS;
}

DWORD TailFollower::PrintLast(size_t lines)
{
    const DWORD opened = Open();
    if (opened != ERROR_SUCCESS)
    {
        return opened;
    }
    uint64_t size = 0;
    if (!SizeOf(file.get(), size))
    {
        return GetLastError();
    }
    // Backwards a block at a time until enough line ends are behind the start; the last byte's
    // own terminator does not begin a line.
    constexpr DWORD kBlock = 64 * 1024;
    std::vector<char> block(kBlock);
    uint64_t start = size;
    size_t found = 0;
    bool enough = lines == 0;
    uint64_t end = size;
    while (!enough && end > 0)
    {
        const uint64_t from = end > kBlock ? end - kBlock : 0;
        DWORD got = 0;
        if (!ReadAt(file.get(), from, block.data(), static_cast<DWORD>(end - from), got))
        {
            break;
        }
        for (DWORD i = got; i > 0; --i)
        {
            const uint64_t at = from + i - 1;
            if (block[i - 1] == '\n' && at + 1 < size)
            {
                if (++found == lines)
                {
                    start = at + 1;
                    enough = true;
                    break;
                }
            }
        }
        end = from;
    }
    if (!enough)
    {
        start = 0;
    }
    position = start;
    Drain();
    return ERROR_SUCCESS;
}

void TailFollower::Drain()
{
    if (!file)
    {
        return;
    }
    char buffer[16 * 1024];
    for (;;)
    {
        DWORD got = 0;
        if (!ReadAt(file.get(), position, buffer, sizeof buffer, got) || got == 0)
        {
            break;
        }
        DWORD written = 0;
        WriteFile(out, buffer, got, &written, nullptr);
        position += got;
    }
}

bool TailFollower::Replaced()
{
    // Asked of the name, not of our handle: the handle follows the file to its archive.
    UniqueFileHandle named(
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named)
    {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(named.get(), &information))
    {
        return false;
    }
    const Identity now = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                          information.nFileIndexLow};
    return !(now == identity);
}

void TailFollower::Follow(HANDLE stop, DWORD pollMilliseconds)
{
    while (WaitForSingleObject(stop, pollMilliseconds) == WAIT_TIMEOUT)
    {
        if (!file)
        {
            if (Open() != ERROR_SUCCESS)
            {
                continue;
            }
        }
        // The file's own size tells of lines; a shorter file than the position was emptied by
        // someone else, and is read again from its start.
        uint64_t size = 0;
        if (SizeOf(file.get(), size) && size < position)
        {
            position = 0;
        }
        Drain();
        if (Replaced())
        {
            // What the log wrote before the move is still in the old file: print it, then let go
            // of it, so the archive can be moved again by the next rotation.
            Drain();
            file.reset();
            if (Open() == ERROR_SUCCESS)
            {
                Drain();
            }
        }
    }
}

}  // namespace pagebridge::logtool
