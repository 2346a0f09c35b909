// The host side of uploads and downloads: the names that go into paths and
// headers, time limits, answers, and the sweep of what older builds left.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device_bridge/bridge.h"
#include "service/json_answer.h"

namespace adbdeck {

// The Content-Disposition value that offers `name` as an attachment:
// filename="..." holds printable ASCII only (anything else, and the quote
// and backslash, become "_"), and when that changed the name an RFC 6266
// filename*=UTF-8''... carries the exact bytes percent-encoded. No byte of
// the name can end the header or start another.
std::string content_disposition(std::string_view name);

// The checks of an upload's browser file name, in order: empty gives 400
// "No file selected"; a name that sanitises to nothing gives 400 with
// kEmptyNameMessage. Otherwise the sanitised name.
struct UploadName {
  std::string name;                  // sanitised, when accepted
  std::optional<JsonAnswer> refusal;
};
UploadName check_upload_name(std::string_view browser_name);

// The device path an upload is pushed to: the destination as given, "/",
// the sanitised name.
std::string upload_target(std::string_view destination, std::string_view name);

// The longest any transfer may run.
inline constexpr std::chrono::hours kLongestTransfer{24};
// A transfer's time limit: `floor` for small files, a second per MiB for
// large ones (adb moves tens of MB/s on USB, so a big transfer is not cut
// off halfway by a limit meant for shell commands), never above
// kLongestTransfer, whatever size the device reported.
std::chrono::seconds transfer_time_limit(uint64_t bytes, std::chrono::seconds floor);
// A streamed transfer goes at the pace of the slower of the device and the
// browser (a download is read from the device only as fast as the browser
// takes it, an upload reaches the device as fast as the browser sends it):
// its limit allows for a browser this slow.
inline constexpr uint64_t kSlowestBrowserBytesPerSecond = 128 * 1024;
// Run options of a streamed transfer: the limit of transfer_time_limit for
// that pace, on the bridge's long-work budget (a slow transfer never takes
// a slot the pages need).
RunOptions transfer_options(uint64_t bytes, std::chrono::seconds floor);

// The device shell line that prints "FOLDER" when `target` is a folder: an
// upload onto a folder's name would land inside it under another name.
std::string folder_test_command(std::string_view target);
bool says_folder(const CommandResult& test);
// 409 {"success": false, "error"}: the upload would not land where it says.
JsonAnswer folder_in_the_way(std::string_view target);

// The answer to a finished push.
JsonAnswer upload_answer(const CommandResult& push, std::string_view name);

// What older builds kept on the host while a transfer ran (transfers now
// stream, with no host copy): the folders a killed run of one may have left.
inline constexpr const char* kUploadStagingPrefix = "adbdeck-upload-";
inline constexpr const char* kDownloadCopyPrefix = "adbdeck-dl-";

// At start: removes every "adbdeck-upload-*" folder in `base` that is this
// user's and that no live upload of an older build holds locked (a crash or
// SIGKILL mid-upload).
// Returns how many.
size_t remove_stale_upload_staging(const std::filesystem::path& base) noexcept;

// At start: removes every "adbdeck-dl-*" entry that an earlier run left in
// the download folder (a crash between pull and timer). Returns how many.
size_t remove_stale_download_copies(const std::filesystem::path& download_folder) noexcept;

}  // namespace adbdeck
