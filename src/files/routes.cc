#include "files/routes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "device_bridge/adb_bridge.h"
#include "device_bridge/command_line.h"
#include "files/diagnostics.h"
#include "files/file_name.h"
#include "files/listing.h"
#include "files/operations.h"
#include "files/paths.h"
#include "files/storage.h"
#include "files/transfer.h"
#include "base/text.h"
#include "service/answer_feed.h"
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

// The threads that read downloads from the device while their answers go
// out. Each is joined: once done, by the next start, and all of them when
// the route table goes (after the bridge was closed at shutdown, which ends
// every transfer at once).
class TransferThreads {
 public:
  ~TransferThreads() {
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t.thread.join();
  }
  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          done->store(true);
                        }),
                        done});
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

// What an upload's file part looks like on the device: a regular file,
// rw-r--r--, as a file pushed from a host folder usually is.
constexpr uint32_t kUploadMode = 0100644;
// How much of a file may arrive before its destination field: that much is
// held in memory until the destination comes (browsers send it first).
constexpr size_t kHeldBeforeDestination = 8u << 20;

// The multipart body as a run of fields: whether a piece starts a field.
class FormReader {
 public:
  explicit FormReader(BodyStream& stream) : stream_(stream) {}
  bool next(BodyPiece& piece, bool& starts) {
    if (!stream_.next(piece)) return false;
    starts = piece.field != last_field_ || first_;
    first_ = false;
    last_field_ = piece.field;
    return true;
  }

 private:
  BodyStream& stream_;
  std::string last_field_;
  bool first_ = true;
};

// The body goes to the device as it arrives (adb's SEND), so an upload of
// any size holds at most a few pieces in memory and nothing on the host's
// disk.
void upload_file(const Request& req, Response& res, Context& ctx) {
  if (!req.stream) return send_error(res, "No file provided", 400);
  FormReader form(*req.stream);
  std::optional<std::string> destination;
  BodyPiece piece;
  bool starts = false, saw_file = false, file_open = false, body_left = true;
  std::string name, held;
  // Up to the file part (and, when it comes first, through it until the
  // destination shows up).
  while ((body_left = form.next(piece, starts))) {
    if (piece.field == "destination") {
      if (starts) destination.emplace();
      *destination += piece.data;
      file_open = false;
      if (saw_file) continue;
    } else if (piece.field == "file" && (!saw_file || (file_open && !starts))) {
      if (!saw_file) {
        saw_file = file_open = true;
        UploadName checked = check_upload_name(piece.filename);
        if (checked.refusal) return send_answer(res, ctx, *checked.refusal);
        name = checked.name;
      }
      held += piece.data;
      if (destination) break;
      if (held.size() > kHeldBeforeDestination)
        return send_error(res, "Send the destination field before the file: a file this large goes to "
                               "the device as it arrives", 400);
    } else {
      file_open = false;
    }
    if (saw_file && destination && !file_open) break;
  }
  if (!saw_file) return send_error(res, "No file provided", 400);
  std::string target = upload_target(destination.value_or("/sdcard/Download"), name);
  // adb would write onto a folder's name as a file inside it: the upload
  // must land at exactly the path it reports.
  if (says_folder(ctx.bridge.run_adb_command(device_shell_command(folder_test_command(target)))))
    return send_answer(res, ctx, folder_in_the_way(target));
  // What the device gets: the bytes held so far, then the rest of the file
  // part as it arrives; the rest of the body is read and dropped.
  bool held_given = false;
  InputSource source = [&](std::string& out) -> bool {
    if (!held_given) {
      held_given = true;
      out = std::move(held);
      return true;
    }
    while (file_open && body_left) {
      if (!(body_left = form.next(piece, starts))) break;
      if (piece.field == "file" && !starts) {
        out = std::move(piece.data);
        return true;
      }
      file_open = false;
    }
    while (body_left) body_left = form.next(piece, starts);
    return false;
  };
  // A body of unknown length gets the longest limit; a stalled browser is
  // cut off by the connection's idle timeout, which breaks the body off.
  RunOptions options = transfer_options(req.content_length().value_or(UINT64_MAX), std::chrono::seconds(60));
  CommandResult push = ctx.bridge.push_streamed(target, kUploadMode, source, options);
  send_answer(res, ctx, upload_answer(push, name));
}

std::string without_error_prefix(const std::string& text) {
  constexpr std::string_view kPrefix = "Error: ";
  return text.rfind(kPrefix, 0) == 0 ? text.substr(kPrefix.size()) : text;
}

// Between the device read and the browser: enough to keep both busy, small
// enough that a slow browser slows the device read instead of filling memory.
constexpr size_t kDownloadBuffer = 4u << 20;

