#include "files/entry_probe.h"

#include "base/text.h"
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

}  // namespace

std::string entry_section(const EntryQuestion& q) {
  std::string p = device_path_word(q.path);
  // stat prints digits only, so no answer can read "D" or "F".
  std::string size = "stat -c %s " + p + " 2>/dev/null || echo 0";
  if (q.type_test && q.exact_size) return "if [ -d " + p + " ]; then echo D; else " + size + "; fi";
  if (q.type_test) return "if [ -d " + p + " ]; then echo D; else echo F; fi";
  return size;
}

EntryAnswer read_entry_answer(const ScriptSection& section) {
  std::string text = trim(section.text);
  if (text == "D") return {true, true, ""};
  if (text == "F") return {true, false, ""};
  return {true, false, text};
}

std::vector<EntryAnswer> ask_entries(DeviceBridge& bridge,
                                     const std::vector<EntryQuestion>& questions) {
  std::vector<std::string> sections;
  std::vector<size_t> asked;  // question index of each section
  for (size_t i = 0; i < questions.size(); ++i) {
    if (!questions[i].type_test && !questions[i].exact_size) continue;
    sections.push_back(entry_section(questions[i]));
    asked.push_back(i);
  }
  std::vector<EntryAnswer> answers(questions.size());
  ScriptRun run = run_device_script(bridge, sections);
  for (size_t k = 0; k < asked.size(); ++k)
    if (run.sections[k]) answers[asked[k]] = read_entry_answer(*run.sections[k]);
  return answers;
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
  std::vector<std::string> sections;
  for (const auto& p : paths) sections.push_back("ls -d " + device_path_word(p) + " >/dev/null 2>&1");
  ScriptRun run = run_device_script(bridge, sections);
  std::vector<bool> exists(paths.size(), true);
  for (size_t i = 0; i < paths.size(); ++i)
    if (run.sections[i]) exists[i] = run.sections[i]->status == 0;
  return exists;
}

}  // namespace adbdeck
