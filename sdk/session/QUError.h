// The SDK's error factory: every failure the SDK itself reports to the host is made here, in
// the SDK's error domain, with a code from the table below and a localized description.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace quorin {

// The SDK's error codes.
enum QNErrorCode : std::int64_t {
  QNErrorCaughtException = 5000,  // an exception while starting network work
  QNErrorEmptyBody = 7002,        // extra: the URL that was requested
  QNErrorMissingHeader = 7004,    // node/session-id header, or a positive Retry-After
  QNErrorPlayerAlreadyAttached = 7009,
  QNErrorLiveSessionStatus = 7012,       // extra: the status
  QNErrorMasterPlaylistCheck = 7013,     // extra: the master playlist URL
  QNErrorRedirectStatus = 7015,          // extra: the status
  QNErrorNotAServiceUrl = 7016,          // extra: the stream URL
  QNErrorNonLinearSessionStatus = 7017,  // extra: the status
};

class QUError {
 public:
  // The one domain of every error the SDK makes.
  static constexpr const char* kErrorDomain = "com.quorin.sdk";

  QUError() = delete;

  // Description: the host's text for "ERR_CODE_<code>" (the key itself when it has none),
  // then ":" and `extra` when that is present and not empty. The text is used as it is.
  static platform::Error errorFromCode(std::int64_t code, const std::optional<std::string>& extra);
  // Code 5000 with the exception's reason as the description (none when it has no reason).
  static platform::Error exceptionToError(const std::exception& exception);
};

}  // namespace quorin
