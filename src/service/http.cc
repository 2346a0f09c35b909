/*
 * Looks up request headers and builds responses. Header names match without regard to case, and a
 * lookup returns the first match. A response draws its body from one source, be it text, a file or
 * a producer: setting one clears the other two, so the last call wins.
 */
#include "service/http.h"

#include <unistd.h>

#include <cctype>
#include <charconv>

#include "base/text.h"

namespace adbdeck {

std::string Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equals_ignoring_case(h.name, name)) return h.value;
  return "";
}

bool Request::has_header(std::string_view name) const {
  for (const auto& h : headers)
    if (equals_ignoring_case(h.name, name)) return true;
  return false;
}

std::optional<uint64_t> Request::content_length() const {
  if (!has_header("Content-Length")) return std::nullopt;
  std::string v = header("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The number must fill the whole value: "12" gives 12, while "12abc", an empty value or one
  // beyond 64 bits gives nullopt, the same result as no header.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string Request::media_type() const {
  std::string type = header("Content-Type");
  // Without a ';' find() returns npos and the whole value is kept. "Text/HTML ; charset=utf-8"
  // ends up as "text/html".
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return to_lower_ascii(type);
}

bool Request::accepts_html() const { return header("Accept").find("text/html") != std::string::npos; }

void Response::set_header(std::string_view name, std::string value) {
  // Drops all earlier headers of that name, so one remains; add_header() keeps them.
  for (auto it = headers.begin(); it != headers.end();)
    it = equals_ignoring_case(it->name, name) ? headers.erase(it) : it + 1;
  headers.push_back({std::string(name), std::move(value)});
}

void Response::add_header(std::string_view name, std::string value) {
  headers.push_back({std::string(name), std::move(value)});
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equals_ignoring_case(h.name, name)) return h.value;
  return "";
}

void Response::set_content(std::string content, std::string content_type) {
  body = std::move(content);
  file.reset();
  producer = nullptr;
  set_header("Content-Type", std::move(content_type));
}

void Response::stream_file(int fd, uint64_t size, std::string content_type) {
  body.clear();
  producer = nullptr;
  // The FileSource owns fd from here on and closes it when its last holder lets go, so the caller
  // must not close it.
  file = std::make_shared<FileSource>(fd, size);
  set_header("Content-Type", std::move(content_type));
}

void Response::stream(Producer p, std::string content_type, std::optional<uint64_t> size) {
  body.clear();
  file.reset();
  producer = std::move(p);
  producer_size = size;
  set_header("Content-Type", std::move(content_type));
}

void Response::stream_fed(Producer p, WakeHook hook, std::string content_type, std::optional<uint64_t> size) {
  stream(std::move(p), std::move(content_type), size);
  wake_hook = std::move(hook);
}

Response::FileSource::~FileSource() {
  if (fd >= 0) ::close(fd);
}

}  // namespace adbdeck
