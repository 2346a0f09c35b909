// Device questions about many paths asked in one adb run. A listing needs,
// per entry, "is this path a folder?" and "how many bytes is it?"; asked one
// command at a time, a 2,000-entry folder costs thousands of adb starts. Here
// one shell script goes to the device's `sh` on standard input and answers
// for every path at once, with the same device commands the single
// questions would run.
//
// Framing: the script never prints a path. Each answer line begins with a
// random token chosen for this run, then the entry's index, then the
// answer; whatever else appears is attached to the answer before it and
// fails its number check. A file name is fixed before the token is drawn,
// so no name (whatever bytes it holds) can print a line that passes for an
// answer, and a lost tail is seen because the closing line is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_bridge/bridge.h"
#include "files/listing_parser.h"

namespace adbdeck {

// The adb words that run a script given on standard input.
inline const Words kScriptOnStdin{"shell", "sh"};

// A fresh random token (hex) for framing one script's answers.
std::string new_frame_token();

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

std::string build_entry_script(const std::vector<EntryQuestion>& questions,
                               std::string_view token);
// One answer per question; all unanswered when the closing line is missing.
std::vector<EntryAnswer> read_entry_answers(std::string_view output, std::string_view token,
                                            size_t count);

// Asks the questions in one adb run (none when there are none). A failed run
// leaves every answer unanswered.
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
// "NOT_FOUND" is still found). A failed run counts every path as present,
// as a failed single probe would; the listing that follows then fails too.
std::vector<bool> probe_paths_exist(DeviceBridge& bridge, const std::vector<std::string>& paths);

}  // namespace adbdeck
