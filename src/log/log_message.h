// LogMessage: the library's one diagnostic call. Writes a line through the process-wide logger
// when its level is 3 or more; creates the logger on first use. Any thread may call it. The
// format is always a literal at the call site (wide strings as %ls); never pass outside text as
// the format.
#pragma once

namespace pagebridge
{

void LogMessage(const wchar_t* format, ...);

}  // namespace pagebridge
