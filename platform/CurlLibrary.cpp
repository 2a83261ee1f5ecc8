/*
 * Runs curl's global set-up once and keeps the result, so a failure is answered to later callers
 * too.
 */
#include "platform/CurlLibrary.h"

#include <curl/curl.h>

#include <mutex>

namespace quorin::platform {

bool initialiseCurlLibrary() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

}  // namespace quorin::platform
