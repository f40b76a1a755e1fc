// What every part of the log's conformance host shares: the DLL's exports, the job that ends
// the children with the host, and the helpers that read what the logger wrote.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace logabi
{

// pagebridge.dll and its two exports of the logger, loaded by main or by a child's own steps.
extern HMODULE library;
extern pagebridge::GetLoggerFunction getLogger;
extern pagebridge::ReleaseLoggerFunction releaseLogger;

// Ends every child with this host, also when the watchdog ends it.
extern HANDLE children;

// The exit code of a child process whose every check passed.
inline constexpr int kChildPassed = 42;

// Unique per run even where process ids come back: the time, the counter and the process id.
std::wstring UniqueName();
std::wstring Widened(const char* text);
bool IsDirectory(const std::wstring& path);

// The whole file, read beside the logger, which keeps it open for writing.
std::string ReadBytes(const std::wstring& path);
// Lines without their terminators; *whole tells whether the text ended with one.
std::vector<std::string> SplitLines(const std::string& bytes, bool* whole = nullptr);
bool EndsWith(const std::string& text, const std::string& tail);
bool StartsWith(const std::string& text, const std::string& head);
std::string Ansi(const std::wstring& text);
// A line prefix carries, in this order, day, month, year, hour, minute, second, millisecond and
// the writer's thread id, all as numbers; what separates them is the logger's own business.
bool PrefixNames(const std::string& prefix, DWORD threadId);

}  // namespace logabi
