/*
 * Turns codes and exceptions into errors of one domain. A code gets a localized text plus the
 * extra, so 7012 with "404" ends in ":404"; an exception keeps its own reason and skips the
 * lookup.
 */
#include "sdk/session/QUError.h"

#include "platform/LocalizedStrings.h"
#include "platform/NamedException.h"

namespace quorin {

platform::Error QUError::errorFromCode(std::int64_t code, const std::optional<std::string>& extra) {
  // The key carries the code as a 32-bit number; the error keeps all 64 bits.
  const std::string key = "ERR_CODE_" + std::to_string(static_cast<std::int32_t>(code));
  std::string description = platform::LocalizedStrings::localizedString(key, "");
  if (extra && !extra->empty()) description += ":" + *extra;
  return platform::Error{kErrorDomain, code, description};
}

platform::Error QUError::exceptionToError(const std::exception& exception) {
  std::optional<std::string> reason;
  // A named exception supplies its own reason; for others what() serves instead.
  if (const auto* named = dynamic_cast<const platform::NamedException*>(&exception)) {
    reason = named->reason();
  } else {
    reason = exception.what();
  }
  return platform::Error{kErrorDomain, QNErrorCaughtException, reason};
}

}  // namespace quorin
