// What an operation decides to answer: a status and a JSON body, plus any
// log lines the route should write. Operations return it without knowing
// about HTTP; the thin route handler sends it as it is. One definition for
// every subsystem, so that all of them link into one service.
#pragma once

#include <string>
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
};

}  // namespace adbdeck
