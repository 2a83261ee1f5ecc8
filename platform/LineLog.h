// Line writers for standard output (the plug-in's diagnostic lines) and the system log.
// Each has a test seam: a sink set for testing receives the lines instead. Thread-safe;
// a line is written whole.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/NoDestructor.h"

namespace quorin::platform {

class LineLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  static LineLog& standardOutput();
  static LineLog& systemLog();

  void writeLine(const std::string& line);
  // Lines go to `sink` instead of their destination; an empty sink restores it.
  void setSinkForTesting(Sink sink);

 private:
  friend class NoDestructor<LineLog>;
  enum class Destination { StandardOutput, SystemLog };
  explicit LineLog(Destination destination) : destination_(destination) {}

  const Destination destination_;
  std::mutex mutex_;
  Sink sink_;
};

}  // namespace quorin::platform
