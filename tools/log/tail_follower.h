// TailFollower: prints the end of a log file and then what is written to it, across the log's
// rotation (the file moved to its archive name and a new one made in its place) and reopening.
//
// The file is opened with every kind of sharing, delete included, so the log can still move it
// to its archive while it is followed. Each poll asks whether the name still means the file that
// is open (volume and file index): once it does not, the rest of the old file is printed, then
// the new file from its start. One thread; Follow returns once stop is signalled.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/unique_handle.h"

namespace pagebridge::logtool
{

class TailFollower
{
public:
    // The bytes go to out as they are in the file, with its own line ends: a handle, not a stream,
    // so no text mode adds a CR to them.
    TailFollower(std::wstring path, HANDLE out) : path(std::move(path)), out(out) {}

    // Opens the file and prints its last lines (all of them when it has fewer); the position is
    // then its end. Returns the system's error of opening it, ERROR_SUCCESS when it opened.
    DWORD PrintLast(size_t lines);
    // Prints what the file gains until stop is signalled, looking every pollMilliseconds. A file
    // not there yet (or between the move and the new one) is waited for.
    void Follow(HANDLE stop, DWORD pollMilliseconds = 100);

private:
    struct Identity
    {
        DWORD volume = 0;
        DWORD indexHigh = 0;
        DWORD indexLow = 0;
        bool operator==(const Identity&) const = default;
    };

    DWORD Open();
    // Copies what lies between the position and the end of the open file.
    void Drain();
    // Whether the name now stands for another file than the open one (or for none).
    bool Replaced();

    std::wstring path;
    HANDLE out;
    UniqueFileHandle file;
    Identity identity;
    uint64_t position = 0;
};

}  // namespace pagebridge::logtool
