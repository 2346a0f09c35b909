#include "files/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "files/diagnostics.h"
#include "files/file_name.h"
#include "files/listing.h"
#include "files/operations.h"
#include "files/paths.h"
#include "files/storage.h"
#include "files/transfer.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

std::string query_or(const Request& req, const char* name, const char* fallback) {
  return query_field(req, name).value_or(fallback);
}

// ---- the page and the listing ----

constexpr const char* kNoDevicePage =
    "No Android device connected. Please connect a device and ensure USB debugging is enabled.";

void file_manager(const Request&, Response& res, Context& ctx) {
  try {
    if (!ctx.bridge.is_device_connected()) {
      ctx.log.error("No device connected when accessing /files");
      return send_page(res, ctx, "error.html", text_object({{"message", kNoDevicePage}}), 400);
    }
    TemplateData volumes{TemplateData::type::list};
    try {
      std::vector<StorageVolume> found = get_storage_info(ctx.bridge);
      if (found.empty()) {
        ctx.log.warning("No storage info returned, using default");
        volumes.push_back(text_object(
            {{"label", "Internal storage"}, {"path", "/sdcard"}, {"mounted", "/sdcard"}, {"size", "Unknown"},
             {"used", "Unknown"}, {"available", "Unknown"}, {"use_percent", "0%"}}));
      }
      if (!found.empty()) {
        for (const auto& o : offered_volumes(ctx.bridge, found)) {
          const StorageVolume& v = o.usage;
          volumes.push_back(text_object({{"label", o.label},
                                         {"path", o.path},
                                         {"filesystem", v.filesystem},
                                         {"size", v.size},
                                         {"used", v.used},
                                         {"available", v.available},
                                         {"use_percent", v.use_percent},
                                         {"mounted", v.mounted}}));
        }
      }
    } catch (const DeviceBusy&) {
      throw;
    } catch (const std::exception& e) {
      ctx.log.error(std::string("Error getting storage info: ") + e.what());
      volumes = TemplateData{TemplateData::type::list};
    }
    TemplateData values;
    values.set("storage_info", volumes);
    send_page(res, ctx, "file_manager.html", values);
  } catch (const DeviceBusy&) {
    throw;
  } catch (const std::exception& e) {
    ctx.log.error(std::string("Unexpected error in file_manager route: ") + e.what());
    send_page(res, ctx, "error.html",
              text_object({{"message", std::string("Error loading file manager: ") + e.what()}}), 500);
  }
}

// The volumes the page offers, for pages that fetch them: {"volumes":
// [{"label", "path", and the usage row's members}]}.
void volumes_route(const Request&, Response& res, Context& ctx) {
  if (!ctx.bridge.is_device_connected()) return send_error(res, "Device not connected", 400);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& v : offered_volumes(ctx.bridge, get_storage_info(ctx.bridge))) list.push_back(to_json(v));
  send_answer(res, ctx, JsonAnswer{200, {{"volumes", std::move(list)}}});
}

void list_files_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, list_files(ctx.bridge, query_or(req, "path", "/sdcard")));
}

// ---- operations ----

template <JsonAnswer (*Op)(DeviceBridge&, const nlohmann::json&)>
void body_operation(const Request& req, Response& res, Context& ctx) {
  // An unreadable body throws InputError: the route's failure answer (500).
  send_answer(res, ctx, Op(ctx.bridge, json_body(req)));
}

void search_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, search_files(ctx.bridge, query_or(req, "q", ""), query_or(req, "path", "/sdcard")));
}

void big_files_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx,
              find_big_files(ctx.bridge, query_or(req, "path", "/sdcard"), query_or(req, "min_size", "100"),
                             query_or(req, "limit", "50")));
}

void properties_route(const Request& req, Response& res, Context& ctx) {
  send_answer(res, ctx, file_properties(ctx.bridge, query_or(req, "path", "")));
}

// ---- transfers ----

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write the upload's staging file");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The body arrives piece by piece and goes straight to a private staging
// file, so an upload of any size holds at most one piece in memory.
void upload_file(const Request& req, Response& res, Context& ctx) {
  if (!req.stream) return send_error(res, "No file provided", 400);
  std::optional<std::string> destination;
  std::optional<UploadStaging> staging;
  std::string name;
  bool saw_file = false;
  uint64_t staged = 0;
  BodyPiece piece;
  std::string last_field;
  bool field_start = true;
  while (req.stream->next(piece)) {
    if (piece.field != last_field) field_start = true;
    last_field = piece.field;
    bool starts = field_start;
    field_start = false;
    if (piece.field == "destination") {
      if (starts) destination.emplace();
      *destination += piece.data;
    } else if (piece.field == "file") {
      if (starts && saw_file) {
        // Only the first file part counts; the rest is read and dropped.
        last_field = "file (more)";
        continue;
      }
      if (starts) {
        saw_file = true;
        UploadName checked = check_upload_name(piece.filename);
        if (checked.refusal) return send_answer(res, ctx, *checked.refusal);
        name = checked.name;
        staging.emplace();
      }
      write_all(staging->fd(), piece.data);
      staged += piece.data.size();
    }
  }
  if (!saw_file) return send_error(res, "No file provided", 400);
  staging->close_file();
  std::string target = upload_target(destination.value_or("/sdcard/Download"), name);
  // adb would push onto a folder's name as a file inside it, named after
  // the staging file: the upload must land at exactly the path it reports.
  if (says_folder(ctx.bridge.run_adb_command(device_shell_command(folder_test_command(target)))))
    return send_answer(res, ctx, folder_in_the_way(target));
  CommandResult push = ctx.bridge.run_adb_command(push_command(staging->path(), target),
                                                  transfer_options(staged, std::chrono::seconds(60)));
  staging.reset();  // removed before the answer, whatever the push did
  send_answer(res, ctx, upload_answer(push, name));
}

