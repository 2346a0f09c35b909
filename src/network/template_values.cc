/*
 * Converts JSON to template data by recursing through objects and arrays, so the nesting of the
 * input becomes the call depth here.
 */
#include "network/template_values.h"

namespace adbdeck {

TemplateData template_values(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object: {
      TemplateData object{TemplateData::type::object};
      for (const auto& [key, member] : value.items()) object.set(key, template_values(member));
      return object;
    }
    case Type::array: {
      TemplateData list{TemplateData::type::list};
      for (const auto& item : value) list.push_back(template_values(item));
      return list;
    }
    case Type::string:
      return TemplateData{value.get_ref<const std::string&>()};
    case Type::boolean:
      return TemplateData{value.get<bool>()};
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float:
      // dump() gives the JSON spelling, so 3 becomes "3" and 2.5 becomes "2.5", the digits a JSON
      // answer would print.
      return TemplateData{value.dump()};
    default:
      return TemplateData{false};
  }
}

}  // namespace adbdeck
