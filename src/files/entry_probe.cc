#include "files/entry_probe.h"

#include <random>

#include "device_bridge/text.h"
#include "files/paths.h"

namespace adbdeck {
namespace {

// Decimal text of a whole number without sign for positive values and
// without leading zeros.
std::string canonical_decimal(std::string_view text) {
  bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  if (text == "0") return "0";
  return (negative ? "-" : "") + std::string(text);
}

struct Frame {
  size_t index;
  std::string kind;   // "D", "F", "S", "Y", "N"
  std::string value;  // after "S:", plus any stray lines that followed
};

// Answer lines "TOKEN:INDEX:KIND[:VALUE]" and "TOKEN:END". Stray lines are
// appended to the frame before them; frames with an index out of range or
// seen before are dropped. Nothing is returned without the closing line.
std::vector<Frame> read_frames(std::string_view output, std::string_view token, size_t count) {
  std::vector<Frame> frames;
  std::vector<bool> seen(count, false);
  std::string prefix = std::string(token) + ":";
  bool ended = false;
  Frame* current = nullptr;
  size_t start = 0;
  while (start < output.size() && !ended) {
    size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    std::string_view line = output.substr(start, nl - start);
    start = nl + 1;
    if (line.substr(0, prefix.size()) != prefix) {
      if (current) current->value += "\n" + std::string(line);
      continue;
    }
    current = nullptr;
    std::string_view rest = line.substr(prefix.size());
    if (rest == "END") {
      ended = true;
      break;
    }
    size_t colon = rest.find(':');
    std::string_view number = rest.substr(0, colon);
    if (colon == std::string_view::npos || number.empty() || number.size() > 18 ||
        !is_whole_number(number) || number[0] == '-' || number[0] == '+')
      continue;
    size_t index = std::stoull(std::string(number));
    if (index >= count || seen[index]) continue;
    seen[index] = true;
    rest.remove_prefix(colon + 1);
    size_t colon2 = rest.find(':');
    Frame f{index, std::string(rest.substr(0, colon2)),
            colon2 == std::string_view::npos ? "" : std::string(rest.substr(colon2 + 1))};
    frames.push_back(std::move(f));
    current = &frames.back();
  }
  if (!ended) frames.clear();
  return frames;
}

}  // namespace

std::string new_frame_token() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned long long> dist;
  char buf[40];
  std::snprintf(buf, sizeof buf, "F%016llx%08x", dist(rd), static_cast<unsigned>(rd()));
  return buf;
}

std::string build_entry_script(const std::vector<EntryQuestion>& questions,
                               std::string_view token) {
  std::string script;
  script.reserve(200 + questions.size() * 64);
  script += "T=" + std::string(token) + "\n";
  // t: type test only; s: size only; b: both (no size for a folder).
  script +=
      "q() {\n"
      "  if [ \"$2\" != s ] && [ -d \"$3\" ]; then echo \"$T:$1:D\"; return; fi\n"
      "  if [ \"$2\" = t ]; then echo \"$T:$1:F\"; return; fi\n"
      "  echo \"$T:$1:S:$(stat -c %s \"$3\" </dev/null 2>/dev/null || echo 0)\"\n"
      "}\n";
  for (size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    if (!q.type_test && !q.exact_size) continue;
    const char* mode = q.type_test && q.exact_size ? "b" : (q.type_test ? "t" : "s");
    script += "q " + std::to_string(i) + " " + mode + " " + device_path_word(q.path) + "\n";
  }
  // An explicit exit ends the shell even where adb never closes its input.
  script += "echo \"$T:END\"\nexit 0\n";
  return script;
}

std::vector<EntryAnswer> read_entry_answers(std::string_view output, std::string_view token,
                                            size_t count) {
  std::vector<EntryAnswer> answers(count);
  for (auto& f : read_frames(output, token, count)) {
    EntryAnswer& a = answers[f.index];
    if (f.kind == "D") {
      a = {true, true, ""};
    } else if (f.kind == "F") {
      a = {true, false, ""};
    } else if (f.kind == "S") {
      a = {true, false, trim(f.value)};
    }
  }
  return answers;
}

std::vector<EntryAnswer> ask_entries(DeviceBridge& bridge,
                                     const std::vector<EntryQuestion>& questions) {
  bool any = false;
  for (const auto& q : questions) any = any || q.type_test || q.exact_size;
  if (!any) return std::vector<EntryAnswer>(questions.size());
  std::string token = new_frame_token();
  RunOptions options;
  options.input = build_entry_script(questions, token);
  CommandResult result = bridge.run_adb_command(kScriptOnStdin, options);
  if (result.failed) return std::vector<EntryAnswer>(questions.size());
  return read_entry_answers(result.text, token, questions.size());
}

void resolve_entries(DeviceBridge& bridge, ParsedListing& listing, bool exact_sizes) {
  std::vector<EntryQuestion> questions;
  questions.reserve(listing.entries.size());
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const FileEntry& e = listing.entries[i];
    EntryQuestion q;
    q.path = e.path;
    q.type_test = listing.needs_type_test[i];
    // A long listing already printed the exact byte count (`ls -l` shows
    // st_size of the entry itself, as `stat -c %s` does); only entries
    // without one (a bare listing, a short line, a device node, a legacy
    // link) need stat.
    q.exact_size = exact_sizes && !e.is_directory &&
                   !(i < listing.size_listed.size() && listing.size_listed[i]);
    questions.push_back(std::move(q));
  }
  std::vector<EntryAnswer> answers = ask_entries(bridge, questions);
  for (size_t i = 0; i < answers.size(); ++i) {
    FileEntry& e = listing.entries[i];
    const EntryAnswer& a = answers[i];
    if (!a.answered) continue;
    if (a.is_directory) {
      mark_directory(e);
      if (listing.bare) e.permissions = "drwxr-xr-x";
      continue;
    }
    if (is_whole_number(a.size_text)) {
      e.size = canonical_decimal(a.size_text);
      e.size_hr = humanize_bytes(e.size);
    }
  }
}

void get_file_details(DeviceBridge& bridge, FileEntry& entry) {
  if (entry.is_directory) return;
  EntryAnswer a = ask_entries(bridge, {{entry.path, false, true}})[0];
  if (a.answered && is_whole_number(a.size_text)) {
    entry.size = canonical_decimal(a.size_text);
    entry.size_hr = humanize_bytes(entry.size);
  }
}

std::vector<bool> probe_paths_exist(DeviceBridge& bridge, const std::vector<std::string>& paths) {
  std::vector<bool> exists(paths.size(), true);
  if (paths.empty()) return exists;
  std::string token = new_frame_token();
  std::string script = "T=" + token + "\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string n = std::to_string(i);
    script += "if ls -d " + device_path_word(paths[i]) +
              " >/dev/null 2>&1 </dev/null; then echo \"$T:" + n + ":Y\"; else echo \"$T:" + n +
              ":N\"; fi\n";
  }
  script += "echo \"$T:END\"\nexit 0\n";
  RunOptions options;
  options.input = std::move(script);
  CommandResult result = bridge.run_adb_command(kScriptOnStdin, options);
  if (result.failed) return exists;
  for (auto& f : read_frames(result.text, token, paths.size()))
    if (f.kind == "N") exists[f.index] = false;
  return exists;
}

}  // namespace adbdeck
