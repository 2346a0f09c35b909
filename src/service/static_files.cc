/*
 * Answers a request for an asset with the file's bytes or with a bodiless 304. The path is checked
 * before the file is opened, and type check, validators and body then all use that one descriptor,
 * so they describe the same file even if the name is replaced meanwhile. Early exits close the
 * descriptor; the full answer passes it to `stream_file`.
 */
#include "service/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "service/limits.h"

namespace adbdeck {
namespace fs = std::filesystem;
namespace {

std::string media_type_of(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".ico", "image/x-icon"},              {".json", "application/json"},
      {".woff2", "font/woff2"},              {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The lookup is case-sensitive, so `.CSS` falls back to the generic type.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string http_date(time_t t) {
  char buf[64];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> parse_http_date(const std::string& text) {
  struct tm tm {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the date invalid.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

}  // namespace

std::optional<Response> static_answer(const fs::path& static_dir, const std::string& relative,
                                      const Request& req) {
  fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel)
    if (part == ".." || part == ".") return std::nullopt;
  fs::path file = static_dir / rel;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Size and modification time in nanoseconds, in hex: 16 bytes changed one second after the epoch
  // give "10-3b9aca00", quotes included.
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  Response res;
  res.set_header("ETag", tag);
  res.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
  res.set_header("Cache-Control", "max-age=" + std::to_string(kStaticMaxAgeSeconds));
  bool fresh;
  // When a tag is sent, the date is not consulted, even if the tag differs. Searching for the
  // quoted tag also accepts lists and weak `W/` forms.
  if (req.has_header("If-None-Match")) {
    std::string wanted = req.header("If-None-Match");
    fresh = wanted == "*" || wanted.find(tag) != std::string::npos;
  } else {
    auto since = parse_http_date(req.header("If-Modified-Since"));
    fresh = since && st.st_mtim.tv_sec <= *since;
  }
  if (fresh) {
    ::close(fd);
    res.status = 304;
    return res;
  }
  res.stream_file(fd, static_cast<uint64_t>(st.st_size), media_type_of(file));
  return res;
}

}  // namespace adbdeck
