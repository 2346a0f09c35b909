/*
 * Prepares the names, limits and answers around a transfer, and sweeps leftovers from the host. A
 * browser's name passes check_upload_name before upload_target joins it to the destination;
 * folder_test_command and says_folder then tell whether a folder holds that path. The functions
 * share no state, and only the two sweeps touch the file system.
 */
#include "files/transfer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "files/file_name.h"
#include "files/paths.h"

namespace adbdeck {

std::string content_disposition(std::string_view name) {
  std::string plain;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
    plain += (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') ? c : '_';
  }
  if (plain.empty()) plain = "download";
  std::string value = "attachment; filename=\"" + plain + "\"";
  if (plain != name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    value += "; filename*=UTF-8''";
    for (char c : name) {
      unsigned char u = static_cast<unsigned char>(c);
      bool attr_char = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
      if (attr_char) {
        value += c;
      } else {
        value += '%';
        // High four bits first: byte 0xC3 is written as %C3.
        value += kHex[u >> 4];
        value += kHex[u & 15];
      }
    }
  }
  return value;
}

UploadName check_upload_name(std::string_view browser_name) {
  if (browser_name.empty()) return {"", error_answer(400, "No file selected")};
  std::string name = sanitize_file_name(browser_name);
  if (name.empty()) return {"", error_answer(400, kEmptyNameMessage)};
  return {name, std::nullopt};
}

std::string upload_target(std::string_view destination, std::string_view name) {
  return std::string(destination) + "/" + std::string(name);
}

std::chrono::seconds transfer_time_limit(uint64_t bytes, std::chrono::seconds floor) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const uint64_t longest = std::chrono::seconds(kLongestTransfer).count();
  uint64_t per_size = bytes / kMiB;
  if (per_size > longest) per_size = longest;
  // The cap is applied last and so beats even a larger floor. With a floor of 60 s, 59 MiB gives
  // 60 s and 200 MiB gives 200 s.
  return std::min(std::max(floor, std::chrono::seconds(per_size)),
                  std::chrono::seconds(kLongestTransfer));
}

RunOptions transfer_options(uint64_t bytes, std::chrono::seconds floor) {
  RunOptions options;
  // The same limit as a device-paced transfer of proportionally more bytes
  // (a MiB a second is eight times the slowest browser's pace), saturating.
  constexpr uint64_t kScale = (uint64_t{1} << 20) / kSlowestBrowserBytesPerSecond;
  // kScale is 8, so 1 GiB counts as 8 GiB and gets 8192 s. Testing by division first avoids a
  // wrapped product, which could give a huge size a short limit.
  uint64_t scaled = bytes > UINT64_MAX / kScale ? UINT64_MAX : bytes * kScale;
  options.time_limit = transfer_time_limit(scaled, floor);
  options.long_work = true;
  return options;
}

std::string folder_test_command(std::string_view target) {
  // When the test is false, the if still exits with 0, so a target that is no folder prints
  // nothing and is not a failure.
  return "if [ -d " + device_path_word(target) + " ]; then echo FOLDER; fi";
}

// A failed test also gives false, so false does not prove that the path is free.
bool says_folder(const CommandResult& test) { return !test.failed && trim(test.text) == "FOLDER"; }

JsonAnswer folder_in_the_way(std::string_view target) {
  return failed_answer(409, "A folder named " + std::string(target) +
                                " is already there: rename the file or the folder and upload again");
}

JsonAnswer upload_answer(const CommandResult& push, std::string_view name) {
  if (push.failed) return failed_answer(400, push.text);
  return {200, {{"success", true}, {"message", "File uploaded: " + std::string(name)}}, {}};
}

size_t remove_stale_upload_staging(const std::filesystem::path& base) noexcept {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& dir = it->path();
    if (dir.filename().string().rfind(kUploadStagingPrefix, 0) != 0) continue;
    // Only a real folder of this user's (the base may be /tmp, shared by
    // all), and only when no running upload holds its lock.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the sweep. The lock
    // taken here lasts until the close after the removal.
    bool stale = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Kept apart from ec, which ends the loop: one folder that cannot be removed must not stop the
    // sweep.
    std::error_code rec;
    if (stale && std::filesystem::remove_all(dir, rec) > 0 && !rec) ++removed;
    ::close(fd);
  }
  return removed;
}

// Goes by the name prefix alone, with no check of owner, type or lock, so plain files and links
// are removed too.
size_t remove_stale_download_copies(const std::filesystem::path& download_folder) noexcept {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(download_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kDownloadCopyPrefix, 0) != 0) continue;
    std::error_code rec;
    // remove_all removes a link itself, never what it points to.
    if (std::filesystem::remove_all(it->path(), rec) > 0 && !rec) ++removed;
  }
  return removed;
}

}  // namespace adbdeck
