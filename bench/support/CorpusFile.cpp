#include "bench/support/CorpusFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace quorin::bench {
namespace {

std::filesystem::path corpusPath(std::string_view relativePath) {
  return std::filesystem::path(QUORIN_CORPUS_DIR) / std::filesystem::path(relativePath);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

const std::optional<std::string>& corpusFile(std::string_view relativePath) {
  static std::map<std::string, std::optional<std::string>, std::less<>> files;
  if (const auto found = files.find(relativePath); found != files.end()) return found->second;
  return files.emplace(std::string(relativePath), readFile(corpusPath(relativePath))).first->second;
}

std::string missingCorpusFileMessage(std::string_view relativePath) {
  return "cannot read the sample file " + corpusPath(relativePath).string();
}

}  // namespace quorin::bench
