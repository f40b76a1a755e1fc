// The library's locks are the SDK's (pagebridge/lock.h): Lockable, taken through ScopedLock only.
// Declared there because the Topic helper that provider modules link embeds them.
#pragma once

#include "pagebridge/lock.h"