// The download streams: the device's bytes (adb's RECV) reach the browser
// as they arrive, with nothing stored on the host. A failure before the
// first byte is answered as an error; one after it cuts the answer short,
// so a browser never takes a short file for a whole one.
void download_file(const Request& req, Response& res, Context& ctx, TransferThreads& threads) {
  try {
    std::string path = query_or(req, "path", "");
    if (path.empty()) return send_error(res, "Path is required", 400);
    ctx.log.info("Downloading file: " + path);
    std::string name = download_name_of(path);
    // The regular-file test also gives the size: the answer's length and
    // the bound of the transfer's time.
    std::string word = device_path_word(path);
    CommandResult test = ctx.bridge.run_adb_command(
        device_shell_command("if [ -f " + word + " ]; then echo EXISTS; stat -L -c %s " + word +
                             "; else echo NOT_FOUND; fi"));
    if (!test.failed && test.text.find("NOT_FOUND") != std::string::npos) {
      ctx.log.error("File not found on device: " + path);
      return send_error(res, "File not found on device", 404);
    }
    std::optional<uint64_t> expected;
    if (!test.failed) {
      auto line = test.text.find('\n');
      if (line != std::string::npos) {
        // Digits only; a size past 64 bits saturates (its time limit is
        // clamped anyway) rather than wrapping into a short one.
        std::string size_text = trim(test.text.substr(line + 1));
        if (!size_text.empty() && size_text.find_first_not_of("0123456789") == std::string::npos)
          expected = std::strtoull(size_text.c_str(), nullptr, 10);
      }
    }
    ctx.log.info("Running pull command: pull \"" + path + "\" (streamed to the browser)");
    auto feed = std::make_shared<AnswerFeed>(kDownloadBuffer);
    auto outcome = std::make_shared<CommandResult>();
    auto busy = std::make_shared<bool>(false);
    RunOptions options = transfer_options(expected.value_or(0), std::chrono::seconds(120));
    DeviceBridge& bridge = ctx.bridge;
    Logger& log = ctx.log;
    threads.start([feed, outcome, busy, options, path, name, &bridge, &log] {
      uint64_t bytes = 0;
      CommandResult r;
      try {
        r = bridge.pull_streamed(path, [&](std::string_view piece) {
          bytes += piece.size();
          return feed->write(piece);
        }, options);
      } catch (const DeviceBusy& e) {
        *busy = true;  // answered 503 by the handler, as any busy bridge is
        r = {e.what(), true, FailureKind::kStartFailed};
      } catch (const std::exception& e) {
        r = {std::string("Exception: ") + e.what(), true, FailureKind::kStartFailed};
      }
      *outcome = r;  // read by the handler only once the feed has ended
      feed->end(!r.failed);
      if (!r.failed)
        log.info("File downloaded successfully: " + name + " (" + std::to_string(bytes) + " bytes)");
      else if (bytes > 0)
        log.error("Download broken off after " + std::to_string(bytes) + " bytes: " + r.text);
    });
    AnswerFeed::Start start = feed->wait_for_start();
    if (start.ended && start.written == 0) {
      const CommandResult& pull = *outcome;
      if (*busy) throw DeviceBusy(pull.text);
      if (pull.failed) {
        if (pull.failure == FailureKind::kTimedOut) {
          ctx.log.error("Download timeout expired");
          return send_error(res, "Download timeout expired", 500);
        }
        if (pull.failure == FailureKind::kNotFound || pull.failure == FailureKind::kStartFailed) {
          ctx.log.error("Error in download_file: " + pull.text);
          return send_error(res, without_error_prefix(pull.text), 500);
        }
        std::string err = without_error_prefix(pull.text);
        ctx.log.error("Pull failed: " + err);
        return send_error(res, "Failed to download file: " + err, 500);
      }
      if (expected.value_or(0) > 0) {
        // The device said the file has bytes, then sent none.
        ctx.log.error("Temp file not created: the device sent nothing for " + path);
        return send_error(res, "Failed to create temporary file", 500);
      }
    }
    // The reader side ends with the answer, however it ends: the device
    // read then stops too.
    struct ReaderEnd {
      explicit ReaderEnd(std::shared_ptr<AnswerFeed> f) : feed(std::move(f)) {}
      ReaderEnd(const ReaderEnd&) = delete;
      ReaderEnd& operator=(const ReaderEnd&) = delete;
      ~ReaderEnd() { feed->close_reader(); }
      std::shared_ptr<AnswerFeed> feed;
    };
    auto reader = std::make_shared<ReaderEnd>(feed);
    res.set_header("Content-Disposition", content_disposition(name));
    res.stream_fed(
        [reader, expected](uint64_t offset, char* buf, size_t max) -> long {
          if (expected) {
            if (offset >= *expected) return 0;
            max = static_cast<size_t>(std::min<uint64_t>(max, *expected - offset));
          }
          long n = reader->feed->read(buf, max);
          // Fewer bytes than announced: cut, never a short file sent whole.
          if (n == 0 && expected && offset < *expected) return -1;
          return n;
        },
        [reader](std::function<void()> wake) { reader->feed->when_ready(std::move(wake)); },
        "application/octet-stream", expected);
  } catch (const DeviceBusy&) {
    throw;
  } catch (const std::exception& e) {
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

RouteTable files_routes() {
  auto threads = std::make_shared<TransferThreads>();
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
       [threads](const Request& req, Response& res, Context& ctx) { download_file(req, res, ctx, *threads); },
       OnFailure::kCustom},
      {"/debug_files", {"GET"}, "debug_files", debug_files_route, OnFailure::kCustom},
      {"/files/debug", {"GET"}, "debug_file_system", debug_file_system_route, OnFailure::kCustom},
  };
}

}  // namespace adbdeck
