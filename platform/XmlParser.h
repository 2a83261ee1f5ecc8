// An event-driven XML reader (expat) for ad documents: no namespace processing, and no
// entity, DTD or other resource outside the document is ever loaded (an external DTD or
// parameter entity counts as empty; an external general entity fails the parse). The parse
// runs synchronously on the calling thread and calls the delegate on that thread.
// Lifetime: neither the document bytes nor the delegate are owned or copied; both must outlive
// the parser. One parser serves one thread at a time.
//
// Entity expansion is bounded: once a document's entity expansions have produced more than
// kAmplificationActivationBytes, the parse fails as soon as everything read exceeds
// kMaximumAmplification times the document's own size, so an exponential ("billion laughs")
// or quadratic blow-up stops early instead of growing memory. Attribute values supplied by
// DTD defaults are bounded the same way. Internal entities and defaults of ordinary size
// work as usual.
//
// Entity structure is bounded too, whatever expat version is installed: a document may
// declare at most kMaximumEntityDeclarations entities, and no chain of entities referring
// to one another may be longer than kMaximumEntityNesting (an entity that refers to
// itself, directly or through others, is such a chain). Expat follows a chain by recursion,
// so a long one would otherwise exhaust the stack. Ad documents use a handful of entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/XmlParserDelegate.h"

namespace quorin::platform {

struct XmlParserOptions {
  // Where the content of CDATA sections goes.
  enum class Cdata {
    Dropped,     // to no handler
    Sections,    // each whole section to XmlParserDelegate::foundCdata
    Characters,  // in pieces to XmlParserDelegate::foundCharacters, as text of its element
  };
  Cdata cdata = Cdata::Dropped;
  // Notes where the document's markup "<" stand, for XmlParser::markupOnlyInTags().
  bool watchesMarkup = false;
};

class XmlParser {
 public:
  using Options = XmlParserOptions;

  static constexpr unsigned long long kAmplificationActivationBytes = 1ull << 20;
  static constexpr float kMaximumAmplification = 20.0f;
  static constexpr std::size_t kMaximumEntityDeclarations = 1024;
  static constexpr std::size_t kMaximumEntityNesting = 32;

  // Every error description ends with the position: "... at line 3, column 5".
  static constexpr const char* kErrorDomain = "QuorinXMLParserErrorDomain";
  enum class ErrorCode : std::int64_t {
    // Not well-formed XML (or not a supported encoding); the description is expat's message.
    Malformed = 1,
    // The delegate called abortParsing().
    StoppedByHandler = 2,
    // The document refers to an entity that lives outside it (a SYSTEM or PUBLIC entity, or
    // an undeclared one in a document with an external DTD or parameter entity, where it
    // may be declared); that is never loaded, so the document cannot be read faithfully.
    ExternalEntityRefused = 3,
    // Entity expansion (or DTD default attributes) grew beyond the limit described above.
    EntityExpansionLimit = 4,
    // A chain of entities nests deeper than kMaximumEntityNesting (or is a cycle).
    EntityNestingLimit = 5,
    // The document declares more than kMaximumEntityDeclarations entities.
    EntityDeclarationLimit = 6,
  };

  // The bytes are the document (UTF-8 unless its XML declaration names another encoding
  // that expat supports). They are read in place, never copied whole: they must stay alive
  // and unchanged for as long as the parser lives.
  XmlParser(std::string_view data, XmlParserDelegate& delegate, Options options = {});
  XmlParser(const char* data, XmlParserDelegate& delegate, Options options = {})
      : XmlParser(std::string_view(data), delegate, options) {}
  // A temporary string would be gone before parse() reads it.
  XmlParser(std::string&& data, XmlParserDelegate& delegate, Options options = {}) = delete;
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Reads the whole document, calling the delegate for each event. True when the document
  // was read to its end; false on a fault or a stop, with parserError() saying why. May be
  // called again to read the document anew; not from inside one of its own handlers.
  [[nodiscard]] bool parse();

  // From a handler: no further event arrives and parse() fails with StoppedByHandler.
  // Does nothing outside a parse.
  void abortParsing();

