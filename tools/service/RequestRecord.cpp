#include "tools/service/RequestRecord.h"

#include <strings.h>

namespace quorin::service {

std::string RequestRecord::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

std::string RequestRecord::queryValue(const std::string& name) const {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(pos, end - pos);
    const std::size_t eq = piece.find('=');
    if (piece.substr(0, eq) == name)
      return eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

}  // namespace quorin::service
