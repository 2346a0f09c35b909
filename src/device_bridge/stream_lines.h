// Lines of a streamed command's output, cut as the bridge cuts a finished
// command's text: CR LF and a lone CR each end a line, as a LF does
// (normalize_line_ends), so a parser reading the stream sees the same lines
// as one reading the whole result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace adbdeck {

class StreamLines {
 public:
  // A line longer than `max_line` bytes is no line any device tool prints
  // here; feed() reports it instead of holding the stream in memory.
  explicit StreamLines(size_t max_line = size_t{8} << 20) : max_line_(max_line) {}

  // Hands each line completed by `chunk` to `on_line`, without its line end.
  // False once a line grew past the limit (nothing more is handed over).
  template <typename OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line) {
    if (overflow_) return false;
    size_t start = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      if (c != '\n' && c != '\r') continue;
      if (c == '\n' && after_cr_ && i == start && partial_.empty()) {
        // The LF of a CR LF whose CR ended the previous line.
        after_cr_ = false;
        start = i + 1;
        continue;
      }
      emit(chunk.substr(start, i - start), on_line);
      after_cr_ = c == '\r';
      start = i + 1;
    }
    if (start < chunk.size()) {
      after_cr_ = false;
      partial_.append(chunk.substr(start));
      if (partial_.size() > max_line_) {
        overflow_ = true;
        partial_.clear();
        return false;
      }
    }
    return true;
  }

  // At the end of the output: the last line, when no line end closed it.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!overflow_ && !partial_.empty()) on_line(std::string_view(partial_));
    partial_.clear();
    after_cr_ = false;
  }

  bool overflowed() const { return overflow_; }

 private:
  template <typename OnLine>
  void emit(std::string_view tail, OnLine& on_line) {
    if (partial_.empty()) {
      on_line(tail);
      return;
    }
    partial_.append(tail);
    on_line(std::string_view(partial_));
    partial_.clear();
  }

  size_t max_line_;
  std::string partial_;
  bool after_cr_ = false;
  bool overflow_ = false;
};

}  // namespace adbdeck
