// LogInterface by slot, as a host written from the slot list alone calls it. Only the slots
// every caller relies on have their operations; the Unfixed slots are there to keep the count.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "pagebridge/pagebridge.h"

namespace logabi
{

class LogSlots
{
public:
    virtual void Unfixed0() = 0;
    virtual HRESULT LogFormat(const wchar_t* format, ...) = 0;           // 1
    virtual HRESULT LogV(const wchar_t* format, va_list arguments) = 0;  // 2
    virtual void Unfixed3() = 0;
    virtual int GetLevel() = 0;  // 4
    virtual void Unfixed5() = 0;
    virtual void Unfixed6() = 0;
    virtual void Unfixed7() = 0;
    virtual int ApplySettings() = 0;  // 8
    virtual void Unfixed9() = 0;
    virtual void Unfixed10() = 0;
    virtual HRESULT GetRegistryLocation(HKEY* root, wchar_t* keyPath, uint32_t capacity) = 0;  // 11
    virtual void Unfixed12() = 0;
    virtual void Unfixed13() = 0;
    virtual int WriteLine(const wchar_t* text, uint32_t length) = 0;  // 14
};

// Slot 1 spelled out as the Microsoft ABI passes a variadic member: caller-cleans, the object as
// the first stack argument, no register.
using LogFormatEntry = HRESULT(__cdecl*)(void* self, const wchar_t* format, ...);

inline LogSlots* SlotsOf(pagebridge::LogInterface* log)
{
    return reinterpret_cast<LogSlots*>(log);
}

inline HRESULT CallLogV(LogSlots* log, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = log->LogV(format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace logabi
