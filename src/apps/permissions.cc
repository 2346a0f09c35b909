/*
 * Finds the dump lines that mention a permission, takes the name from each and checks it against
 * the sensitive table. permission_word holds the rule for one line, and permission_words applies
 * it to each line of a dump. The record list and the sensitive-only list are both built from that
 * result, so they agree on order and on repeats.
 */
#include "apps/permissions.h"

#include <algorithm>

#include "apps/package_list.h"
#include "base/text.h"

namespace adbdeck {
namespace {

bool mentions_permission(std::string_view line) {
  constexpr std::string_view kWord = "permission";
  if (line.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < kWord.size()) {
      char c = line[i + k];
      // Folds ASCII capitals by hand, so the match does not depend on the locale:
      // "X_PERMISSION_HOLDER" counts as a mention.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kWord[k]) break;
      ++k;
    }
    if (k == kWord.size()) return true;
  }
  return false;
}

// The line's first word, without a ":" that ends it where more follows on
// the line: the permission's name in "android.permission.READ_SMS:
// restricted=true" (Android 11's form of a restricted permission) and in
// "android.permission.CAMERA: granted=true". A heading that ends the line
// ("Permissions:") keeps its colon.
std::string first_word(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && is_space(line[b])) ++b;
  size_t e = b;
  while (e < line.size() && !is_space(line[e])) ++e;
  size_t end = e;
  // The end > b test keeps line[end - 1] in range when the line is empty or all blanks. Trailing
  // blanks do not count as more text, so "Permissions:  " keeps its colon too.
  if (end > b && line[end - 1] == ':' && end < line.size()) {
    size_t next = end;
    while (next < line.size() && is_space(line[next])) ++next;
    if (next < line.size()) --end;
  }
  return std::string(line.substr(b, end - b));
}

}  // namespace

bool is_sensitive_permission(std::string_view word) {
  return std::find(SENSITIVE_PERMISSIONS.begin(), SENSITIVE_PERMISSIONS.end(), word) !=
         SENSITIVE_PERMISSIONS.end();
}

std::optional<std::string> permission_word(std::string_view line) {
  if (!mentions_permission(line)) return std::nullopt;
  return first_word(line);
}

std::vector<std::string> permission_words(std::string_view dump) {
  std::vector<std::string> words;
  for (std::string_view line : split_lines(dump)) {
    if (auto word = permission_word(line)) words.push_back(std::move(*word));
  }
  return words;
}

std::vector<PermissionRecord> permission_records(std::string_view dump) {
  std::vector<PermissionRecord> records;
  for (std::string& word : permission_words(dump)) {
    // Must be looked up before the next line moves the word away.
    bool sensitive = is_sensitive_permission(word);
    records.push_back({std::move(word), sensitive});
  }
  return records;
}

std::vector<std::string> sensitive_permission_words(std::string_view dump) {
  std::vector<std::string> words = permission_words(dump);
  std::erase_if(words, [](const std::string& w) { return !is_sensitive_permission(w); });
  return words;
}

nlohmann::json to_json(const PermissionRecord& record) {
  return {{"permission", record.permission}, {"sensitive", record.sensitive}};
}

}  // namespace adbdeck
