/*
 * Ties the services to one behaviour and one sink, and routes the exported root functions to the
 * process's host. HoldServices sets the count that Reset later restores on a command service that
 * died.
 */
#include "scripted_host.h"

#include <initializer_list>

using namespace pagebridge;

namespace scripted
{

// The services receive the host before sink is bound, so their constructors may keep the reference
// but must not report through it.
ScriptedHost::ScriptedHost(HostCallSink& sink, const HostBehaviour& behaviour)
    : behaviour(behaviour),
      root(*this),
      control(*this),
      command(*this),
      page(*this),
      threshold(*this),
      text(*this),
      request(*this),
      sink(sink)
{}

void ScriptedHost::HoldServices()
{
    for (RefCounted* service :
         std::initializer_list<RefCounted*>{&control, &command, &page, &threshold, &text, &request})
    {
        service->AddRef();
    }
    ownCount = 1;
}

void ScriptedHost::ReleaseHeld()
{
    control.ReleaseHandlers();
    command.ReleaseRegistrations();
    request.requests.clear();
}

void ScriptedHost::Reset(const HostBehaviour& newBehaviour)
{
    // Held counts go back before the behaviour changes, so a call the plug-in makes during its
    // release still gets the old answers.
    ReleaseHeld();
    if (!IsLive(&command))
    {
        command.Revive(ownCount);
    }
    behaviour = newBehaviour;
    root.SetLive(!behaviour.rootNotLive);
    sink.OnReset();
}

void ScriptedHost::AcquireRoot(HostRoot** out)
{
    const bool handOut = !behaviour.rootNull;
    // When the root is withheld, *out keeps whatever the caller put there.
    if (handOut)
    {
        *out = &root;
    }
    sink.OnAcquireHostRoot(handOut);
}

void ScriptedHost::ReleaseRoot(HostRoot* given)
{
    sink.OnReleaseHostRoot(given == &root);
}

}  // namespace scripted

// The exports live in the file that defines the host's constructor, so that a program that makes a
// host takes them in from the library.
extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(HostRoot** root)
{
    scripted::ProcessHost().AcquireRoot(root);
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(HostRoot* root)
{
    scripted::ProcessHost().ReleaseRoot(root);
}
