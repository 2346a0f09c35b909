// Device questions about many paths asked in one adb run. A listing needs,
// per entry, "is this path a folder?" and "how many bytes is it?"; asked one
// command at a time, a 2,000-entry folder costs thousands of adb starts. Here
// one shell script goes to the device's `sh` on standard input and answers
// for every path at once, with the same device commands the single
// questions would run.
//
// Each question is one section of a framed device script (see
// device_bridge/device_script.h); the sections print only fixed letters and
// stat's digits, never a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"
#include "device_bridge/device_script.h"
#include "files/listing_parser.h"

namespace adbdeck {

struct EntryQuestion {
  std::string path;
  bool type_test = false;   // `[ -d path ]`
  bool exact_size = false;  // `stat -c %s path 2>/dev/null || echo 0`, unless a folder
};

struct EntryAnswer {
  bool answered = false;     // false: keep what the listing said
  bool is_directory = false;
  std::string size_text;     // stat's trimmed output when exact_size was asked
};

// One question's section: prints "D" for a folder, "F" for anything else
// (type test only), or stat's output.
std::string entry_section(const EntryQuestion& question);
EntryAnswer read_entry_answer(const ScriptSection& section);

// Asks the questions in one adb run (none when there are none). A question
// whose section did not arrive (a failed or cut-short run) stays
// unanswered.
std::vector<EntryAnswer> ask_entries(DeviceBridge& bridge,
                                     const std::vector<EntryQuestion>& questions);

// Type tests for the entries that need one and, with exact_sizes, the exact
// size of every entry that is not a folder; applied to the listing's entries
// as the single commands would: a folder answer marks the entry a folder, a
// whole-number size replaces size and size_hr, anything else changes
// nothing.
void resolve_entries(DeviceBridge& bridge, ParsedListing& listing, bool exact_sizes);

// One entry's exact size (nothing runs for a folder): `stat -c %s`, "0"
// when stat fails; a failed run or an answer that is not a whole number
// leaves the entry as it was.
void get_file_details(DeviceBridge& bridge, FileEntry& entry);

// `ls -d path` for each path, by exit status (a path whose own text says
// "NOT_FOUND" is still found). A path whose section did not arrive counts
// as present, as a failed single probe would; the listing that follows
// then fails too.
std::vector<bool> probe_paths_exist(DeviceBridge& bridge, const std::vector<std::string>& paths);

}  // namespace adbdeck
