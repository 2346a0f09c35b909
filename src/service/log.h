// The application logger: one line per record on standard error,
// "LEVEL:name:message". Values that come from devices or requests are escaped
// so they can never start a line of their own.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace adbdeck {

enum class LogLevel { kDebug = 10, kInfo = 20, kWarning = 30, kError = 40 };

// Control characters, backslashes and invalid UTF-8 bytes become visible
// escapes (\n, \x1b, ...), so one record stays one line.
std::string escape_for_log(std::string_view text);

class Logger {
 public:
  // Whole lines, each ending in a line feed, go to `sink`.
  using Sink = std::function<void(const std::string& line)>;
  Logger(std::string name, LogLevel threshold, Sink sink);
  Logger(std::string name, LogLevel threshold, std::ostream& out);

  void log(LogLevel level, std::string_view message);
  void debug(std::string_view m) { log(LogLevel::kDebug, m); }
  void info(std::string_view m) { log(LogLevel::kInfo, m); }
  void warning(std::string_view m) { log(LogLevel::kWarning, m); }
  void error(std::string_view m) { log(LogLevel::kError, m); }
  bool enabled(LogLevel level) const { return level >= threshold_; }

 private:
  std::string name_;
  LogLevel threshold_;
  Sink sink_;
  std::mutex mutex_;  // keeps records from different threads whole
};

}  // namespace adbdeck
