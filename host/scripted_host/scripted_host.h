// The scripted host double: the host executable's root object and services for a program that
// loads the plug-in, shared by the reference host and the unit tests. Every answer comes from the
// behaviour (HostBehaviour), and every call is reported, after it is answered, to the sink the
// host was made with: the tests record the calls, the reference host prints them.
//
// The program that links the double defines ProcessHost(); the AcquireHostRoot and
// ReleaseHostRoot this library exports answer for that host. The root and the services are members
// of the host: the plug-in's counts go up and down and never destroy them, so the host must
// outlive every count the plug-in holds (a global or a host that is never deleted does).
//
// Threading: the plug-in may call the services from any thread; the sink sees each call on the
// calling thread. Reset, ReleaseHeld and the examined members (handlers, registrations,
// requests) belong to the program's thread while the plug-in is not calling.
#pragma once

#include <windows.h>

#include "host_behaviour.h"
#include "host_call_sink.h"
#include "pagebridge/pagebridge.h"
#include "scripted_command_service.h"
#include "scripted_control_service.h"
#include "scripted_page_service.h"
#include "scripted_request_service.h"
#include "scripted_root.h"
#include "scripted_text_service.h"
#include "scripted_threshold_service.h"

namespace scripted
{

class ScriptedHost
{
public:
    ScriptedHost(HostCallSink& sink, const HostBehaviour& behaviour);
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // Takes the host's own count on every service, as a host that keeps its services alive by
    // counting them does: after a balanced run each count is 1 again. Once, before the plug-in runs.
    void HoldServices();

    // Gives back everything the plug-in left with the host, brings a command service that died
    // back, and answers as behaviour says from now on. The sink hears OnReset last.
    void Reset(const HostBehaviour& newBehaviour = HostBehaviour());
    // Gives back the counts the host keeps on the plug-in's handlers and module, and forgets the
    // requests it took.
    void ReleaseHeld();

    // What the executable's exports do.
    void AcquireRoot(pagebridge::HostRoot** out);
    void ReleaseRoot(pagebridge::HostRoot* given);

    HostCallSink& Sink() { return sink; }

    HostBehaviour behaviour;
    ScriptedRoot root;
    ScriptedControlService control;
    ScriptedCommandService command;
    pagebridge::StaticObject<ScriptedPageService> page;
    pagebridge::StaticObject<ScriptedThresholdService> threshold;
    pagebridge::StaticObject<ScriptedTextService> text;
    pagebridge::StaticObject<ScriptedRequestService> request;

private:
    HostCallSink& sink;
    LONG ownCount = 0;  // the count the host keeps on each service of its own
};

// The host of this process, which its AcquireHostRoot and ReleaseHostRoot answer for. Defined by
// the program that links the double.
ScriptedHost& ProcessHost();

}  // namespace scripted
