// The pages' scripts, styles and icons from static/, streamed from disk with
// validators so browsers keep them for a while and then revalidate.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "service/http.h"

namespace adbdeck {

inline constexpr const char* kStaticPrefix = "/static/";

// The answer for `relative` (the path after /static/), or nothing when no
// such asset exists inside `static_dir`.
std::optional<Response> static_answer(const std::filesystem::path& static_dir,
                                      const std::string& relative, const Request& req);

}  // namespace adbdeck
