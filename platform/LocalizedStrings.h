// The host application's string table. The SDK reads no file: the host sets translations
// in code. Thread-safe.
#pragma once

#include <string>

namespace quorin::platform {

class LocalizedStrings {
 public:
  static void setTranslation(const std::string& key, const std::string& text);
  static void removeAllTranslations();
  // The host's text for `key`; otherwise `defaultValue` when it is not empty; otherwise
  // the key itself.
  static std::string localizedString(const std::string& key, const std::string& defaultValue = "");
};

}  // namespace quorin::platform
