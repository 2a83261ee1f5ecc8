#include "platform/XmlParser.h"

// The entity-amplification limits are declared only for builds with DTD support, which
// Debian's expat has.
#define XML_DTD 1
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace quorin::platform {

// The expat entry points, as friends of the parser. Each one ignores events that arrive
// after a stop (expat may still deliver a few) and keeps C++ exceptions out of expat's C
// frames: a throwing handler stops the parse and the exception is rethrown from parse().
struct XmlParser::Callbacks {
  static XmlParser& self(void* userData) { return *static_cast<XmlParser*>(userData); }

  template <typename Body>
  static void guarded(XmlParser& parser, Body&& body) {
    if (parser.stopped_) return;
    try {
      body();
    } catch (...) {
      parser.handlerException_ = std::current_exception();
      parser.stopped_ = true;
      XML_StopParser(static_cast<XML_Parser>(parser.parser_), XML_FALSE);
    }
  }

  static void startElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    XmlParser& parser = self(userData);
    parser.textSink_ = nullptr;
    parser.discardsText_ = false;
    guarded(parser, [&] {
      // Attributes after the specified ones are defaults declared in the DTD. Expat does
      // not count them as amplification, yet a large default on many small elements
      // multiplies the document just as an entity would, so they share the same bound.
      const int specified = XML_GetSpecifiedAttributeCount(static_cast<XML_Parser>(parser.parser_));
      for (int i = specified; attributes[i] != nullptr; i += 2)
        parser.defaultedBytes_ += std::strlen(attributes[i]) + std::strlen(attributes[i + 1]);
      if (parser.checksEntityReferences_ && !parser.startTagReferencesAreDeclared()) return;
      if (parser.defaultedBytes_ > kAmplificationActivationBytes &&
          static_cast<double>(parser.defaultedBytes_) >
              static_cast<double>(kMaximumAmplification) *
                  static_cast<double>(parser.data_.size())) {
        parser.fail(ErrorCode::EntityExpansionLimit,
                    "default attribute values amplify the document beyond the limit");
        return;
      }
      parser.delegate_.didStartElement(parser, name, XmlAttributes(attributes));
    });
  }

  static void endElement(void* userData, const XML_Char* name) {
    XmlParser& parser = self(userData);
    parser.textSink_ = nullptr;
    parser.discardsText_ = false;
    guarded(parser, [&] { parser.delegate_.didEndElement(parser, name); });
  }

  static void characters(void* userData, const XML_Char* text, int length) {
    XmlParser& parser = self(userData);
    if (!parser.inCdata_ && !parser.stopped_) {
      if (parser.discardsText_) return;
      // The text sink's piece: appended within the room the string has, so nothing is
      // allocated and nothing can throw.
      if (std::string* sink = parser.textSink_;
          sink != nullptr && sink->capacity() - sink->size() >= static_cast<std::size_t>(length)) {
        sink->append(text, static_cast<std::size_t>(length));
        return;
      }
    }
    deliverCharacters(parser, text, length);
  }

  // Kept apart, so that the sink's path above stays short.
  [[gnu::noinline]] static void deliverCharacters(XmlParser& parser, const XML_Char* text,
                                                  int length) {
    guarded(parser, [&] {
      const std::string_view piece(text, static_cast<std::size_t>(length));
      if (parser.inCdata_ && parser.options_.watchesMarkup && piece.find('<') != piece.npos)
        parser.strayMarkup_ = true;
      if (!parser.inCdata_ || parser.options_.cdata == Options::Cdata::Characters) {
        parser.delegate_.foundCharacters(parser, piece);
      } else if (parser.options_.cdata == Options::Cdata::Sections) {
        parser.cdata_.append(piece);
      }
      // Otherwise the section's content reaches no handler.
    });
  }

  static void startCdata(void* userData) {
    XmlParser& parser = self(userData);
    guarded(parser, [&] {
      parser.inCdata_ = true;
      parser.cdata_.clear();
    });
  }

  static void endCdata(void* userData) {
    XmlParser& parser = self(userData);
    guarded(parser, [&] {
      parser.inCdata_ = false;
      if (parser.options_.cdata == Options::Cdata::Sections) {
        const std::string block = std::exchange(parser.cdata_, std::string());
        parser.delegate_.foundCdata(parser, block);
      }
    });
  }

  // Expat never opens anything itself; it asks here. An external DTD subset or parameter
  // entity (no context) is read as empty text: nothing is fetched, and the declarations
  // that follow it in the document still count. An external general entity is refused,
  // which fails the parse rather than leaving a silent gap in the text.
  static int externalEntity(XML_Parser expat, const XML_Char* context, const XML_Char*,
                            const XML_Char*, const XML_Char*) {
    if (context != nullptr) return XML_STATUS_ERROR;
    XML_Parser empty = XML_ExternalEntityParserCreate(expat, nullptr, nullptr);
    if (empty == nullptr) return XML_STATUS_ERROR;
    const XML_Status status = XML_Parse(empty, "", 0, XML_TRUE);
    XML_ParserFree(empty);
    return status == XML_STATUS_OK ? XML_STATUS_OK : XML_STATUS_ERROR;
  }

  static void entityDeclaration(void* userData, const XML_Char* name, int isParameterEntity,
                                const XML_Char* value, int valueLength, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
    XmlParser& parser = self(userData);
    if (parser.stopped_) return;
    if (++parser.entityDeclarations_ > kMaximumEntityDeclarations) {
      parser.fail(ErrorCode::EntityDeclarationLimit,
                  "the document declares more than " + std::to_string(kMaximumEntityDeclarations) +
                      " entities");
      return;
    }
    parser.declareEntity(std::string(isParameterEntity ? "%" : "&") + name,
                         value != nullptr
                             ? std::string_view(value, static_cast<std::size_t>(valueLength))
                             : std::string_view(),
                         isParameterEntity != 0);
    if (parser.stopped_) return;
    if (isParameterEntity) {
      // A parameter entity that is referenced (expat does not say so for internal ones)
      // switches off expat's own check as well.
      parser.checksEntityReferences_ = true;
      return;
    }
    // The first declaration of a name is the binding one.
    parser.entityValues_.emplace(
        name, value != nullptr ? std::optional<std::string>(std::in_place, value,
                                                            static_cast<std::size_t>(valueLength))
                               : std::nullopt);
  }

  // Receives the markup of the current event, in pieces, only while
  // startTagReferencesAreDeclared() asks for it.
  static void markup(void* userData, const XML_Char* text, int length) {
    self(userData).markup_.append(text, static_cast<std::size_t>(length));
  }

  // An external DTD subset or a parameter entity reference: from now on expat leaves
  // undeclared entities in attribute values out without a word.
  static int notStandalone(void* userData) {
    self(userData).checksEntityReferences_ = true;
    return XML_STATUS_OK;
  }

  static void startDoctype(void* userData, const XML_Char*, const XML_Char* systemId,
                           const XML_Char*, int) {
    XmlParser& parser = self(userData);
    if (systemId != nullptr) parser.checksEntityReferences_ = true;
    // Its declarations may hold markup of any kind, and its entities may put elements where
    // the text has a reference.
    parser.strayMarkup_ = true;
  }

  // Set with Options::watchesMarkup only.
  static void comment(void* userData, const XML_Char* text) {
    if (std::strchr(text, '<') != nullptr) self(userData).strayMarkup_ = true;
  }
  static void processingInstruction(void* userData, const XML_Char*, const XML_Char* data) {
    if (std::strchr(data, '<') != nullptr) self(userData).strayMarkup_ = true;
  }

  // In a document with an external DTD or a parameter entity reference, expat calls this
  // for a reference in content to an entity that the document does not declare: it may be
  // declared out there, so its replacement text is unknown.
  static void skippedEntity(void* userData, const XML_Char* name, int isParameterEntity) {
    XmlParser& parser = self(userData);
    if (parser.stopped_) return;
    parser.fail(ErrorCode::ExternalEntityRefused,
                std::string("reference to entity ") + (isParameterEntity ? "%" : "&") + name +
                    "; whose declaration is outside the document and is not loaded");
  }
};

