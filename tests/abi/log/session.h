// The run's logger and what the cases, in their order, learnt of it: the fixture every case of
// the log's host shares. There is one logger per process and Init works once, so the cases do
// not each get a fresh one: the first takes the reference, the settings' cases make the key and
// the folder and call Init, the file's cases read the header and the closing text back, and the
// last release ends it all. A child process has a session of its own. Main thread only.
#pragma once

#include <windows.h>

#include <string>

#include "log_place.h"
#include "pagebridge/pagebridge.h"

namespace logabi
{

struct Session
{
    // The count the logger's fields hold.
    LONG Count() const;
    // Whatever a failed case left behind: the reference given back, the key and the folder gone.
    void End();

    pagebridge::LogInterface* logger =
        nullptr;  // the reference this host keeps from the first case to the last
    LogPlace place;
    std::string header;        // the header as the first opening wrote it, read back
    std::string closing;       // what a reopening writes before it closes the old file
    bool initialised = false;  // Init succeeded, so the file cases have something to read
};

extern Session session;

}  // namespace logabi
