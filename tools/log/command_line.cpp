/*
 * Splits the command line once, in the constructor, into the command, plain words and option-value
 * pairs; the other methods only look things up in the result. A fault met while splitting is
 * stored rather than thrown, and Problem returns it ahead of the checks that need a command's own
 * option list.
 */
#include "command_line.h"

#include "base/text.h"

namespace pagebridge::logtool
{
namespace
{

constexpr const wchar_t* kValueOptions[] = {L"--key", L"--host", L"--file", L"-n", L"--folder"};
constexpr const wchar_t* kFlagOptions[] = {L"-f", L"--create", L"--help", L"-h"};

bool IsOneOf(const std::wstring& word, const auto& names)
{
    for (const wchar_t* name : names)
    {
        if (word == name)
        {
            return true;
        }
    }
    return false;
}

// A lone "-" has size 1 and counts as a word, as does "-5"; "-n" is an option.
bool LooksLikeOption(const std::wstring& word)
{
    return word.size() > 1 && word[0] == L'-' && !(word[1] >= L'0' && word[1] <= L'9');
}

}  // namespace

std::string Narrow(const std::wstring& text)
{
    return ToAnsi(text.c_str(), text.size());
}

CommandLine::CommandLine(int argc, wchar_t** argv)
{
    int i = 1;
    // An option in first place leaves command empty and i at 1, so the loop still records it, as
    // with "--help" alone.
    if (i < argc && !LooksLikeOption(argv[i]))
    {
        command = argv[i++];
    }
    for (; i < argc; ++i)
    {
        const std::wstring word = argv[i];
        if (!LooksLikeOption(word))
        {
            words.push_back(word);
            continue;
        }
        if (IsOneOf(word, kFlagOptions))
        {
            options.emplace_back(word, std::wstring());
            continue;
        }
        if (!IsOneOf(word, kValueOptions))
        {
            // The first fault is kept; splitting goes on, so a later --help still reaches options.
            if (problem.empty())
            {
                problem = "unknown option " + Narrow(word);
            }
            continue;
        }
        if (i + 1 >= argc)
        {
            if (problem.empty())
            {
                problem = Narrow(word) + " needs a value";
            }
            continue;
        }
        // The next word is taken whatever it looks like: "--key --host" stores "--host" as the
        // value of --key.
        options.emplace_back(word, argv[++i]);
    }
}

bool CommandLine::Has(const wchar_t* option) const
{
    for (const auto& [name, value] : options)
    {
        if (name == option)
        {
            return true;
        }
    }
    return false;
}

const std::wstring* CommandLine::Value(const wchar_t* option) const
{
    for (const auto& [name, value] : options)
    {
        if (name == option)
        {
            return &value;
        }
    }
    return nullptr;
}

std::string CommandLine::Problem(const std::vector<const wchar_t*>& allowed) const
{
    if (!problem.empty())
    {
        return problem;
    }
    for (size_t i = 0; i < options.size(); ++i)
    {
        const std::wstring& name = options[i].first;
        if (name == L"--help" || name == L"-h")
        {
            // Help passes for every command, even when repeated.
            continue;
        }
        if (!IsOneOf(name, allowed))
        {
            return Narrow(name) + " is not an option of " +
                   (command.empty() ? "this command" : Narrow(command));
        }
        // Value returns the first match, so a second value would go unnoticed if it were not
        // refused here.
        for (size_t j = 0; j < i; ++j)
        {
            if (options[j].first == name)
            {
                return Narrow(name) + " is given twice";
            }
        }
    }
    return std::string();
}

}  // namespace pagebridge::logtool
