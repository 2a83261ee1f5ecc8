// A fault that the service applies to the answers of one route, for tests of how clients
// cope: another status, headers removed or garbled, a delay, a replaced, emptied or cut
// body, or the connection dropped without an answer. Parts combine; a fault may be limited
// to a number of requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/service/ServiceRoute.h"

namespace quorin::service {

struct Fault {
  std::optional<int> status;
  std::vector<std::string> removedHeaders;
  // Replaces the header's value, or adds the header.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Keeps only the first half of the body the route would have answered: a document cut in
  // the middle of an element.
  bool truncateBody = false;
  // Real seconds to wait before answering (before dropping, when both are set).
  double delaySeconds = 0.0;
  // Close the connection without sending anything.
  bool dropConnection = false;
  // Requests the fault applies to before it is cleared by itself; negative: until cleared.
  int times = -1;

  static Fault withStatus(int code) { return Fault{}.andStatus(code); }
  static Fault withoutHeader(std::string name) { return Fault{}.andWithoutHeader(std::move(name)); }
  static Fault withHeader(std::string name, std::string value) {
    return Fault{}.andHeader(std::move(name), std::move(value));
  }
  static Fault withBody(std::string text) { return Fault{}.andBody(std::move(text)); }
  static Fault withEmptyBody() { return Fault{}.andBody(std::string()); }
  static Fault withTruncatedBody() {
    Fault f;
    f.truncateBody = true;
    return f;
  }
  static Fault withDelay(double seconds) {
    Fault f;
    f.delaySeconds = seconds;
    return f;
  }
  static Fault withDroppedConnection() {
    Fault f;
    f.dropConnection = true;
    return f;
  }

  Fault andStatus(int code) const {
    Fault f = *this;
    f.status = code;
    return f;
  }
  Fault andWithoutHeader(std::string name) const {
    Fault f = *this;
    f.removedHeaders.push_back(std::move(name));
    return f;
  }
  Fault andHeader(std::string name, std::string value) const {
    Fault f = *this;
    f.headers.emplace_back(std::move(name), std::move(value));
    return f;
  }
  Fault andBody(std::string text) const {
    Fault f = *this;
    f.body = std::move(text);
    return f;
  }
  Fault forRequests(int count) const {
    Fault f = *this;
    f.times = count;
    return f;
  }

  // Whether the fault changes anything about an answer (times alone does not).
  bool hasEffect() const {
    return status || !removedHeaders.empty() || !headers.empty() || body || truncateBody ||
           delaySeconds > 0 || dropConnection;
  }

  struct ForRoute;
  // Reads "ROUTE:ACTION[,ACTION...]" with the actions status=CODE, delay=SECONDS, drop,
  // empty-body, body=TEXT, truncate-body, remove-header=NAME, header=NAME:VALUE, times=N
  // (route names as in routeName). Answers nothing and sets `error` for anything else, and
  // for a fault without effect.
  static std::optional<ForRoute> parse(std::string_view text, std::string& error);
  // Reads one fault per text; a route takes one fault, so a second text for the same route
  // is refused (its actions belong in the first, separated by commas).
  static std::optional<std::vector<ForRoute>> parseEach(const std::vector<std::string>& texts,
                                                        std::string& error);
  // The syntax with every route and action name, for the command's help.
  static std::string syntaxHelp();
};

struct Fault::ForRoute {
  ServiceRoute route;
  Fault fault;
};

}  // namespace quorin::service
