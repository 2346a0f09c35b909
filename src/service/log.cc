/*
 * Turns a level and a message into one line of text and hands it to a sink. Records below the
 * threshold are dropped before any formatting. The rest are built before the mutex is taken, so
 * threads wait on each other only for the write.
 */
#include "service/log.h"

#include <cstdio>

namespace adbdeck {
namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarning: return "WARNING";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so 2; a stray continuation byte
  // such as 0x80 matches no pattern and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') { out += "\\n"; ++i; continue; }
    if (c == '\r') { out += "\\r"; ++i; continue; }
    if (c == '\t') { out += "\\t"; ++i; continue; }
    // Doubled so that a backslash and n in the message stay distinct from an escaped line feed.
    if (c == '\\') { out += "\\\\"; ++i; continue; }
    size_t n = c < 0x20 || c == 0x7F ? 0 : utf8_length(text, i);
    if (n == 0) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      // Skips one byte only, so 0xC3 followed by 'A' becomes \xc3A and the letter survives.
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

Logger::Logger(std::string name, LogLevel threshold, Sink sink)
    : name_(std::move(name)), threshold_(threshold), sink_(std::move(sink)) {}

// The lambda keeps a reference: the stream must outlive the logger.
Logger::Logger(std::string name, LogLevel threshold, std::ostream& out)
    : Logger(std::move(name), threshold, [&out](const std::string& line) { out << line << std::flush; }) {}

void Logger::log(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = std::string(level_name(level)) + ":" + name_ + ":" +
                     escape_for_log(message) + "\n";
  // Held during the sink call, so a sink that logs here again would deadlock.
  std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace adbdeck