XmlParser::XmlParser(std::string_view data, XmlParserDelegate& delegate, Options options)
    : data_(data), delegate_(delegate), options_(options) {}

XmlParser::~XmlParser() = default;

void XmlParser::fail(ErrorCode code, const std::string& message) {
  if (parser_ == nullptr || stopped_) return;
  const auto parser = static_cast<XML_Parser>(parser_);
  stopped_ = true;
  stopReason_ = code;
  stopMessage_ = message;
  line_ = XML_GetCurrentLineNumber(parser);
  column_ = XML_GetCurrentColumnNumber(parser) + 1;
  XML_StopParser(parser, XML_FALSE);
}

namespace {

bool isPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// The name of the first general entity reference ("&name;", or with `marker` '%' a
// parameter entity reference "%name;") in `text` at or after `from`, and the position after
// it; absent when there is none. Character references are passed.
std::optional<std::pair<std::string_view, std::size_t>> nextEntityReference(std::string_view text,
                                                                            std::size_t from,
                                                                            char marker = '&') {
  for (std::size_t at = text.find(marker, from); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    if (marker == '&' && at + 1 < text.size() && text[at + 1] == '#') continue;
    const std::size_t end = text.find(';', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::make_pair(text.substr(at + 1, end - at - 1), end + 1);
  }
  return std::nullopt;
}

// Whether expat reads a document it parsed as UTF-8 or US-ASCII: by the encoding its XML
// declaration names (expat has checked the declaration's form), or, without one, when it
// begins neither with a UTF-16 byte order mark nor with a zero byte in one of its first two.
bool isReadAsUtf8(std::string_view data) {
  if (data.size() >= 2 &&
      (data[0] == '\0' || data[1] == '\0' || (data[0] == '\xFE' && data[1] == '\xFF') ||
       (data[0] == '\xFF' && data[1] == '\xFE'))) {
    return false;
  }
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!data.starts_with("<?xml")) return true;
  const std::string_view declaration = data.substr(0, data.find("?>"));
  // The version's value holds digits and a point only: the first "encoding" is the name.
  const std::size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return true;
  const std::size_t open = declaration.find_first_of("\"'", name);
  if (open == std::string_view::npos) return false;
  const std::size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view encoding = declaration.substr(open + 1, close - open - 1);
  const auto is = [encoding](std::string_view upper) {
    return encoding.size() == upper.size() &&
           std::equal(upper.begin(), upper.end(), encoding.begin(), [](char a, char b) {
             return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
           });
  };
  return is("UTF-8") || is("US-ASCII");
}

}  // namespace

