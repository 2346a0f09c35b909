// What a file-manager operation hands back to its route: a status and a
// JSON body, plus the log lines the route should write. The HTTP layer
// turns it into a response; nothing here knows about HTTP.
#pragma once

#include <string>
#include <vector>

#include "service/json_answer.h"

namespace adbdeck {

inline JsonAnswer error_answer(int status, std::string message) {
  return {status, {{"error", std::move(message)}}, {}};
}

inline JsonAnswer failed_answer(int status, std::string message) {
  return {status, {{"success", false}, {"error", std::move(message)}}, {}};
}

}  // namespace adbdeck