std::string without_error_prefix(const std::string& text) {
  constexpr std::string_view kPrefix = "Error: ";
  return text.rfind(kPrefix, 0) == 0 ? text.substr(kPrefix.size()) : text;
}

void download_file(const Request& req, Response& res, Context& ctx,
                   const std::filesystem::path& download_folder) {
  std::optional<DownloadCopy> copy;
  try {
    std::string path = query_or(req, "path", "");
    if (path.empty()) return send_error(res, "Path is required", 400);
    ctx.log.info("Downloading file: " + path);
    std::string name = download_name_of(path);
    copy = make_download_copy(download_folder);
    // The regular-file test also gives the size, which bounds the pull.
    std::string word = device_path_word(path);
    CommandResult test = ctx.bridge.run_adb_command(
        device_shell_command("if [ -f " + word + " ]; then echo EXISTS; stat -L -c %s " + word +
                             "; else echo NOT_FOUND; fi"));
    if (!test.failed && test.text.find("NOT_FOUND") != std::string::npos) {
      remove_download_copy(*copy);
      ctx.log.error("File not found on device: " + path);
      return send_error(res, "File not found on device", 404);
    }
    uint64_t expected = 0;
    if (!test.failed) {
      auto line = test.text.find('\n');
      if (line != std::string::npos) expected = std::strtoull(test.text.c_str() + line + 1, nullptr, 10);
    }
    ctx.log.info("Running pull command: pull \"" + path + "\" \"" + copy->file.string() + "\"");
    CommandResult pull = ctx.bridge.run_adb_command(pull_command(path, copy->file),
                                                    transfer_options(expected, std::chrono::seconds(120)));
    if (pull.failed) {
      // A failed or timed-out pull may leave a partial copy: it goes now.
      remove_download_copy(*copy);
      if (pull.failure == FailureKind::kTimedOut) {
        ctx.log.error("Download timeout expired");
        return send_error(res, "Download timeout expired", 500);
      }
      if (pull.failure == FailureKind::kNotFound) {
        ctx.log.error("Error in download_file: " + pull.text);
        return send_error(res, pull.text, 500);
      }
      std::string err = without_error_prefix(pull.text);
      ctx.log.error("Pull failed: " + err);
      return send_error(res, "Failed to download file: " + err, 500);
    }
    int fd = ::open(copy->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      remove_download_copy(*copy);
      ctx.log.error("Temp file not created: " + copy->file.string());
      return send_error(res, "Failed to create temporary file", 500);
    }
    ctx.log.info("File downloaded successfully: " + name + " (" + std::to_string(st.st_size) + " bytes)");
    // The answer reads through the open descriptor, so the copy's name can
    // go at once: the bytes stay readable until the answer is done, and the
    // disk space comes back when the layer closes the descriptor, however
    // the transfer ends.
    remove_download_copy(*copy);
    ctx.log.info("Temp file deleted: " + copy->file.string());
    copy.reset();
    res.set_header("Content-Disposition", content_disposition(name));
    res.stream_file(fd, static_cast<uint64_t>(st.st_size), "application/octet-stream");
  } catch (const DeviceBusy&) {
    if (copy) remove_download_copy(*copy);
    throw;
  } catch (const std::exception& e) {
    if (copy) remove_download_copy(*copy);
    ctx.log.error(std::string("Error in download_file: ") + e.what());
    send_error(res, e.what(), 500);
  }
}

// ---- diagnostics ----

void debug_files_route(const Request&, Response& res, Context& ctx) {
  send_answer(res, ctx, JsonAnswer{200, debug_files(ctx.bridge, [&ctx] { return check_device_status(ctx.bridge); })});
}

void debug_file_system_route(const Request&, Response& res, Context& ctx) {
  send_answer(res, ctx, JsonAnswer{200, debug_file_system(ctx.bridge)});
}

}  // namespace

RouteTable files_routes(const std::filesystem::path& download_folder) {
  Route upload{"/files/upload", {"POST"}, "upload_file", upload_file, OnFailure::kJsonError};
  upload.body = BodyKind::kStreamed;
  return {
      {"/files", {"GET"}, "file_manager", file_manager, OnFailure::kCustom, Answers::kPage},
      {"/files/list", {"GET"}, "list_files", list_files_route, OnFailure::kJsonErrorSuccess},
      {"/files/volumes", {"GET"}, "storage_volumes", volumes_route},
      {"/files/delete", {"POST"}, "delete_file", body_operation<delete_file>},
      {"/files/copy", {"POST"}, "copy_file", body_operation<copy_file>},
      {"/files/move", {"POST"}, "move_file", body_operation<move_file>},
      {"/files/create_folder", {"POST"}, "create_folder", body_operation<create_folder>},
      {"/files/rename", {"POST"}, "rename_file", body_operation<rename_file>},
      {"/files/search", {"GET"}, "search_files", search_route},
      {"/files/big_files", {"GET"}, "find_big_files", big_files_route},
      {"/files/properties", {"GET"}, "file_properties", properties_route},
      upload,
      {"/files/download", {"GET"}, "download_file",
       [download_folder](const Request& req, Response& res, Context& ctx) {
         download_file(req, res, ctx, download_folder);
       },
       OnFailure::kCustom},
      {"/debug_files", {"GET"}, "debug_files", debug_files_route, OnFailure::kCustom},
      {"/files/debug", {"GET"}, "debug_file_system", debug_file_system_route, OnFailure::kCustom},
  };
}

}  // namespace adbdeck
