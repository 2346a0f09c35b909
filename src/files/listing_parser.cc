#include "files/listing_parser.h"

#include <optional>
#include <string>

#include "base/text.h"

namespace adbdeck {
namespace {

struct Field {
  std::string_view text;
  size_t end;  // offset just past the field in its line
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<Field> split_fields(std::string_view line) {
  std::vector<Field> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t b = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > b) fields.push_back({line.substr(b, i - b), i});
  }
  return fields;
}

bool digits(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_iso_date(std::string_view s) {
  return s.size() == 10 && digits(s.substr(0, 4), 4, 4) && s[4] == '-' &&
         digits(s.substr(5, 2), 2, 2) && s[7] == '-' && digits(s.substr(8, 2), 2, 2);
}

// 10:23, 10:23:45, 10:23:45.123456789
bool is_time(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || !digits(s.substr(0, colon), 1, 2)) return false;
  s.remove_prefix(colon + 1);
  if (!digits(s.substr(0, 2), 2, 2)) return false;
  s.remove_prefix(2);
  if (s.empty()) return true;
  if (s[0] != ':' || !digits(s.substr(1, 2), 2, 2)) return false;
  s.remove_prefix(3);
  if (s.empty()) return true;
  return s[0] == '.' && digits(s.substr(1), 1, 9);
}

bool is_month(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (auto m : kMonths)
    if (s == m) return true;
  return false;
}

// How many fields the date form starting at fields[i] spans, or 0.
size_t date_form_at(const std::vector<Field>& f, size_t i) {
  if (i + 1 < f.size() && is_iso_date(f[i].text) && is_time(f[i + 1].text)) return 2;
  if (i + 2 < f.size() && is_month(f[i].text) && digits(f[i + 1].text, 1, 2) &&
      (is_time(f[i + 2].text) || digits(f[i + 2].text, 4, 4)))
    return 3;
  return 0;
}

bool type_letter(char c) {
  return c == '-' || c == 'd' || c == 'l' || c == 'c' || c == 'b' || c == 's' || c == 'p';
}

bool ends_with_comma(std::string_view s) { return s.size() > 1 && s.back() == ','; }

// The fields before the date: permissions, optional link count, owner,
// group, and the size (absent for a legacy toolbox folder or link; two
// fields for a device node). False when they fit none of these forms.
bool read_columns(const std::vector<Field>& f, size_t date_at, FileEntry& e) {
  if (date_at < 3 || date_at > 6) return false;
  std::vector<std::string_view> rest;
  for (size_t i = 1; i < date_at; ++i) rest.push_back(f[i].text);
  size_t r = rest.size();
  size_t idents;
  if (r >= 3 && ends_with_comma(rest[r - 2])) {
    e.size = std::string(rest[r - 2]) + " " + std::string(rest[r - 1]);
    idents = r - 2;
  } else if (r == 2) {
    e.size = "";
    idents = 2;
  } else {
    e.size = std::string(rest[r - 1]);
    idents = r - 1;
  }
  if (idents == 3 && !digits(rest[0], 1, 20)) return false;
  if (idents != 2 && idents != 3) return false;
  e.owner = std::string(rest[idents - 2]);
  e.group = std::string(rest[idents - 1]);
  return true;
}

// The sound reading: the date found by its form.
std::optional<FileEntry> read_by_date_form(std::string_view line, const std::vector<Field>& f,
                                           NameForm form) {
  if (f.empty() || !type_letter(f[0].text[0])) return std::nullopt;
  for (size_t i = 3; i < f.size() && i <= 6; ++i) {
    size_t span = date_form_at(f, i);
    if (span == 0) continue;
    FileEntry e;
    e.permissions = std::string(f[0].text);
    if (!read_columns(f, i, e)) continue;
    size_t after = f[i + span - 1].end;
    // ls puts exactly one blank between the date and the name; anything
    // after it, leading blanks included, belongs to the name.
    if (after < line.size() && is_blank(line[after])) ++after;
    std::string_view name = line.substr(after);
    if (name.empty()) continue;
    for (size_t k = i; k < i + span; ++k) e.date += (k > i ? " " : "") + std::string(f[k].text);
    std::string_view target;
    if (e.permissions[0] == 'l') {
      // In escaped form a blank inside a name is "\ ", so the first bare
      // " -> " is the arrow; as printed, a name holding " -> " is ambiguous
      // and the first one is taken.
      size_t arrow = 0;
      while ((arrow = name.find(" -> ", arrow)) != std::string_view::npos) {
        size_t slashes = 0;
        while (form == NameForm::kEscaped && slashes < arrow && name[arrow - 1 - slashes] == '\\')
          ++slashes;
        if (slashes % 2 == 0) break;
        ++arrow;
      }
      if (arrow != std::string_view::npos) {
        target = name.substr(arrow + 4);
        name = name.substr(0, arrow);
      }
    }
    if (form == NameForm::kEscaped) {
      e.name = decode_ls_escapes(name);
      e.link_target = decode_ls_escapes(target);
    } else {
      e.name = std::string(name);
      e.link_target = std::string(target);
    }
    return e;
  }
  return std::nullopt;
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool date_like(std::string_view s) {
  return s.find(':') != std::string_view::npos || digits(s, 1, s.size() ? s.size() : 1) ||
         code_points(s) <= 5;
}

std::string join_fields(const std::vector<Field>& f, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i > from ? " " : "") + std::string(f[i].text);
  return out;
}

// Where no date form is found, the older field-count reading (fields are
// numbered from 0 here: permissions 0 ... size 4, date from 5).
FileEntry read_by_field_count(const std::vector<Field>& f) {
  FileEntry e;
  e.permissions = std::string(f[0].text);
  e.owner = std::string(f[2].text);
  e.group = std::string(f[3].text);
  e.size = std::string(f[4].text);
  size_t n = f.size();
  size_t name_at = 5;
  while (name_at < n && date_like(f[name_at].text)) ++name_at;
  size_t date_from = 5, date_to = name_at, name_from = name_at, name_to = n;
  if (name_at == 5 || name_at == n) {
    if (n > 8) {
      date_to = 8, name_from = 8;
    } else if (n == 8) {
      date_to = 7, name_from = 7;
    } else if (name_at == 5) {
      date_to = 5, name_from = 5;
    } else {
      date_to = 7, name_from = 5;  // both date-like: date and name are both
    }
  }
  e.date = join_fields(f, date_from, date_to);
  e.name = join_fields(f, name_from, name_to);
  return e;
}

// Blanks and carriage returns only, as ls pads its columns: other white
// space is part of the name.
std::string trimmed(std::string_view s) { return std::string(trim_any(s, " \t\r")); }

// Only a link can turn out to be a folder: ls describes the entry itself
// (lstat), so a regular file, device node, pipe or socket is never one, and
// the directory test would only repeat what the type letter says.
bool may_be_folder(const std::string& permissions) { return permissions[0] == 'l'; }

}  // namespace

