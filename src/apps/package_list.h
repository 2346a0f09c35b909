// Package names: reading `pm list packages` output and telling a well-formed
// name from anything else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace adbdeck {

// The names of a `pm list packages` listing, in listing order, duplicates
// kept. Only lines that begin with "package:" count (blank lines and
// warnings do not); the name is the text after the first ":" up to a second
// ":" or the end of the line, untrimmed.
std::vector<std::string> parse_package_listing(std::string_view text);

// Lines of `text` split at line feeds, with a last piece after a final line
// feed left out.
std::vector<std::string_view> split_lines(std::string_view text);

// Android's package-name form: dot-separated segments, each a letter
// followed by letters, digits or underscores ("android" has one segment).
// Everything else is refused before it reaches the device: a name starting
// with "-" would be read as an option by pm or dumpsys even when quoted, and
// a dot-less word is a dumpsys sub-command rather than a package.
bool is_valid_package_name(std::string_view name);

}  // namespace adbdeck
