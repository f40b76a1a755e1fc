// The prefix of every log line: "dd.mm.yyyy hh:mm:ss.mmm [thread] ", in local time. Any thread;
// each keeps its own last prefix.
#pragma once

#include <cstddef>

namespace pagebridge
{

// Writes the prefix at line, terminated; returns its length, at most 47.
size_t ComposeLinePrefix(wchar_t* line);

}  // namespace pagebridge
