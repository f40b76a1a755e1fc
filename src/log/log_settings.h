// LogSettings: the values of the settings key (pagebridge/log.h names them) as the log applies
// them. A new setting gets its value name there, its row in log_setting_table.h, its field here,
// and its read and write-back in LogSettingsStore.
#pragma once

#include <cstdint>

#include "pagebridge/log.h"

namespace pagebridge
{

struct LogSettings
{
    int level = LogLevel::kOff;
    uint32_t mode = LogMode::kBoth;
    int rotationCount = 1;
    uint32_t sizeLimit = 0;  // bytes; 0 none
    uint32_t temporary = 0;
    int64_t startTime = 0;  // _time64 seconds; 0 none

    // Nothing is asked of any output.
    bool Silent() const { return level == LogLevel::kOff || mode == LogMode::kNone; }
};

// Temporary logging lasts this long from its start, in seconds.
inline constexpr int64_t kTemporaryLifetime = 86400;

}  // namespace pagebridge
