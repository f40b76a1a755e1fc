// Names for the subjects of the hub's tests (listeners, windows), so that expected call and
// message sequences can be written as data: "L0", "W1". Any thread may name and look up.
#pragma once

#include <string>

namespace hubtest
{

// Gives subject a name until it is forgotten.
void NameSubject(const void* subject, const std::string& name);
void ForgetSubject(const void* subject);
// The name given to a subject, or its address.
std::string NameOf(const void* subject);

}  // namespace hubtest
