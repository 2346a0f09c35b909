#include "service/pages.h"

#include <fstream>
#include <sstream>

namespace adbdeck {
namespace fs = std::filesystem;
namespace mstch = kainjow::mustache;

namespace {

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

Pages::Pages(const fs::path& templates_dir) : templates_(read_html_files(templates_dir)) {
  for (auto& [file, text] : read_html_files(templates_dir / "partials"))
    partials_[fs::path(file).stem().string()] = std::move(text);
}

std::string Pages::render(const std::string& name, const TemplateData& values) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) throw TemplateError("template not found: " + name);
  mstch::mustache page{it->second};
  if (!page.is_valid()) throw TemplateError(name + ": " + page.error_message());
  // Partials are offered beside the page's own values, so a page sees its
  // layout pieces by name and nothing else is added.
  TemplateData context = values.is_object() ? values : TemplateData{TemplateData::type::object};
  for (const auto& [partial_name, text] : partials_) {
    const std::string* partial_text = &text;
    context.set(partial_name, mstch::partial{[partial_text] { return *partial_text; }});
  }
  std::string html = page.render(context);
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
