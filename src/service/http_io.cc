/*
 * Turns raw request text into fields and JSON, and fills a Response with a page, JSON or an error.
 * Form and query lookups split the text into decoded pairs and take the first match, and JSON
 * bodies go through media type, NUL and shape checks in that order. Malformed input leaves as
 * BadInput or InputError, so callers get either a usable value or an exception. The senders set
 * status and content together, and operation answers also have their log lines written first.
 */
#include "service/http_io.h"

namespace adbdeck {
namespace {

// Returns -1 for a non-digit so that the caller can tell it from the digit 0; 'c' gives 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names match exactly, case included, and the first of several duplicates wins. A field present
// with an empty value returns "", not nullopt.
std::optional<std::string> find_field(const std::vector<Header>& fields, const std::string& name) {
  for (const auto& f : fields)
    if (f.name == name) return f.value;
  return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end yields -1 and is refused, while
      // "%2F" gives 2 * 16 + 15 = 47, a '/'.
      int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) throw BadInput("Malformed percent-encoding");
      out += static_cast<char>(hi * 16 + lo);
      // The loop's own ++i steps past the third character. Decoded output is not scanned again, so
      // "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool url_encoded_has_nul(std::string_view text) {
  // "%00" is the only escape of a NUL: a '%' cannot be a hex digit of an
  // escape before it.
  return text.find('\0') != std::string_view::npos || text.find("%00") != std::string_view::npos;
}

bool json_has_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  constexpr std::string_view kEscape = "\\u0000";
  for (size_t at = text.find(kEscape); at != std::string_view::npos; at = text.find(kEscape, at + 1)) {
    // An escape only when its backslash is not itself escaped: an odd run.
    size_t run = 1;
    while (run <= at && text[at - run] == '\\') ++run;
    if (run % 2 == 1) return true;
  }
  return false;
}

std::vector<Header> parse_url_encoded(std::string_view text) {
  if (url_encoded_has_nul(text)) throw BadInput(kNulMessage);
  std::vector<Header> fields;
  while (!text.empty()) {
    size_t amp = text.find('&');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its name or
    // value.
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = percent_decode(pair.substr(0, eq), true);
    // Only the first '=' separates: "a=b=c" gives the value "b=c".
    std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    fields.push_back({std::move(name), std::move(value)});
  }
  return fields;
}

// The whole query is parsed on each call, so a broken escape in one field throws BadInput even
// when another is asked for.
std::optional<std::string> query_field(const Request& req, const std::string& name) {
  return find_field(parse_url_encoded(req.query), name);
}

std::optional<std::string> form_field(const Request& req, const std::string& name) {
  std::string type = req.media_type();
  if (type == "multipart/form-data") return find_field(req.multipart_fields, name);
  // Other media types count as having no fields, not as an error.
  if (type != "application/x-www-form-urlencoded") return std::nullopt;
  return find_field(parse_url_encoded(req.body), name);
}

Json json_body(const Request& req) {
  if (req.media_type() != "application/json")
    throw InputError("Request body must be JSON (Content-Type: application/json)");
  // Checked before parsing, so a NUL is reported as BadInput even if the text is also invalid
  // JSON.
  if (json_has_nul(req.body)) throw BadInput(kNulMessage);
  // With exceptions off, a parse failure comes back as a discarded value, which the next check
  // turns into InputError.
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw InputError("Request body is not valid JSON");
  if (!body.is_object()) throw InputError("Request body must be a JSON object");
  return body;
}

std::optional<std::string> json_text(const Json& body, const std::string& name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadInput("Member '" + name + "' must be a string");
  return it->get<std::string>();
}

void send_page(Response& res, const Context& ctx, const std::string& name,
               const TemplateData& values, int status) {
  res.status = status;
  // Every page carries the device picker of its navigation once the
  // request's device has been chosen among several.
  if (ctx.choice && ctx.choice->has_picker && values.is_object()) {
    // The caller's values are const, so the picker goes into a copy.
    TemplateData with_picker = values;
    with_picker.set("device_picker", ctx.choice->picker);
    res.set_content(ctx.pages.render(name, with_picker), "text/html; charset=utf-8");
    return;
  }
  res.set_content(ctx.pages.render(name, values), "text/html; charset=utf-8");
}

void send_json(Response& res, const Json& body, int status) {
  res.status = status;
  // Device output is not always valid UTF-8; never fail the answer over it.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

namespace {

void write_answer_log(const Context& ctx, const JsonAnswer& answer) {
  for (const auto& note : answer.log) {
    // Any level other than these two exact spellings is logged as info.
    LogLevel level = note.level == "ERROR"     ? LogLevel::kError
                     : note.level == "WARNING" ? LogLevel::kWarning
                                               : LogLevel::kInfo;
    ctx.log.log(level, note.message);
  }
}

}  // namespace

void send_answer(Response& res, const Context& ctx, const JsonAnswer& answer) {
  write_answer_log(ctx, answer);
  res.status = answer.status;
  res.set_content(answer.text.empty()
                      ? answer.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      : answer.text,
                  "application/json");
}

void send_answer(Response& res, const Context& ctx, JsonAnswer&& answer) {
  // Without ready text there is nothing to take over, so the copying overload builds the body from
  // the document.
  if (answer.text.empty()) return send_answer(res, ctx, static_cast<const JsonAnswer&>(answer));
  write_answer_log(ctx, answer);
  res.status = answer.status;
  res.set_content(std::move(answer.text), "application/json");
}

void send_error(Response& res, const std::string& message, int status, bool with_success_false) {
  Json body = {{"error", message}};
  if (with_success_false) body["success"] = false;
  send_json(res, body, status);
}

void send_device_missing(Response& res, const Context& ctx) {
  // A device chosen among several is named, so that the operator knows which
  // one is gone.
  std::string message = kDeviceMissingMessage;
  // For a device named "Pixel" the message ends in ": Pixel"; without a choice or a name it stays
  // as it is.
  if (ctx.choice && !ctx.choice->name.empty()) message += ": " + ctx.choice->name;
  send_page(res, ctx, "error.html", text_object({{"message", message}}));
}

}  // namespace adbdeck
