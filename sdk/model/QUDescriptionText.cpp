#include "sdk/model/QUDescriptionText.h"

#include <cstdio>

namespace quorin::description {

std::string fixed(double value) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%f", value);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer)
    return std::string(buffer, static_cast<std::size_t>(n));
  // Very large magnitudes need more room than the stack buffer.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", value);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string integer(std::int64_t value) { return std::to_string(value); }

std::string object(const std::optional<std::string>& value) {
  return value ? *value : std::string(kNullText);
}

std::string labelled(std::string_view label, const std::optional<std::string>& value) {
  if (!value || value->empty()) return " ";
  std::string text(label);
  text += *value;
  return text;
}

}  // namespace quorin::description
