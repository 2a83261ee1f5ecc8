/*
 * Builds transport errors and recognises them again by domain and code together, so another
 * domain's equal number never matches.
 */
#include "platform/HttpError.h"

namespace quorin::platform {

Error makeHttpError(HttpErrorCode code, std::string description) {
  return Error{kHttpErrorDomain, static_cast<std::int64_t>(code), std::move(description)};
}

bool isHttpError(const Error& error, HttpErrorCode code) {
  return error.domain == kHttpErrorDomain && error.code == static_cast<std::int64_t>(code);
}

}  // namespace quorin::platform
