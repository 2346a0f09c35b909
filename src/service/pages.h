// Page templates from the application folder, rendered with mustache. Values
// are HTML-escaped by the renderer; templates never use unescaped tags.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <kainjow/mustache.hpp>

namespace adbdeck {

using TemplateData = kainjow::mustache::data;

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Pages {
 public:
  // Reads every templates/NAME.html and templates/partials/NAME.html once;
  // partials are included with {{> NAME}}.
  explicit Pages(const std::filesystem::path& templates_dir);

  // Renders templates/NAME; values absent from `values` render as absent.
  // Throws TemplateError for an unknown or broken template.
  std::string render(const std::string& name, const TemplateData& values) const;

  // Only the page's named values (no values at all renders the page bare).
  std::string render(const std::string& name) const;

 private:
  // Parsed once, with partials already put in place; each render works on a
  // copy, since rendering keeps state in the object.
  std::map<std::string, kainjow::mustache::mustache> parsed_;
  std::map<std::string, std::string> broken_;  // name → parse error
};

// Builds an object value from text members.
TemplateData text_object(const std::map<std::string, std::string>& members);

}  // namespace adbdeck
