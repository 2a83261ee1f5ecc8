// The locks the SDK uses: a re-entrant lock for each session's advert state, and one
// process-wide mutex for registries that the whole process shares.
#pragma once

#include <mutex>

namespace quorin::platform {

// Re-entrant: the holding thread may take it again, as nested session operations do.
using RecursiveLock = std::recursive_mutex;

// The process-wide mutex. Once-only initialisation is std::call_once with a std::once_flag.
std::mutex& processWideMutex();

}  // namespace quorin::platform
