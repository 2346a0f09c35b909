/*
 * Turns the text printed by a hashing run into an HTTP answer. `scan_answer` leads: the error
 * lines are sorted first to decide whether the run counts, then the output lines become files, and
 * `scan_verdict` looks their digests up in the list. A failure travels as the optional text in
 * `ScanReading`; once it is set, files and skips stay empty and the list is not read.
 */
#include "threats/digest_scan.h"

#include "base/text.h"

namespace adbdeck {
namespace {

inline bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True strictly below `root`: for `/a`, the path `/a/b` passes while `/a` and `/ab` do not. The
// size test comes first because the last test indexes one past the root's length.
bool under(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.substr(0, root.size()) == root &&
         path[root.size()] == '/';
}

std::string_view unquoted(std::string_view path) {
  if (path.size() >= 2 && path.front() == '\'' && path.back() == '\'')
    return path.substr(1, path.size() - 2);
  constexpr std::string_view open = "\u2018", close = "\u2019";  // GNU tools' quotes
  // Each curly quote takes three bytes in UTF-8, so lengths come from the literals. Requiring room
  // for both keeps the two cuts from overlapping.
  if (path.size() >= open.size() + close.size() && path.substr(0, open.size()) == open &&
      path.substr(path.size() - close.size()) == close)
    return path.substr(open.size(), path.size() - open.size() - close.size());
  return path;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<HashedFile> parse_sha256sum_line(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && is_space(line[b])) ++b;
  size_t e = b;
  while (e < line.size() && !is_space(line[e])) ++e;
  std::string_view digest = line.substr(b, e - b);
  if (digest.size() != 64) return std::nullopt;
  for (char c : digest)
    if (!is_hex(c)) return std::nullopt;
  // sha256sum separates digest and path with two blanks; a path may itself
  // begin with a blank.
  std::string_view rest = line.substr(e);
  // Exactly two blanks go, so with three the path keeps one in front. Any other separator, such as
  // a tab, is stripped as a whole run.
  if (rest.substr(0, 2) == "  ")
    rest.remove_prefix(2);
  else
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  // Trimming serves the test alone; the stored path keeps its blanks.
  if (trim(rest).empty()) return std::nullopt;
  return HashedFile{std::string(digest), std::string(rest)};
}

std::vector<HashedFile> parse_sha256sum_output(std::string_view output) {
  std::vector<HashedFile> files;
  for_each_line(output, [&](std::string_view line) {
    if (auto f = parse_sha256sum_line(line)) files.push_back(std::move(*f));
  });
  return files;
}

ScanErrors read_scan_errors(std::string_view errors, std::string_view root) {
  static constexpr std::string_view kReasons[] = {"Permission denied", "No such file or directory"};
  ScanErrors out;
  for_each_line(errors, [&](std::string_view line) {
    if (trim(line).empty()) return;
    // adb's own notes when it had to start its server first.
    if (line.substr(0, 9) == "* daemon ") return;
    // The first ": " ends the tool name and the last one starts the reason, so the path between
    // may contain ": " itself: `find: /r/a: b: Permission denied` gives `/r/a: b`. With a single
    // separator both positions are equal and the line goes to `other`.
    size_t tool_end = line.find(": ");
    size_t reason_start = line.rfind(": ");
    if (tool_end != std::string_view::npos && reason_start > tool_end) {
      std::string_view tool = line.substr(0, tool_end);
      std::string_view reason = line.substr(reason_start + 2);
      std::string_view path = unquoted(line.substr(tool_end + 2, reason_start - tool_end - 2));
      bool known_reason = reason == kReasons[0] || reason == kReasons[1];
      if ((tool == "find" || tool == "sha256sum") && known_reason && under(path, root)) {
        out.skipped.push_back(SkippedPath{std::string(path), std::string(reason)});
        return;
      }
    }
    out.other.emplace_back(line);
  });
  return out;
}

ScanReading read_scan_run(const ScanRun& run) {
  ScanReading reading;
  ScanErrors errors = read_scan_errors(run.errors);
  // A non-zero exit is excused only by skips and nothing else. Without any error line it is a
  // failure too, since nothing explains the status.
  if (run.exit_status != 0 && (!errors.other.empty() || errors.skipped.empty())) {
    reading.failure = run.errors;
    return reading;
  }
  reading.files = parse_sha256sum_output(run.output);
  reading.skipped = std::move(errors.skipped);
  return reading;
}

JsonAnswer scan_verdict(const ScanReading& reading,
                        const ListRead<std::shared_ptr<const EntrySet>>& digest_list) {
  using Json = nlohmann::ordered_json;
  using Status = ListRead<std::shared_ptr<const EntrySet>>::Status;
  // Presence decides, not content: a failure whose text is empty still answers 500.
  if (reading.failure) return JsonAnswer{500, {{"error", *reading.failure}}};
  if (digest_list.status == Status::kMissing) return JsonAnswer{404, {{"error", kDigestListMissing}}};
  // The null test also protects the dereference in the loop below.
  if (digest_list.status == Status::kFailed || !digest_list.value)
    return JsonAnswer{500, {{"error", digest_list.error}}};

  Json hashes = Json::array(), files = Json::array(), skipped = Json::array();
  for (const auto& f : reading.files) {
    if (!digest_list.value->contains(f.digest)) continue;
    hashes.push_back(f.digest);
    files.push_back({{"digest", f.digest}, {"path", f.path}});
  }
  for (const auto& s : reading.skipped) skipped.push_back({{"path", s.path}, {"reason", s.reason}});
  Json body;
  if (!hashes.empty()) {
    body["warning"] = "Malicious files detected!";
    body["hashes"] = std::move(hashes);
  } else {
    body["message"] = "No malicious files found";
  }
  body["files"] = std::move(files);
  body["skipped"] = std::move(skipped);
  // Counts every parsed output line, matching or not.
  body["files_hashed"] = reading.files.size();
  return JsonAnswer{200, std::move(body)};
}

JsonAnswer scan_answer(const ScanRun& run, ThreatListFiles& lists) {
  ScanReading reading = read_scan_run(run);
  // The device scan runs before the list is looked at; a failed scan
  // answers without it.
  if (reading.failure) return scan_verdict(reading, {});
  // Read after the scan was judged, so the current list is used.
  return scan_verdict(reading, lists.cache.read(lists.digests(), CommentRule::kLineAsRead));
}

}  // namespace adbdeck
