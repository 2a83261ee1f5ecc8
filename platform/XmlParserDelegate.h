// The handler of an XmlParser: receives the events of one document in document order.
// Every operation is optional; the default bodies ignore the event.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quorin::platform {

class XmlParser;

// Attribute name as written (prefix included) to its value with references replaced.
// Transparent, so that look-ups by std::string_view or a literal need no copy.
using XmlAttributes = std::map<std::string, std::string, std::less<>>;

class XmlParserDelegate {
 public:
  virtual ~XmlParserDelegate() = default;

  // `elementName` is the name as written, prefix included ("vmap:AdBreak").
  virtual void didStartElement(XmlParser& parser, const std::string& elementName,
                               const XmlAttributes& attributes) {}
  virtual void didEndElement(XmlParser& parser, const std::string& elementName) {}
  // One piece of character data; a text may arrive in several pieces. References are
  // replaced and white space between elements is included. Valid during the call only.
  virtual void foundCharacters(XmlParser& parser, std::string_view characters) {}
  // The whole content of one CDATA section. Called only when the parser was created with
  // XmlParser::Options::reportsCdata; otherwise CDATA content reaches no handler at all.
  virtual void foundCdata(XmlParser& parser, std::string_view block) {}

 protected:
  XmlParserDelegate() = default;
  XmlParserDelegate(const XmlParserDelegate&) = default;
  XmlParserDelegate& operator=(const XmlParserDelegate&) = default;
};

}  // namespace quorin::platform