// Adds a declared entity to the graph and lengthens the chains through it: its own depth
// is one more than the deepest entity it refers to, and every entity that refers to it
// (declared earlier, waiting for it) grows to one more than that, and so on upwards. A
// depth only grows and the parse stops once one passes the bound, so each entity is
// revisited at most kMaximumEntityNesting times. A cycle grows until it passes the bound.
// The text of a parameter entity may refer to both kinds; that of a general entity, only
// to general entities.
void XmlParser::declareEntity(std::string key, std::string_view value, bool isParameterEntity) {
  const auto [declared, added] = entityGraph_.try_emplace(std::move(key));
  if (declared->second.depth != 0) return;  // the first declaration of a name is the binding one
  const std::string& name = declared->first;

  std::size_t depth = 1;
  const auto addReferences = [&](char marker) {
    for (auto reference = nextEntityReference(value, 0, marker); reference;
         reference = nextEntityReference(value, reference->second, marker)) {
      if (marker == '&' && isPredefinedEntity(reference->first)) continue;
      std::string key(1, marker);
      key.append(reference->first);
      EntityNode& target = entityGraph_[key];
      target.referencedBy.push_back(&name);
      if (target.depth != 0) depth = std::max(depth, target.depth + 1);
    }
  };
  addReferences('&');
  if (isParameterEntity) addReferences('%');

  const auto tooDeep = [&] {
    fail(ErrorCode::EntityNestingLimit, "entities nest deeper than " +
                                            std::to_string(kMaximumEntityNesting) +
                                            " levels or refer to themselves");
  };
  declared->second.depth = depth;
  if (depth > kMaximumEntityNesting) return tooDeep();
  std::vector<const EntityNode*> grown = {&declared->second};
  while (!grown.empty()) {
    const EntityNode& from = *grown.back();
    grown.pop_back();
    for (const std::string* user : from.referencedBy) {
      EntityNode& node = entityGraph_.find(*user)->second;
      if (node.depth == 0 || node.depth > from.depth) continue;
      node.depth = from.depth + 1;
      if (node.depth > kMaximumEntityNesting) return tooDeep();
      grown.push_back(&node);
    }
  }
}

