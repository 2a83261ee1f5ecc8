// The copying baseline of the VAST reader's benchmarks, expat handlers that copy every element
// name, attribute name and value, and text (its pieces joined) into a string of its own, as a
// handler that hands strings on to a reader does. Each copy lives until the next element event,
// the text until its element ends or another begins. `seen` sums what was copied, so that no
// copy can be left out by the optimiser. Used by vast_pod_bench in process and by
// vast_pod_expat_child as a whole process; header-only, it needs nothing but expat.
#pragma once

#include <expat.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorin::bench {

struct CopyingExpatHandlers {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::size_t seen = 0;

  static CopyingExpatHandlers& self(void* data) {
    return *static_cast<CopyingExpatHandlers*>(data);
  }
  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& handlers = self(data);
    handlers.text = std::string();
    handlers.name = std::string(name);
    std::vector<std::pair<std::string, std::string>> copies;
    for (int i = 0; attributes[i] != nullptr; i += 2)
      copies.emplace_back(attributes[i], attributes[i + 1]);
    handlers.attributes = std::move(copies);
    handlers.seen += handlers.attributes.size();
  }
  static void end(void* data, const XML_Char* name) {
    auto& handlers = self(data);
    handlers.seen += handlers.text.size();
    handlers.text = std::string();
    handlers.name = std::string(name);
  }
  static void characters(void* data, const XML_Char* text, int length) {
    self(data).text.append(text, static_cast<std::size_t>(length));
  }
};

}  // namespace quorin::bench
