// The exit codes of pagebridge-log, one per kind of outcome, so a script can tell a typo in the
// command line from a key that is not there, a value that is refused and a key it may not touch.
#pragma once

namespace pagebridge::logtool
{

enum class ExitCode : int
{
    kOk = 0,
    kUsage = 1,       // an unknown command or option, a missing or malformed argument
    kMissingKey = 2,  // the settings key (or, for tail, the log file) does not exist
    kOutOfRange = 3,  // a value the log would not read as given
    kNoAccess = 4,    // the key or the file refuses the access the command needs
    kFailed = 5,      // anything else the system refused
};

}  // namespace pagebridge::logtool
