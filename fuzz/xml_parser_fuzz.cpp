// Arbitrary bytes through the XML parser. Each input is read twice: once dropping CDATA, once
// delivering it (whole sections or as character data, chosen by the input) and stopping after
// a number of events taken from the input. The handler checks the parser's promises and traps when one is broken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/XmlParser.h"

namespace {

using quorin::platform::XmlAttributes;
using quorin::platform::XmlParser;
using quorin::platform::XmlParserDelegate;

class CheckingDelegate : public XmlParserDelegate {
 public:
  explicit CheckingDelegate(std::size_t stopAfter) : stopAfter_(stopAfter) {}

  void didStartElement(XmlParser& parser, std::string_view name,
                       const XmlAttributes& attributes) override {
    event(parser);
    if (name.empty()) __builtin_trap();
    for (const auto [key, value] : attributes) {
      if (key.empty()) __builtin_trap();
      if (attributes.find(key) != value) __builtin_trap();  // a name names one attribute
      characters_ += value.size();
    }
    ++depth_;
  }
  void didEndElement(XmlParser& parser, std::string_view name) override {
    event(parser);
    if (depth_ == 0) __builtin_trap();  // an end without its start
    --depth_;
  }
  void foundCharacters(XmlParser& parser, std::string_view characters) override {
    event(parser);
    if (depth_ == 0) __builtin_trap();  // text outside the root element
    characters_ += characters.size();
  }
  void foundCdata(XmlParser& parser, std::string_view block) override {
    event(parser);
    characters_ += block.size();
  }

  bool stopped() const { return stopped_; }
  std::size_t depth() const { return depth_; }
  std::size_t characters() const { return characters_; }

 private:
  void event(XmlParser& parser) {
    if (stopped_) __builtin_trap();  // an event after a stop
    if (parser.lineNumber() == 0) __builtin_trap();
    if (++events_ == stopAfter_) {
      stopped_ = true;
      parser.abortParsing();
    }
  }

  std::size_t stopAfter_;
  std::size_t events_ = 0;
  std::size_t depth_ = 0;
  std::size_t characters_ = 0;
  bool stopped_ = false;
};

void readOnce(const std::string& document, std::size_t stopAfter, XmlParser::Options::Cdata cdata) {
  CheckingDelegate delegate(stopAfter);
  XmlParser parser(document, delegate, XmlParser::Options{.cdata = cdata});
  const bool ok = parser.parse();
  const auto& error = parser.parserError();
  if (ok == error.has_value()) __builtin_trap();
  if (ok && delegate.depth() != 0) __builtin_trap();  // a finished document closes every element
  if (delegate.stopped() &&
      (ok || error->code != static_cast<std::int64_t>(XmlParser::ErrorCode::StoppedByHandler))) {
    __builtin_trap();
  }
  if (error &&
      (error->domain != XmlParser::kErrorDomain || error->code < 1 ||
       error->code > static_cast<std::int64_t>(XmlParser::ErrorCode::EntityDeclarationLimit))) {
    __builtin_trap();
  }
  // What entities and DTD defaults add stays within the parser's bound: each of the two
  // may add the larger of the activation threshold and the amplification factor times the
  // document, with one document's worth of slack for the step that crosses the line.
  const double size = static_cast<double>(document.size());
  const double bound =
      3 * size + 2 * (static_cast<double>(XmlParser::kAmplificationActivationBytes) +
                      static_cast<double>(XmlParser::kMaximumAmplification) * size);
  if (static_cast<double>(delegate.characters()) > bound) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  using Cdata = XmlParser::Options::Cdata;
  readOnce(document, 0, Cdata::Dropped);
  std::size_t hash = 0;
  for (std::size_t i = 0; i < size; ++i) hash = hash * 31 + data[i];
  readOnce(document, 1 + hash % 64, hash % 128 < 64 ? Cdata::Sections : Cdata::Characters);
  return 0;
}
