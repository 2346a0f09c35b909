// The full package dump (`dumpsys package` without a name) cut into the
// blocks of its packages. Android prints every package back to back under
// "Packages:", each block a "  Package [NAME] (HASH):" line followed by
// deeper-indented lines up to the next such line; the factory versions of
// updated system apps follow under "Hidden system packages:" in the same
// form; other sections (resolver tables, key sets, queries, shared users,
// dexopt state) stand at the left margin with titles of their own.
//
// The cut is shared by every reader of the full dump (the permission scan,
// the checkup's package records), line by line so that a dump of many MB can
// be read as it streams in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

// Tells, line by line, where each line of a full package dump stands.
class PackageDumpLines {
 public:
  enum class Kind {
    kTitle,    // a line at the left margin: a section title
    kHeader,   // "  Package [NAME] (HASH):" under "Packages:" or "Hidden system packages:"
    kBody,     // a line of the current block (blank lines inside it too)
    kOutside,  // any other line
  };

  // The next line, without its line feed (a CR before it is ignored).
  Kind next(std::string_view line);

  bool in_block() const { return in_block_; }
  // The current block's package, while in_block().
  const std::string& package() const { return package_; }
  // The current block stands under "Hidden system packages:": the factory
  // version of an updated app, not a package of its own.
  bool hidden() const { return section_ == Section::kHidden; }
  // "Packages:" was seen, and it and any "Hidden system packages:" after it
  // were each closed by another section's title: no block was cut short by
  // the end of the output or by a line that is no title (dumpsys's "***
  // SERVICE 'package' DUMP TIMEOUT ***").
  bool packages_complete() const;

 private:
  enum class Section { kNone, kPackages, kHidden, kOther };
  Section section_ = Section::kNone;
  bool in_block_ = false;
  bool saw_packages_ = false;
  bool cut_ = false;
  std::string package_;
};

struct PackageBlock {
  std::string_view name;
  // From the header line to the block's last line, line ends as in the dump.
  std::string_view text;
  bool hidden = false;  // under "Hidden system packages:"
};

// Every block of `dump`, in dump order, hidden ones included (marked).
std::vector<PackageBlock> split_package_dump(std::string_view dump);

// Spaces at the start of a dump line (the dump indents by two per level).
size_t dump_indent(std::string_view line);

}  // namespace adbdeck
