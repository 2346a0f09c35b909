// What an operation decides to answer: a status and a JSON body, plus any
// log lines the route should write. Operations return it without knowing
// about HTTP; the thin route handler hands it to send_answer (http_io.h),
// which writes the log lines and sends the body as it is. It sits in a
// library of its own (service_answer) so that every feature's operations
// may return it without linking the HTTP layer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace adbdeck {

struct LogNote {
  std::string level;  // "INFO", "WARNING", "ERROR"
  std::string message;
};

struct JsonAnswer {
  int status = 200;
  nlohmann::ordered_json body;  // members keep the order they were written in
  std::vector<LogNote> log = {};
  // A body already written as JSON text (service/json_text.h), for answers
  // too big to build as a document first; when not empty it is the body and
  // `body` is unused.
  std::string text = {};

  // The body as a document, whichever way it was made.
  nlohmann::ordered_json json() const {
    return text.empty() ? body : nlohmann::ordered_json::parse(text);
  }
};

// {"error": message}
inline JsonAnswer error_answer(int status, std::string message) {
  return {status, {{"error", std::move(message)}}, {}};
}

// {"success": false, "error": message}
inline JsonAnswer failed_answer(int status, std::string message) {
  return {status, {{"success", false}, {"error", std::move(message)}}, {}};
}

}  // namespace adbdeck
