// Processes that read one VAST file once and exit, so that a benchmark can take their peak
// resident memory as whole processes (the operating system's maximum RSS of the child):
//   vast_pod_child FILE          the VAST reader, bytes to the advert model (the SDK linked)
//   vast_pod_expat_child FILE    expat copying every name, attribute and text (expat alone)
// The same source builds both; QUORIN_EXPAT_ONLY selects the second. On success the child
// prints its peak resident memory in kilobytes (VmHWM of /proc/self/status: getrusage's
// maximum RSS of a spawned child also counts what its parent held before the exec) and exits
// 0; 1 when the file was refused or could not be read, 2 for bad arguments.
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef QUORIN_EXPAT_ONLY
#include "bench/support/CopyingExpatHandlers.h"
#else
#include "sdk/model/QUAdBreak.h"
#include "sdk/model/QUReport.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QUNonLinearSession.h"
#endif

namespace {

#ifdef QUORIN_EXPAT_ONLY
using quorin::bench::CopyingExpatHandlers;

bool expatCopying(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  CopyingExpatHandlers handlers;
  XML_SetUserData(parser, &handlers);
  XML_SetElementHandler(parser, &CopyingExpatHandlers::start, &CopyingExpatHandlers::end);
  XML_SetCharacterDataHandler(parser, &CopyingExpatHandlers::characters);
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) ==
                  XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok && handlers.seen > 0;
}
#endif

#ifndef QUORIN_EXPAT_ONLY
bool reader(std::string document) {
  auto session = std::make_shared<quorin::QUNonLinearSession>();
  quorin::QUVASTParser parser(session);
  parser.setErrorBeaconSender(
      [](const std::shared_ptr<quorin::QUReport>&, const quorin::QUBeaconContext&) {});
  quorin::QUAdBreak adBreak;
  adBreak.setRawVAST(std::move(document));
  return parser.parseDataInBreak(adBreak) && !adBreak.advertArray().empty();
}
#endif

// The peak resident memory of this process since its exec, in kilobytes; 0 when unknown.
long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The whole file in one string of its own size, read once.
std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto document = readFile(argv[1]);
  if (!document) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
#ifdef QUORIN_EXPAT_ONLY
  const bool ok = expatCopying(*document);
#else
  const bool ok = reader(std::move(*document));
#endif
  if (!ok) {
    std::fprintf(stderr, "%s: %s was refused\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("%ld\n", peakResidentKilobytes());
  return 0;
}
