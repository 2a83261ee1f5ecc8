// Reads a public sample document from the shared corpus the first time a benchmark asks for it
// and keeps it for the rest of the process, so that no file access is ever timed.
// Not thread-safe: benchmarks ask for their files from the main thread, before timing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorin::bench {

// The bytes of the corpus file at `relativePath` (e.g. "vast/<origin>/<file>"); absent when
// it cannot be read or is empty, so that the benchmark can stop with a clear error.
const std::optional<std::string>& corpusFile(std::string_view relativePath);

// What a benchmark reports when corpusFile() answered absent.
std::string missingCorpusFileMessage(std::string_view relativePath);

}  // namespace quorin::bench
