// Reading request inputs and writing the kinds of answer every handler uses.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/route.h"

namespace adbdeck {

using Json = nlohmann::json;

inline constexpr const char* kDeviceMissingMessage = "No device connected or unauthorized";

// A request that cannot be read as the handler needs it; answered as the
// handler's failure.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field of the query string; absent stays distinct from empty.
std::optional<std::string> query_field(const httplib::Request& req, const std::string& name);

// A field of a URL-encoded or multipart form body (never the query string).
std::optional<std::string> form_field(const httplib::Request& req, const std::string& name);

// The body as one JSON object sent with the JSON media type; throws
// InputError for any other media type, malformed text, an empty body or a
// top-level value that is not an object.
Json json_body(const httplib::Request& req);

// A text member of a JSON object: absent (or null) is absent; a non-text
// value is the client's error.
std::optional<std::string> json_text(const Json& body, const std::string& name);

void send_page(httplib::Response& res, const Context& ctx, const std::string& name,
               const TemplateData& values, int status = 200);
void send_json(httplib::Response& res, const Json& body, int status = 200);
void send_error(httplib::Response& res, const std::string& message, int status,
                bool with_success_false = false);
void send_device_missing(httplib::Response& res, const Context& ctx);

}  // namespace adbdeck
