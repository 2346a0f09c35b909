/*
 * Cuts a full package dump by indentation and titles alone, whatever the lines inside a block say.
 * PackageDumpLines carries the section, the open block and its name from line to line, so lines
 * must be fed in order from the first. split_package_dump drives it over a dump held in memory and
 * returns views, which are good only as long as the dump's bytes are.
 */
#include "apps/package_dump_blocks.h"

namespace adbdeck {

size_t dump_indent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

PackageDumpLines::Kind PackageDumpLines::next(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A blank line changes no state: it does not end a block, and body.back() below needs a line
  // that is not empty.
  if (line.empty()) return in_block_ ? Kind::kBody : Kind::kOutside;
  const size_t indent = dump_indent(line);
  const std::string_view body = line.substr(indent);
  if (indent == 0) {
    in_block_ = false;
    const bool title = body.back() == ':';
    // Once set this stays set: a later title moves the section on, but blocks may already be lost.
    if ((section_ == Section::kPackages || section_ == Section::kHidden) && !title) cut_ = true;
    if (body == "Packages:") {
      section_ = Section::kPackages;
      saw_packages_ = true;
    } else if (body == "Hidden system packages:") {
      section_ = Section::kHidden;
    } else {
      section_ = Section::kOther;
    }
    return Kind::kTitle;
  }
  if (indent == 2) {
    // Any line at the headers' level ends the block before it.
    in_block_ = false;
    constexpr std::string_view kHeader = "Package [";
    if ((section_ != Section::kPackages && section_ != Section::kHidden) ||
        body.substr(0, kHeader.size()) != kHeader) {
      return Kind::kOutside;
    }
    const std::string_view rest = body.substr(kHeader.size());
    const size_t close = rest.find(']');
    // Without the bracket there is no name; in_block_ is already false, so the deeper lines that
    // follow stay outside too.
    if (close == std::string_view::npos) return Kind::kOutside;
    package_.assign(rest.substr(0, close));
    in_block_ = true;
    return Kind::kHeader;
  }
  return in_block_ ? Kind::kBody : Kind::kOutside;
}

bool PackageDumpLines::packages_complete() const {
  return saw_packages_ && !cut_ && section_ != Section::kPackages && section_ != Section::kHidden;
}

std::vector<PackageBlock> split_package_dump(std::string_view dump) {
  std::vector<PackageBlock> blocks;
  PackageDumpLines lines;
  size_t block_start = 0;
  size_t block_end = 0;  // just past the last line that belongs to the open block
  bool open = false;
  auto close_block = [&] {
    // The end is known only now, so a block's text stays empty until it is closed.
    if (open) blocks.back().text = dump.substr(block_start, block_end - block_start);
    open = false;
  };
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t nl = dump.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? dump.size() : nl + 1;
    const std::string_view line =
        dump.substr(pos, (nl == std::string_view::npos ? dump.size() : nl) - pos);
    switch (lines.next(line)) {
      case PackageDumpLines::Kind::kHeader:
        close_block();
        blocks.push_back({std::string_view(), std::string_view(), lines.hidden()});
        // The name is held by the dump itself: point at it there.
        blocks.back().name = line.substr(line.find('[') + 1, lines.package().size());
        block_start = pos;
        block_end = end;
        open = true;
        break;
      case PackageDumpLines::Kind::kBody:
        block_end = end;
        break;
      default:
        close_block();
        break;
    }
    pos = end;
  }
  close_block();
  return blocks;
}

}  // namespace adbdeck
