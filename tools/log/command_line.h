// CommandLine: the words after the command, split into options and the rest.
//
// "--key X", "--host X", "--file X", "-n X" and "--folder X" take a value; "-f", "--create" and
// "--help" (or "-h") do not. A word that starts with a dash and a digit is a value, not an option,
// so "level -1" is refused for its range rather than as an unknown option. Which options a
// command accepts is the command's business (Accepts). Value type, made once per run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pagebridge::logtool
{

class CommandLine
{
public:
    // argv[0] is the program, argv[1] the command.
    CommandLine(int argc, wchar_t** argv);

    const std::wstring& Command() const { return command; }
    // The words that are neither options nor their values, in order.
    const std::vector<std::wstring>& Words() const { return words; }
    bool Has(const wchar_t* option) const;
    // The option's value, or null when it was not given.
    const std::wstring* Value(const wchar_t* option) const;
    bool WantsHelp() const { return Has(L"--help") || Has(L"-h"); }

    // An empty text when every option was known, given once and given its value; otherwise what
    // is wrong, in the console's code page. allowed lists the options the command accepts.
    std::string Problem(const std::vector<const wchar_t*>& allowed) const;

private:
    std::wstring command;
    std::vector<std::wstring> words;
    std::vector<std::pair<std::wstring, std::wstring>> options;  // name, value ("" for a flag)
    std::string problem;                                         // found while splitting
};

// The console's narrow form of a wide text, for messages.
std::string Narrow(const std::wstring& text);

}  // namespace pagebridge::logtool
