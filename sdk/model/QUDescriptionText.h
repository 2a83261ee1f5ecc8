// Small text pieces shared by the advert and creative descriptions: printf-style numbers,
// the text printed for an absent value, and the "label or a single space" rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::description {

// What an absent object prints as.
inline constexpr std::string_view kNullText = "(null)";

// "%f": six decimals.
std::string fixed(double value);
// "%d".
std::string integer(std::int64_t value);
// "%@" of a text that may be absent.
std::string object(const std::optional<std::string>& value);
// `label` followed by the value when the value is present and not empty; a single space
// otherwise.
std::string labelled(std::string_view label, const std::optional<std::string>& value);

}  // namespace quorin::description
