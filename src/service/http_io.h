// Reading request inputs and writing the kinds of answer every handler uses.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http.h"
#include "service/json_answer.h"
#include "service/route.h"

namespace adbdeck {

using Json = nlohmann::json;

inline constexpr const char* kDeviceMissingMessage = "No device connected or unauthorized";
inline constexpr const char* kNulMessage = "A request value holds a NUL byte";

// A JSON body that cannot be read as the handler needs it; answered as the
// handler's failure (500 on JSON routes).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that is present but malformed (a member of the wrong type, broken
// percent-encoding) where the route names no answer of its own: the layer
// answers 400 with an error object.
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes %XX escapes (and '+' as a space when `plus_is_space`); throws
// BadInput for a broken escape.
std::string percent_decode(std::string_view text, bool plus_is_space);

// Whether a query string or URL-encoded body would decode to a text with a
// NUL byte in it (a raw one or "%00"). Such a value is refused, never cut:
// C strings on the way to adb or the device would end at the NUL.
bool url_encoded_has_nul(std::string_view text);

// The same for a JSON text: a raw NUL or a "\u0000" escape.
bool json_has_nul(std::string_view text);

// The fields of a query string or URL-encoded body, in order; a name
// without '=' is present and empty.
std::vector<Header> parse_url_encoded(std::string_view text);

// A field of the query string; absent stays distinct from empty.
std::optional<std::string> query_field(const Request& req, const std::string& name);

// A field of a URL-encoded or multipart form body (never the query string).
std::optional<std::string> form_field(const Request& req, const std::string& name);

// The body as one JSON object sent with the JSON media type; throws
// InputError for any other media type, malformed text, an empty body or a
// top-level value that is not an object, and BadInput for a NUL in it.
Json json_body(const Request& req);

// A text member of a JSON object: absent (or null) is absent; a non-text
// value is BadInput.
std::optional<std::string> json_text(const Json& body, const std::string& name);

void send_page(Response& res, const Context& ctx, const std::string& name,
               const TemplateData& values, int status = 200);
void send_json(Response& res, const Json& body, int status = 200);
// An operation's answer: its log lines go to the application logger, then
// its body is sent with its status, members in the order written.
void send_answer(Response& res, const Context& ctx, const JsonAnswer& answer);
// The same, taking over a body written as text instead of copying it.
void send_answer(Response& res, const Context& ctx, JsonAnswer&& answer);
void send_error(Response& res, const std::string& message, int status,
                bool with_success_false = false);
void send_device_missing(Response& res, const Context& ctx);

}  // namespace adbdeck
