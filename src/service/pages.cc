/*
 * Loads the HTML templates once at construction and renders them on request. The constructor reads
 * the partials first, splices their text into each page, then parses the page and files it as
 * either usable or broken. Rendering only looks up those two maps, so a template changed on disk
 * has no effect on an existing object.
 */
#include "service/pages.h"

#include <fstream>
#include <sstream>

namespace adbdeck {
namespace fs = std::filesystem;
namespace mstch = kainjow::mustache;

namespace {

// A directory that cannot be opened yields an empty map, because the error code overload gives an
// end iterator instead of throwing.
std::map<std::string, std::string> read_html_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

}  // namespace

// Replaces each {{> name}} with the partial's text, so pages are parsed once
// as a whole. Partials may include partials, to a bounded depth.
static std::string expand_partials(std::string text, const std::map<std::string, std::string>& partials,
                            int depth = 0) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{>", pos);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 3, close - open - 3);
    name.erase(0, name.find_first_not_of(' '));
    // For a blank name npos + 1 wraps to 0, so this leaves an empty string.
    name.erase(name.find_last_not_of(' ') + 1);
    out.append(text, pos, open - pos);
    auto it = partials.find(name);
    // An unknown name, or a tag at depth 8, is dropped without a trace; a partial including itself
    // is therefore inserted eight times, then stops.
    if (it != partials.end() && depth < 8) out += expand_partials(it->second, partials, depth + 1);
    pos = close + 2;
  }
  // Also carries over an unclosed tag unchanged, leaving it to the parser.
  out.append(text, pos, std::string::npos);
  return out;
}

Pages::Pages(const fs::path& templates_dir) {
  std::map<std::string, std::string> partials;
  // Partials are keyed without extension (head.html becomes head), while pages keep theirs.
  for (auto& [file, text] : read_html_files(templates_dir / "partials"))
    partials[fs::path(file).stem().string()] = std::move(text);
  for (auto& [name, text] : read_html_files(templates_dir)) {
    mstch::mustache page{expand_partials(text, partials)};
    if (page.is_valid()) {
      parsed_.emplace(name, std::move(page));
    } else {
      // One bad page does not stop construction; its error surfaces when it is rendered.
      broken_[name] = page.error_message();
    }
  }
}

std::string Pages::render(const std::string& name, const TemplateData& values) const {
  if (auto b = broken_.find(name); b != broken_.end()) throw TemplateError(name + ": " + b->second);
  auto it = parsed_.find(name);
  if (it == parsed_.end()) throw TemplateError("template not found: " + name);
  mstch::mustache page = it->second;
  std::string html = page.render(values);
  // The error state sits in the copy, so a failed render does not spoil later ones.
  if (!page.is_valid()) throw TemplateError(name + ": " + page.error_message());
  return html;
}

std::string Pages::render(const std::string& name) const {
  return render(name, TemplateData{TemplateData::type::object});
}

TemplateData text_object(const std::map<std::string, std::string>& members) {
  TemplateData object{TemplateData::type::object};
  for (const auto& [key, value] : members) object.set(key, value);
  return object;
}

}  // namespace adbdeck