  // From a handler: until the next element start or end, character data outside CDATA
  // sections is appended straight to `text` while it fits the room `text` already has,
  // instead of reaching foundCharacters (which still receives every piece that does not fit,
  // and every piece of a CDATA section). A reader that collects an element's text in a
  // string so skips one call per piece; expat cuts text at every reference and line end.
  // Every element event clears it first, so the string need only outlive the next one; null
  // clears it at once.
  void setTextSink(std::string* text) {
    textSink_ = text;
    discardsText_ = false;
  }
  // From a handler: until the next element start or end, character data outside CDATA
  // sections reaches no handler (as for a reader that keeps no text there). Every element
  // event clears it first, as it does the text sink.
  void discardText() {
    textSink_ = nullptr;
    discardsText_ = true;
  }

  // The error of the last parse; absent after a successful one.
  const std::optional<Error>& parserError() const { return error_; }

  // During a parse, the position of the current event; afterwards, of the fault (if any).
  // Lines and columns count from 1; columns count bytes.
  std::size_t lineNumber() const;
  std::size_t columnNumber() const;

  // Where the current event's text lies in the document bytes: an element start or end
  // covers its whole tag (the end of an empty-element tag has length 0). Readers use it to
  // cut an element's raw text out of the document. Absent outside a handler; an event
  // produced by an entity's replacement text is placed at the entity reference.
  struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::optional<ByteRange> currentByteRange() const;

  // After a parse with Options::watchesMarkup: true when every "<" of the document begins an
  // element's start or end tag, the XML declaration or a CDATA section's opening, so that
  // the tag events alone say where a "<" followed by a name stands: there is no document type
  // declaration, and no "<" in a comment, a processing instruction or a CDATA section's
  // content. Always false without the option.
  bool markupOnlyInTags() const { return options_.watchesMarkup && !strayMarkup_; }
  // After a successful parse with Options::watchesMarkup: true when expat read the document
  // as UTF-8 or US-ASCII (by its XML declaration, or for want of one and of a UTF-16 start),
  // and so found every byte of it to be valid UTF-8. False otherwise, which says nothing of
  // the bytes.
  bool readAsUtf8() const { return readAsUtf8_; }

 private:
  struct Callbacks;

  void fail(ErrorCode code, const std::string& message);
  bool startTagReferencesAreDeclared();
  bool entityIsResolvable(std::string_view name);
  void declareEntity(std::string key, std::string_view value, bool isParameterEntity);

  const std::string_view data_;
  XmlParserDelegate& delegate_;
  const Options options_;

  void* parser_ = nullptr;  // the expat parser, only during parse()
  bool stopped_ = false;
  std::optional<ErrorCode> stopReason_;
  std::string stopMessage_;
  std::exception_ptr handlerException_;
  bool inCdata_ = false;
  bool strayMarkup_ = false;  // a "<" outside the tags, with Options::watchesMarkup
  bool readAsUtf8_ = false;
  std::string* textSink_ = nullptr;        // see setTextSink()
  bool discardsText_ = false;              // see discardText()
  std::string cdata_;                      // the open section, with Cdata::Sections
  unsigned long long defaultedBytes_ = 0;  // attribute values supplied by DTD defaults
  // Expat checks that referenced entities are declared only while a document has neither
  // an external DTD subset nor a parameter entity reference; past that, it drops an
  // undeclared reference in an attribute value silently, so such documents are checked here.
  bool checksEntityReferences_ = false;
  std::string markup_;  // the start tag that startTagReferencesAreDeclared() reads
  std::map<std::string, std::optional<std::string>, std::less<>> entityValues_;  // absent: external
  std::map<std::string, bool, std::less<>> entityResolvable_;
  // The entity graph for the nesting bound, keyed "&name" or "%name": for each entity, the
  // longest chain that starts with it among the entities declared so far, and the entities
  // whose text refers to it (declared or not yet).
  struct EntityNode {
    std::size_t depth = 0;                         // 0: not declared (yet)
    std::vector<const std::string*> referencedBy;  // keys of this map
  };
  std::map<std::string, EntityNode, std::less<>> entityGraph_;
  std::size_t entityDeclarations_ = 0;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  std::optional<Error> error_;
};

}  // namespace quorin::platform
