/*
 * Keeps the process-wide diagnostic flags in one atomic word, created on first use, so threads can
 * read, replace or add bits without a lock.
 */
#include "sdk/session/QNSessionProperties.h"

#include <atomic>

namespace quorin {
namespace {

std::atomic<std::int64_t>& flagWord() {
  static std::atomic<std::int64_t> flags{QNSessionProperties::kInitialDebugFlags};
  return flags;
}

}  // namespace

std::int64_t QNSessionProperties::debugFlags() { return flagWord().load(); }
void QNSessionProperties::setDebugFlags(std::int64_t flags) { flagWord().store(flags); }
void QNSessionProperties::addDebugFlags(std::int64_t flags) { flagWord().fetch_or(flags); }

}  // namespace quorin
