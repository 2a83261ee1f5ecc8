// The handler of an XmlParser: receives the events of one document in document order.
// Every operation is optional; the default bodies ignore the event. Names, attributes and
// texts handed to it are views into the parser's buffers, valid during the call only.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace quorin::platform {

class XmlParser;

// The attributes of one start tag, read in place from the parser: each name as written
// (prefix included) with its value, references replaced; the attributes written in the tag
// first, in their order, then the defaults the document's DTD declares for the element. A
// name occurs at most once. Valid during the didStartElement call only.
class XmlAttributes {
 public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Attribute;

    Iterator() = default;
    Attribute operator*() const { return {at_[0], at_[1]}; }
    Iterator& operator++() {
      at_ += 2;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Any iterator that stands on the terminating null equals end().
    bool operator==(const Iterator& other) const {
      return atEnd() ? other.atEnd() : at_ == other.at_;
    }

   private:
    friend class XmlAttributes;
    explicit Iterator(const char* const* at) : at_(at) {}
    bool atEnd() const { return at_ == nullptr || *at_ == nullptr; }
    const char* const* at_ = nullptr;
  };

  // `pairs` alternates names and values, each null-terminated, and ends with a null pointer
  // (expat's layout); null stands for no attributes. Not copied: it must outlive the view.
  explicit XmlAttributes(const char* const* pairs = nullptr) : pairs_(pairs) {}

  // The value of the attribute called exactly `name`; absent when the tag has none.
  std::optional<std::string_view> find(std::string_view name) const;
  bool empty() const { return begin() == end(); }
  Iterator begin() const { return Iterator(pairs_); }
  Iterator end() const { return Iterator(); }

 private:
  const char* const* pairs_;
};

inline std::optional<std::string_view> XmlAttributes::find(std::string_view name) const {
  if (pairs_ == nullptr) return std::nullopt;
  for (const char* const* at = pairs_; *at != nullptr; at += 2) {
    // Compared in place: a name that differs stops at its first differing byte, unmeasured.
    const char* candidate = *at;
    std::size_t i = 0;
    while (i < name.size() && candidate[i] != '\0' && candidate[i] == name[i]) ++i;
    if (i == name.size() && candidate[i] == '\0') return std::string_view(at[1]);
  }
  return std::nullopt;
}

class XmlParserDelegate {
 public:
  virtual ~XmlParserDelegate() = default;

  // `elementName` is the name as written, prefix included ("vmap:AdBreak").
  virtual void didStartElement(XmlParser& parser, std::string_view elementName,
                               const XmlAttributes& attributes) {}
  virtual void didEndElement(XmlParser& parser, std::string_view elementName) {}
  // One piece of character data; a text may arrive in several pieces. References are
  // replaced and white space between elements is included. With
  // XmlParser::Options::Cdata::Characters, the content of CDATA sections arrives here too.
  // A handler that named a text sink or dropped the text (XmlParser::setTextSink,
  // XmlParser::discardText) receives here only what those leave over.
  virtual void foundCharacters(XmlParser& parser, std::string_view characters) {}
  // The whole content of one CDATA section. Called only when the parser was created with
  // XmlParser::Options::Cdata::Sections.
  virtual void foundCdata(XmlParser& parser, std::string_view block) {}

 protected:
  XmlParserDelegate() = default;
  XmlParserDelegate(const XmlParserDelegate&) = default;
  XmlParserDelegate& operator=(const XmlParserDelegate&) = default;
};

}  // namespace quorin::platform
