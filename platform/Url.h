// A parsed URL reference (RFC 3986, uriparser) as an immutable value: its parts, and the
// resolution of references against it. Plain value; safe to copy and to share read-only
// between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

class Url {
 public:
  // The text as a URL or relative reference; absent when it is empty or not well formed
  // (a space, a non-ASCII byte, a bad percent escape or any other character that RFC 3986
  // does not allow). Square brackets are accepted outside the host as well, because ad
  // servers write their macros that way ("?err=[ERRORCODE]"). A port above 65535 is refused.
  static std::optional<Url> parse(std::string_view text);
  // Whether parse(text) gives a URL, answered without building one. The usual shape of a
  // tracking URL (scheme, "//", a host name or dotted IPv4 address, an optional port, then
  // path, query and fragment of plain characters, escapes and macro brackets) is checked here
  // directly; any other text is answered by parse() itself.
  static bool isWellFormed(std::string_view text);
  // Whether `host` is an IPv4 address in the one form every reader takes the same way: four
  // decimal numbers from 0 to 255 joined by dots, none with a leading zero.
  static bool isDottedIPv4(std::string_view host);
  // As parse(), but reads the text as browsers and players do a URL written in a document:
  // the characters they accept after the authority although RFC 3986 does not
  // (| ^ { } ` " < > \) are percent-encoded first, so the URL and its absoluteString() carry
  // the encoded form. Existing escapes are left alone; everything else is as strict as parse().
  static std::optional<Url> parseLenient(std::string_view text);
  // `reference` resolved against `base` (RFC 3986 section 5.2, strict), as an absolute URL.
  // Absent when the reference is not well formed or the base has no scheme.
  static std::optional<Url> parse(std::string_view reference, const Url& base);
  // As above, with the base given as text; absent when either text is not a URL.
  static std::optional<Url> parse(std::string_view reference, std::string_view baseText);
  // `reference` resolved against this URL.
  std::optional<Url> resolve(std::string_view reference) const { return parse(reference, *this); }

  // The whole URL as text: exactly the parsed text, or the resolved result written out.
  const std::string& absoluteString() const { return text_; }
  // Whether the URL has a scheme (it is not a relative reference).
  bool isAbsolute() const { return !scheme_.empty(); }

  // Parts as written (still percent-encoded unless said otherwise); empty when missing.
  const std::string& scheme() const { return scheme_; }
  // Without the brackets of an IP literal: "::1" for "http://[::1]/".
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  // The path, without the parameter string of its last segment (so "/a/b" for
  // "http://h/a/b;jsessionid=X?q=1"), percent-decoded. A path whose escapes do not decode to
  // UTF-8 is answered in its encoded form. A trailing "/" is kept.
  std::string path() const;
  const std::string& percentEncodedPath() const { return path_; }
  // Without the "?"; present but empty for "http://h/p?".
  const std::optional<std::string>& query() const { return query_; }
  // Without the "#".
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The text after the first ";" of the last path segment ("jsessionid=X" above).
  const std::optional<std::string>& parameterString() const { return parameterString_; }

  // The non-empty segments of the path, each percent-decoded: "/a/b/" gives "a", "b".
  std::vector<std::string> pathComponents() const;
  // The last of pathComponents(); empty when there is none.
  std::string lastPathComponent() const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> parameterString_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace quorin::platform
