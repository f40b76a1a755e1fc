/*
 * Keeps the names tests give to addresses, under one lock, so that recorded calls read the same in
 * every run; an address without a name is shown as its pointer value.
 */
#include "subject_names.h"

#include <cstdio>
#include <map>

#include "pagebridge/lock.h"

using namespace pagebridge;

namespace hubtest
{
namespace
{

Lockable namesLock;  // guards names
std::map<const void*, std::string> names;

}  // namespace

void NameSubject(const void* subject, const std::string& name)
{
    ScopedLock lock(namesLock);
    // Naming an address again replaces its earlier name.
    names[subject] = name;
}

void ForgetSubject(const void* subject)
{
    ScopedLock lock(namesLock);
    names.erase(subject);
}

std::string NameOf(const void* subject)
{
    ScopedLock lock(namesLock);
    const auto found = names.find(subject);
    if (found != names.end())
    {
        return found->second;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", subject);
    return text;
}

}  // namespace hubtest
