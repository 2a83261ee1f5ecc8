// An ordered list of HTTP header fields whose names compare without regard to letter case,
// as HTTP defines. Used for request headers, session-wide extra headers and response headers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::platform {

class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields);

  // Replaces every field of that name (in any letter case) by this one.
  void set(std::string name, std::string value);
  // Adds a field after the others, keeping earlier ones of the same name.
  void add(std::string name, std::string value);
  void remove(std::string_view name);

  // The field's value; several fields of one name come back joined with ", ", as HTTP
  // allows. Absent when there is no field of that name.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

  static bool namesEqual(std::string_view a, std::string_view b);

  bool operator==(const HttpHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace quorin::platform