// Depth-first over the entities that `name` refers to, with an explicit stack, since a
// hostile document may chain entities far deeper than the call stack could follow. The
// answers are kept, so every entity's value is scanned once per parse. An entity met again
// while it is being checked counts as resolvable: a cycle is expat's to report.
bool XmlParser::entityIsResolvable(std::string_view name) {
  if (isPredefinedEntity(name)) return true;
  if (const auto known = entityResolvable_.find(name); known != entityResolvable_.end())
    return known->second;

  struct Frame {
    std::string_view value;
    std::size_t position;
  };
  std::vector<std::string_view> names;
  std::vector<Frame> stack;
  const auto enter = [&](std::string_view entity) {
    const auto declared = entityValues_.find(entity);
    if (declared == entityValues_.end() || !declared->second) {
      entityResolvable_.emplace(entity, false);
      return false;
    }
    entityResolvable_.emplace(entity, true);
    names.push_back(declared->first);
    stack.push_back({*declared->second, 0});
    return true;
  };
  // Everything still being checked depends on what was just found unresolvable.
  const auto unresolvable = [&] {
    for (std::string_view entity : names) entityResolvable_.find(entity)->second = false;
    return false;
  };

  if (!enter(name)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto reference = nextEntityReference(top.value, top.position);
    if (!reference) {
      stack.pop_back();
      names.pop_back();
      continue;
    }
    top.position = reference->second;
    const std::string_view inner = reference->first;
    if (isPredefinedEntity(inner)) continue;
    if (const auto known = entityResolvable_.find(inner); known != entityResolvable_.end()) {
      if (!known->second) return unresolvable();
      continue;
    }
    if (!enter(inner)) return unresolvable();
  }
  return true;
}

// Reads the start tag as expat hands it to a default handler: converted to UTF-8 from
// whatever the document's encoding is, and taken from an entity's replacement text when
// the element comes from one.
bool XmlParser::startTagReferencesAreDeclared() {
  const auto parser = static_cast<XML_Parser>(parser_);
  markup_.clear();
  XML_SetDefaultHandlerExpand(parser, &Callbacks::markup);
  XML_DefaultCurrent(parser);
  XML_SetDefaultHandlerExpand(parser, nullptr);
  const std::string_view tag = markup_;
  for (auto reference = nextEntityReference(tag, 0); reference;
       reference = nextEntityReference(tag, reference->second)) {
    if (entityIsResolvable(reference->first)) continue;
    fail(ErrorCode::ExternalEntityRefused,
         "reference to entity &" + std::string(reference->first) +
             "; in an attribute value, which the document does not declare "
             "(its declarations outside the document are not loaded)");
    return false;
  }
  return true;
}

void XmlParser::abortParsing() {
  fail(ErrorCode::StoppedByHandler, "parsing stopped by its handler");
}

std::size_t XmlParser::lineNumber() const {
  if (parser_ != nullptr && !stopped_)
    return XML_GetCurrentLineNumber(static_cast<XML_Parser>(parser_));
  return line_;
}

std::size_t XmlParser::columnNumber() const {
  if (parser_ != nullptr && !stopped_)
    return XML_GetCurrentColumnNumber(static_cast<XML_Parser>(parser_)) + 1;
  return column_;
}

std::optional<XmlParser::ByteRange> XmlParser::currentByteRange() const {
  if (parser_ == nullptr || stopped_) return std::nullopt;
  const auto parser = static_cast<XML_Parser>(parser_);
  const XML_Index index = XML_GetCurrentByteIndex(parser);
  const int count = XML_GetCurrentByteCount(parser);
  if (index < 0 || static_cast<std::size_t>(index) > data_.size()) return std::nullopt;
  const auto offset = static_cast<std::size_t>(index);
  const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : 0;
  return ByteRange{offset, std::min(length, data_.size() - offset)};
}

