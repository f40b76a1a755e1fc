/*
 * Turns the addresses in journal lines back into names and compares whole sequences as one string.
 * Name files a subject under its address, and Rename finds each eight-digit address in a line and
 * puts in what NameOf returns for it. CheckCalls joins the lines before it compares them, so a
 * mismatch can print both sides whole.
 */
#include "harness.h"

#include <cstdlib>
#include <map>
#include <utility>

namespace hubabi
{

namespace
{

volatile LONG idsMade = 0;
std::map<uintptr_t, std::string> names;  // main thread only

}  // namespace

HMODULE library = nullptr;
pagebridge::AcquireEventHubFunction acquireHub = nullptr;
pagebridge::ReleaseEventHubFunction releaseHub = nullptr;

GUID NewId()
{
    // The increment returns the new value in one atomic step, so two threads never share n; the
    // first id starts with 0x4ab10001.
    const unsigned long n = static_cast<unsigned long>(InterlockedIncrement(&idsMade));
    return {0x4ab10000 + n, 0x7e57, 0x4d1b, {0x9a, 0xb1, 0x68, 0x75, 0x62, 0x00, 0x00, 0x01}};
}

HubSlots* Slots(pagebridge::EventHub* hub)
{
    return reinterpret_cast<HubSlots*>(hub);
}

const SignedObjectFields& FieldsOf(pagebridge::EventHub* hub)
{
    // The static_cast steps to the virtual base, whose offset is looked up at run time;
    // reinterpreting hub itself would read the wrong bytes.
    return *reinterpret_cast<const SignedObjectFields*>(static_cast<const pagebridge::SignedObject*>(hub));
}

void Name(const void* subject, std::string name)
{
    names[reinterpret_cast<uintptr_t>(subject)] = std::move(name);
}

std::string NameOf(const void* subject)
{
    const auto found = names.find(reinterpret_cast<uintptr_t>(subject));
    if (found != names.end())
    {
        return found->second;
    }
    // An unnamed subject keeps the @XXXXXXXX spelling: nine characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "@%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(subject)));
    return text;
}

std::string Rename(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i)
    {
        // An @ with fewer than eight characters after it is copied as it stands.
        if (line[i] == '@' && i + 9 <= line.size())
        {
            const std::string digits = line.substr(i + 1, 8);
            const uintptr_t value = std::strtoul(digits.c_str(), nullptr, 16);
            out += NameOf(reinterpret_cast<const void*>(value));
            // Skips the digits; the loop's own step passes one more. With the @ at 12, i becomes
            // 20 and the next character read is 21.
            i += 8;
            continue;
        }
        out += line[i];
    }
    return out;
}

std::string Numbered(const std::string& prefix, size_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(number));
    return prefix + text;
}

std::string Join(const Lines& lines, const char* separator)
{
    std::string all;
    for (const std::string& line : lines)
    {
        all += all.empty() ? "" : separator;
        all += line;
    }
    return all;
}

std::string Join(const CountList& counts)
{
    std::string all;
    for (LONG count : counts)
    {
        all += all.empty() ? "" : " ";
        char text[16];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(count));
        all += text;
    }
    return all;
}

bool CheckCalls(const Lines& actual, const char* expected, const char* text, const char* file, int line)
{
    const std::string joined = Join(actual, "; ");
    const bool ok = joined == expected;
    if (!abitest::Check(ok, text, file, line))
    {
        std::printf("         expected [%s]\n         got      [%s]\n", expected, joined.c_str());
        std::fflush(stdout);
    }
    return ok;
}

const char* currentRow = nullptr;

}  // namespace hubabi
