/*
 * Keeps header fields in a flat list, so lookup is a linear scan and duplicates stay in insertion
 * order. All name matching goes through one comparison that folds only ASCII letters, independent
 * of the locale.
 */
#include "platform/HttpHeaders.h"

#include <algorithm>

namespace quorin::platform {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::set(std::string name, std::string value) {
  // Must run before the name is moved from; the new field then goes to the end, not to the old
  // one's place.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (!namesEqual(fieldName, name)) continue;
    // Tests presence, not emptiness: an empty first value followed by "b" gives ", b".
    if (joined) {
      joined->append(", ").append(fieldValue);
    } else {
      joined = fieldValue;
    }
  }
  return joined;
}

bool HttpHeaders::contains(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return namesEqual(field.first, name); });
}

}  // namespace quorin::platform
