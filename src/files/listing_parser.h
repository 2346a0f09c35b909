// Turning what the device's `ls` prints into FileEntry records. Pure: the
// device questions that follow a listing (is this entry a folder, what is
// its exact size) are asked by entry_probe.h, all at once.
#pragma once

#include <string_view>
#include <vector>

#include "files/file_entry.h"

namespace adbdeck {

struct ParsedListing {
  std::vector<FileEntry> entries;  // in listing order
  // Per entry: the device must say whether the path is a folder (a link,
  // which may name one; every name of a bare listing).
  std::vector<bool> needs_type_test;
  // Per entry: the listing printed its exact byte count (a long line's
  // whole-number size); the others are defaults or device numbers.
  std::vector<bool> size_listed;
  // From a bare listing: a folder's permissions become "drwxr-xr-x".
  bool bare = false;
  // When no listing could read the folder: ls's own complaint, e.g.
  // "ls: /data/: Permission denied" (empty: nothing to say).
  std::string unreadable;
};

// A long listing (`ls -la` / `ls -l`, toybox or legacy toolbox form). The
// date is found by its form (2024-01-15 10:23[:45], or Jan 15 10:23 / Jan 15
// 2023); before it stand permissions, an optional link count, owner, group
// and a size (a device node's "1, 3" as one size); after it, one blank and
// the name exactly as printed, to the end of the line. A link's name ends
// before " -> ", and its target goes to link_target. Lines where no date
// form is found are read by field counts as the older rule had it. "total"
// lines and the "." and ".." entries are skipped.
//
// With NameForm::kEscaped the listing came from `ls -b`, which writes
// every blank, backslash and unprintable byte of a name as an escape
// ("a\ b", "x\ny", "\303"), so one line is always one entry; the escapes
// are decoded into the name and link target.
enum class NameForm { kAsPrinted, kEscaped };
ParsedListing parse_file_listing_improved(std::string_view output, std::string_view current_path,
                                          NameForm form = NameForm::kAsPrinted);

// Undoes `ls -b`'s escapes: \\ \  \a \b \e \f \n \r \t \v and \ooo (octal
// byte); any other backslash stays as it is.
std::string decode_ls_escapes(std::string_view text);

// A bare listing (`ls`): one exact name per line; blank lines, "." and ".."
// skipped. Every entry needs the type test.
ParsedListing parse_simple_listing(std::string_view output, std::string_view current_path);

}  // namespace adbdeck
