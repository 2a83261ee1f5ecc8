#include "platform/LocalizedStrings.h"

#include <map>
#include <mutex>

#include "platform/NoDestructor.h"

namespace quorin::platform {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, std::string> texts;
};

Table& table() {
  static NoDestructor<Table> shared;
  return *shared;
}

}  // namespace

void LocalizedStrings::setTranslation(const std::string& key, const std::string& text) {
  std::lock_guard lock(table().mutex);
  table().texts[key] = text;
}

void LocalizedStrings::removeAllTranslations() {
  std::lock_guard lock(table().mutex);
  table().texts.clear();
}

std::string LocalizedStrings::localizedString(const std::string& key,
                                              const std::string& defaultValue) {
  std::lock_guard lock(table().mutex);
  auto it = table().texts.find(key);
  if (it != table().texts.end()) return it->second;
  return defaultValue.empty() ? key : defaultValue;
}

}  // namespace quorin::platform
