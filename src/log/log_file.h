// LogFile: the file the log writes: opening it where the path rules say (with their fallbacks),
// its header, its closing text, its size and rotation, and the group commit that takes the lines
// of many threads to it in few writes.
//
// Lifetime: a member of the logger, named by its Init; destruction closes the file without the
// closing text, which belongs to reopening only.
//
// Threading: any thread. fileLock guards the file and every write to it; the size test of every
// line and Flush read without it. The level, mode, size limit and rotation count come from the
// settings the logger holds, read without a lock as every line reads them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/lock.h"
#include "base/unique_handle.h"
#include "log/group_commit.h"
#include "log/log_seams.h"
#include "log/log_settings.h"

namespace pagebridge
{

inline constexpr wchar_t kClosingText[] = L"==== log closed ====\r\n";

// The file is written through this one seam, WriteFile unless a test sets another.
using LogFileWriter = BOOL(WINAPI*)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                    LPOVERLAPPED overlapped);

class LogFile
{
public:
    explicit LogFile(const LogSettings& settings) : settings(settings) {}
    ~LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Once, by Init: the file's name (the folder comes from Place) and the module whose version
    // heads the file.
    void Name(const wchar_t* fileName, HMODULE newModule);
    const std::wstring& FileName() const { return name; }

    // Where the settings put the file now. An open file stays where it is until the next
    // opening; a fallback an opening chose stays while the configured path is the same.
    void Place(std::wstring configured);

    // Closes the file being written with the closing text, then opens it again for the current
    // level and mode: archived first when it has a rotation count, with a header. 0 when no file
    // could be opened anywhere.
    int Open();
    // True when the file was last opened (or closed) for this level and mode.
    bool IsOpenedFor(const LogSettings& wanted) const
    {
        return wanted.level == openedLevel.load(std::memory_order_relaxed) &&
               wanted.mode == openedMode.load(std::memory_order_relaxed);
    }

    // One line, in ANSI: true when the write that carried it took all of its bytes. Lines that
    // arrive during a write go out together in the next one.
    bool Commit(const char* data, size_t size)
    {
        return commit.Commit(data, size, &LogFile::CommitBatch, this);
    }

    // Reopens the file when it has grown by the size limit since it was opened. A cheap look
    // first, without the lock, as every line pays it: the size is our own count.
    void RotateIfFull()
    {
        if (file && settings.sizeLimit != 0 && IsFull())
        {
            ReopenFull();
        }
    }

    // E_FAIL without a file; otherwise flushes it and gives the system a moment.
    HRESULT Flush();
    // The path of the file being written, or of the one the next opening starts from.
    HRESULT GetPath(wchar_t* buffer, uint32_t capacity);

private:
    friend class LogTestAccess;

    // The group commit's write: one batch of ANSI lines to the open file, under fileLock.
    static bool CommitBatch(void* context, const char* data, size_t size);
    // With fileLock held: writes the bytes to the open file and counts them; true when all of
    // them were written.
    bool WriteBytesLocked(const char* data, size_t size);
    bool WriteTextLocked(const wchar_t* text, size_t length);
    // Decides again under fileLock, so that one crossing of the limit makes one reopening.
    void ReopenFull();
    // Counted from the size the file had when it was opened: a file that could not be moved
    // away, or is kept on purpose, is reopened once per limit's worth of growth, not per line.
    bool IsFull() const
    {
        const uint64_t due = uint64_t{reopenBase.load(std::memory_order_relaxed)} + settings.sizeLimit;
        return fileSize.load(std::memory_order_relaxed) >= due;
    }
    // With fileLock held: moves the file to its archive; 0 when the move failed.
    int Rotate();
    // The header, built once from the module's version resource.
    int BuildHeader();

    const LogSettings& settings;  // the logger's; read without a lock
    Lockable fileLock;  // guards file, path, configuredPath, movePending, closingWritten, rotationNumber,
                        // header and every write to the file; see Logger for the order
    UniqueHandle file;  // guarded by fileLock, but read without it by the size test and Flush
    bool closingWritten = false;
    std::wstring name;
    HMODULE module = nullptr;
    // The file being written, or the one the next opening starts from; a fallback chosen by an
    // opening (the user's data folder, a name with the process id) stays until the folder
    // setting itself changes.
    std::wstring path;
    // Where the settings put the file, as Place was told last; moved to path by the next
    // opening when movePending says it changed.
    std::wstring configuredPath;
    bool movePending = false;
    std::wstring header;
    uint32_t rotationNumber = 1;
    // The level and mode the file was last opened or closed for: an apply reopens when the loaded
    // settings differ from these, so that a level set in memory first (SaveLevel) still opens the
    // file when its registry change arrives. Written by Open under fileLock; read by the applies
    // under the logger's applyLock, hence atomic.
    std::atomic<int> openedLevel{LogLevel::kOff};
    std::atomic<uint32_t> openedMode{LogMode::kBoth};
    GroupCommit commit;
    // The bytes in the open file as this log wrote them, and their number when it was opened.
    // Written under fileLock, read without it by the size test of every line.
    std::atomic<uint32_t> fileSize{0};
    std::atomic<uint32_t> reopenBase{0};
    LogFileWriter fileWriter = WriteFile;
    std::atomic<LogSeams*> seams{nullptr};  // null but in tests
};

}  // namespace pagebridge
