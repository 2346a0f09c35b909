// JSON records (the answers the routes give) as values for a page template,
// so that a page shows exactly what the matching JSON route answers.
#pragma once

#include <nlohmann/json.hpp>

#include "service/pages.h"

namespace adbdeck {

// Objects and lists keep their shape; texts stay texts (escaped when
// rendered); numbers become their decimal text; true stays true; null and
// false render as absent.
TemplateData template_values(const nlohmann::ordered_json& value);

}  // namespace adbdeck
