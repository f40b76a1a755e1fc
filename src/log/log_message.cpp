#include "log/log_message.h"

namespace pagebridge
{

// Until the logger exists, diagnostics go nowhere.
void LogMessage(const wchar_t*, ...)
{
}

}  // namespace pagebridge
