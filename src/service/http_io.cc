#include "service/http_io.h"

namespace adbdeck {
namespace {

std::optional<std::string> find_param(const httplib::Params& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::string media_type(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

}  // namespace

std::optional<std::string> query_field(const httplib::Request& req, const std::string& name) {
  // httplib merges URL-encoded form bodies into req.params; read the query
  // string on its own so a body field never passes for a query field.
  auto q = req.target.find('?');
  if (q == std::string::npos) return std::nullopt;
  httplib::Params params;
  httplib::detail::parse_query_text(req.target.substr(q + 1), params);
  return find_param(params, name);
}

std::optional<std::string> form_field(const httplib::Request& req, const std::string& name) {
  if (req.is_multipart_form_data()) {
    auto it = req.files.find(name);
    if (it == req.files.end()) return std::nullopt;
    return it->second.content;
  }
  if (media_type(req) != "application/x-www-form-urlencoded") return std::nullopt;
  httplib::Params params;
  httplib::detail::parse_query_text(req.body, params);
  return find_param(params, name);
}

Json json_body(const httplib::Request& req) {
  if (media_type(req) != "application/json")
    throw InputError("Request body must be JSON (Content-Type: application/json)");
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw InputError("Request body is not valid JSON");
  if (!body.is_object()) throw InputError("Request body must be a JSON object");
  return body;
}

std::optional<std::string> json_text(const Json& body, const std::string& name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InputError("Member '" + name + "' must be a string");
  return it->get<std::string>();
}

void send_page(httplib::Response& res, const Context& ctx, const std::string& name,
               const TemplateData& values, int status) {
  res.status = status;
  res.set_content(ctx.pages.render(name, values), "text/html; charset=utf-8");
}

void send_json(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // Device output is not always valid UTF-8; never fail the answer over it.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json");
}

void send_error(httplib::Response& res, const std::string& message, int status,
                bool with_success_false) {
  Json body = {{"error", message}};
  if (with_success_false) body["success"] = false;
  send_json(res, body, status);
}

void send_device_missing(httplib::Response& res, const Context& ctx) {
  send_page(res, ctx, "error.html", text_object({{"message", kDeviceMissingMessage}}));
}

}  // namespace adbdeck
