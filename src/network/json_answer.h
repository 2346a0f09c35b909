// A JSON answer decided by a pure function: the status and the body that the
// HTTP layer sends.
#pragma once

#include <nlohmann/json.hpp>

namespace adbdeck {

struct JsonAnswer {
  int status = 200;
  nlohmann::ordered_json body;
};

}  // namespace adbdeck