bool XmlParser::parse() {
  if (parser_ != nullptr) return false;  // called from one of its own handlers

  // No namespace processing: names arrive as written, prefix included.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    error_ = Error{kErrorDomain, static_cast<std::int64_t>(ErrorCode::Malformed), "out of memory"};
    return false;
  }
  parser_ = parser;
  stopped_ = false;
  stopReason_.reset();
  stopMessage_.clear();
  handlerException_ = nullptr;
  inCdata_ = false;
  strayMarkup_ = false;
  readAsUtf8_ = false;
  textSink_ = nullptr;
  discardsText_ = false;
  cdata_.clear();
  defaultedBytes_ = 0;
  checksEntityReferences_ = false;
  entityValues_.clear();
  entityResolvable_.clear();
  entityGraph_.clear();
  entityDeclarations_ = 0;
  line_ = 0;
  column_ = 0;
  error_.reset();

  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &Callbacks::startElement, &Callbacks::endElement);
  XML_SetCharacterDataHandler(parser, &Callbacks::characters);
  XML_SetCdataSectionHandler(parser, &Callbacks::startCdata, &Callbacks::endCdata);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
  XML_SetExternalEntityRefHandler(parser, &Callbacks::externalEntity);
  XML_SetSkippedEntityHandler(parser, &Callbacks::skippedEntity);
  XML_SetEntityDeclHandler(parser, &Callbacks::entityDeclaration);
  XML_SetNotStandaloneHandler(parser, &Callbacks::notStandalone);
  XML_SetStartDoctypeDeclHandler(parser, &Callbacks::startDoctype);
  if (options_.watchesMarkup) {
    XML_SetCommentHandler(parser, &Callbacks::comment);
    XML_SetProcessingInstructionHandler(parser, &Callbacks::processingInstruction);
  }
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kAmplificationActivationBytes);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kMaximumAmplification);

  // Expat copies what it is given into a buffer of its own (keeping up to 1 KB before the
  // place it has read to), which grows by doubling; and after each piece that is not the last
  // it counts that piece's lines and columns again, about a third of its own time on those
  // bytes. So a document of up to kPiece bytes is given whole, and a larger one in pieces of
  // at most kPiece bytes, the last one full, which keeps expat's buffer at 2 MB: the pieces
  // before the last end just after a ">", so that expat keeps nothing of them back. A longer
  // last piece would be counted less but would fill more of the buffer's pages, which a
  // process pays in resident memory. Event positions count from the start of the document.
  constexpr std::size_t kPiece = 1900 * 1000;
  const auto pieceEnd = [&](std::size_t from, std::size_t limit) {
    if (limit >= data_.size()) return data_.size();
    const std::size_t close = data_.rfind('>', limit - 1);
    return close != std::string_view::npos && close >= from ? close + 1 : limit;
  };
  // Where the last piece begins: at most kPiece bytes before the end, after a ">".
  std::size_t lastStart = 0;
  if (data_.size() > kPiece) {
    lastStart = data_.size() - kPiece;
    const std::size_t close = data_.find('>', lastStart - 1);
    if (close != std::string_view::npos && close + 1 < data_.size()) lastStart = close + 1;
  }
  bool ok = true;
  if (data_.empty()) {
    ok = XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_OK;
  }
  for (std::size_t offset = 0; ok && offset < data_.size();) {
    const bool last = offset >= lastStart;
    const std::size_t end =
        last ? data_.size() : pieceEnd(offset, std::min(lastStart, offset + kPiece));
    const std::size_t length = end - offset;
    // The first request sizes the buffer for every piece to come.
    void* buffer = XML_GetBuffer(parser, static_cast<int>(offset == 0 && !last ? kPiece : length));
    if (buffer == nullptr) {
      ok = false;
      break;
    }
    std::memcpy(buffer, data_.data() + offset, length);
    ok = XML_ParseBuffer(parser, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) ==
         XML_STATUS_OK;
    offset = end;
  }
  readAsUtf8_ =
      ok && !stopReason_ && !handlerException_ && options_.watchesMarkup && isReadAsUtf8(data_);
  // A stop fails the parse even where expat itself reports success (a stop on the last
  // piece of an internal entity's text, in some versions).
  if (stopReason_ || handlerException_) ok = false;

  if (!ok) {
    if (stopReason_) {
      error_ = Error{kErrorDomain, static_cast<std::int64_t>(*stopReason_),
                     stopMessage_ + " at line " + std::to_string(line_) + ", column " +
                         std::to_string(column_)};
    } else if (!handlerException_) {
      const XML_Error code = XML_GetErrorCode(parser);
      line_ = XML_GetErrorLineNumber(parser);
      column_ = XML_GetErrorColumnNumber(parser) + 1;
      ErrorCode kind = ErrorCode::Malformed;
      if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) kind = ErrorCode::EntityExpansionLimit;
      if (code == XML_ERROR_EXTERNAL_ENTITY_HANDLING) kind = ErrorCode::ExternalEntityRefused;
      const char* message = XML_ErrorString(code);
      error_ = Error{kErrorDomain, static_cast<std::int64_t>(kind),
                     std::string(message != nullptr ? message : "XML error") + " at line " +
                         std::to_string(line_) + ", column " + std::to_string(column_)};
    }
  }
  XML_ParserFree(parser);
  parser_ = nullptr;
  stopped_ = false;
  textSink_ = nullptr;
  discardsText_ = false;
  cdata_.clear();
  cdata_.shrink_to_fit();
  markup_.clear();
  markup_.shrink_to_fit();
  if (handlerException_) std::rethrow_exception(std::exchange(handlerException_, nullptr));
  return ok;
}

}  // namespace quorin::platform
