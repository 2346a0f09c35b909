// What an apps operation answers: the status and JSON body a thin handler
// sends as they are.
#pragma once

#include <nlohmann/json.hpp>

namespace adbdeck {

struct JsonAnswer {
  int status = 200;
  nlohmann::json body;
};

}  // namespace adbdeck
