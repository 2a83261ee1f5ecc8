#include "platform/LineLog.h"

#include <syslog.h>

#include <cstdio>

#include "platform/NoDestructor.h"

namespace quorin::platform {

LineLog& LineLog::standardOutput() {
  static NoDestructor<LineLog> log(Destination::StandardOutput);
  return *log;
}

LineLog& LineLog::systemLog() {
  static NoDestructor<LineLog> log(Destination::SystemLog);
  return *log;
}

void LineLog::writeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(line);
    return;
  }
  if (destination_ == Destination::StandardOutput) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } else {
    // The line is data, never a format.
    ::syslog(LOG_NOTICE, "%s", line.c_str());
  }
}

void LineLog::setSinkForTesting(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace quorin::platform