std::string decode_ls_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[i + 1];
    static constexpr std::string_view kFrom = "\\ abefnrtv";
    static constexpr std::string_view kTo = "\\ \a\b\x1b\f\n\r\t\v";
    if (auto k = kFrom.find(c); k != std::string_view::npos) {
      out += kTo[k];
      ++i;
    } else if (c >= '0' && c <= '3' && i + 3 < s.size() && s[i + 2] >= '0' && s[i + 2] <= '7' &&
               s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((c - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

ParsedListing parse_file_listing_improved(std::string_view output, std::string_view current_path,
                                          NameForm form) {
  ParsedListing out;
  for_each_line(output, [&](std::string_view line) {
    std::vector<Field> f = split_fields(line);
    if (f.empty() || f[0].text.substr(0, 5) == "total") return;
    if (auto entry = read_by_date_form(line, f, form)) {
      if (entry->name == "." || entry->name == "..") return;
      FileEntry e = std::move(*entry);
      bool folder = e.permissions[0] == 'd';
      e.is_directory = folder;
      finish_entry(e, current_path);
      out.needs_type_test.push_back(may_be_folder(e.permissions));
      out.size_listed.push_back(is_whole_number(e.size));
      out.entries.push_back(std::move(e));
      return;
    }
    if (f.size() < 7) {
      if (f[0].text == "." || f[0].text == "..") return;
      FileEntry e;
      e.name = trimmed(line);
      if (form == NameForm::kEscaped) e.name = decode_ls_escapes(e.name);
      e.permissions = "unknown";
      e.size = "0";
      e.owner = e.group = "unknown";
      finish_entry(e, current_path);
      e.size_hr = "0 B";
      out.entries.push_back(std::move(e));
      out.needs_type_test.push_back(false);
      out.size_listed.push_back(false);
      return;
    }
    if (!type_letter(f[0].text[0])) return;
    FileEntry e = read_by_field_count(f);
    if (form == NameForm::kEscaped) e.name = decode_ls_escapes(e.name);
    if (e.name == "." || e.name == "..") return;
    bool folder = e.permissions[0] == 'd';
    e.is_directory = folder;
    finish_entry(e, current_path);
    out.needs_type_test.push_back(may_be_folder(e.permissions));
    out.size_listed.push_back(is_whole_number(e.size));
    out.entries.push_back(std::move(e));
  });
  return out;
}

ParsedListing parse_simple_listing(std::string_view output, std::string_view current_path) {
  ParsedListing out;
  out.bare = true;
  for_each_line(output, [&](std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    if (line == "." || line == "..") return;
    FileEntry e;
    e.name = std::string(line);
    e.permissions = "-rw-r--r--";
    e.size = "0";
    e.owner = e.group = "unknown";
    finish_entry(e, current_path);
    e.size_hr = "0 B";
    out.entries.push_back(std::move(e));
    out.needs_type_test.push_back(true);
    out.size_listed.push_back(false);
  });
  return out;
}

}  // namespace adbdeck
