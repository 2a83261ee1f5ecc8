/*
 * Turns the text form of a fault into a Fault bound to a route, and writes the help for that
 * syntax. One text is cut at its first colon into route and actions, and the actions are applied
 * from left to right to a Fault that starts with no effect. A list of texts goes through the same
 * parser one by one, with a check that no route comes twice. The first mistake ends the parse with
 * an empty result and a message in `error`, which is left untouched on success.
 */
#include "tools/service/Fault.h"

#include <charconv>
#include <cstdlib>

namespace quorin::service {
namespace {

// Accepts the text only if the number uses up all of it: "503" passes, while "503x", " 503",
// "+503" and an empty text give nothing.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Fault::ForRoute> Fault::parse(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "a fault is written ROUTE:ACTION[,ACTION...]";
    return std::nullopt;
  }
  const auto route = routeFromName(text.substr(0, colon));
  if (!route) {
    error = "unknown route \"" + std::string(text.substr(0, colon)) + "\"";
    return std::nullopt;
  }
  ForRoute out{*route, Fault{}};
  std::string_view rest = text.substr(colon + 1);
  if (rest.empty()) {
    error = "a fault needs at least one action";
    return std::nullopt;
  }
  while (!rest.empty()) {
    // Commas are cut before an action is looked at, so a body text or header value cannot contain
    // one: "body=a,b" sets the body to "a" and then fails on "b" as an unknown action.
    const std::size_t comma = rest.find(',');
    const std::string_view action = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Only the first '=' separates, so "body=a=b" gives the value "a=b". hasValue tells "body="
    // from "body", which the empty value alone could not.
    const std::size_t eq = action.find('=');
    const std::string_view key = action.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : action.substr(eq + 1);
    const bool hasValue = eq != std::string_view::npos;
    Fault& f = out.fault;
    // A repeated status, delay, body or times replaces the earlier one, while remove-header and
    // header add up.
    if (key == "status" && hasValue) {
      const auto code = number<int>(value);
      if (!code || *code < 100 || *code > 599) {
        error = "status must be a number from 100 to 599";
        return std::nullopt;
      }
      f.status = *code;
    } else if (key == "delay" && hasValue) {
      char* end = nullptr;
      // strtod needs a terminated string, which a view into the middle of the text is not.
      const std::string digits(value);
      const double seconds = std::strtod(digits.c_str(), &end);
      // The range is tested in negated form so that "nan", which strtod accepts, is refused too.
      if (digits.empty() || *end != '\0' || !(seconds >= 0.0 && seconds <= 3600.0)) {
        error = "delay must be a number of seconds from 0 to 3600";
        return std::nullopt;
      }
      f.delaySeconds = seconds;
    } else if (key == "drop" && !hasValue) {
      f.dropConnection = true;
    } else if (key == "empty-body" && !hasValue) {
      f.body = std::string();
    } else if (key == "body" && hasValue) {
      f.body = std::string(value);
    } else if (key == "truncate-body" && !hasValue) {
      f.truncateBody = true;
    } else if (key == "remove-header" && hasValue && !value.empty()) {
      f.removedHeaders.emplace_back(value);
    } else if (key == "header" && hasValue && value.find(':') != std::string_view::npos &&
               value.find(':') > 0) {
      // The name ends at the first colon and the value is kept as written, spaces and further
      // colons included; "header=X:" sets an empty value.
      const std::size_t c = value.find(':');
      f.headers.emplace_back(std::string(value.substr(0, c)), std::string(value.substr(c + 1)));
    } else if (key == "times" && hasValue) {
      const auto count = number<int>(value);
      if (!count || *count < 1) {
        error = "times must be a positive number";
        return std::nullopt;
      }
      f.times = *count;
    } else {
      error = "unknown fault action \"" + std::string(action) + "\"";
      return std::nullopt;
    }
  }
  if (!out.fault.hasEffect()) {
    error = "a fault needs an action that changes the answer, not only times or delay=0";
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<Fault::ForRoute>> Fault::parseEach(const std::vector<std::string>& texts,
                                                             std::string& error) {
  std::vector<ForRoute> faults;
  for (const auto& text : texts) {
    auto fault = parse(text, error);
    if (!fault) {
      // Puts the offending text in front, since the message from parse does not say which of
      // several texts failed.
      error = text + ": " + error;
      return std::nullopt;
    }
    for (const auto& earlier : faults) {
      if (earlier.route != fault->route) continue;
      error = text + ": route \"" + std::string(routeName(fault->route)) +
              "\" already has a fault; give all its actions in one, separated by commas";
      return std::nullopt;
    }
    faults.push_back(std::move(*fault));
  }
  return faults;
}

std::string Fault::syntaxHelp() {
  std::string routes;
  for (const auto route : allRoutes())
    routes += (routes.empty() ? "" : ", ") + std::string(routeName(route));
  return "ROUTE:ACTION[,ACTION...], once per route. Routes: " + routes +
         ". Actions: status=CODE, delay=SECONDS, drop, empty-body, body=TEXT, truncate-body, "
         "remove-header=NAME, header=NAME:VALUE, times=N (only the first N requests). "
         "E.g. session:status=503 or analytics:remove-header=Retry-After,times=2";
}

}  // namespace quorin::service
