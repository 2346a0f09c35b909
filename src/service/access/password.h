// The lock password: where it comes from and how a candidate is compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace adbdeck {

inline constexpr const char* kLockPasswordVariable = "ADBDECK_LOCK_PASSWORD";

// The configured password. It has no accessor and no printer, so it cannot
// reach a log; its memory is wiped when it goes.
class LockPassword {
 public:
  explicit LockPassword(std::string secret);  // not empty
  ~LockPassword();
  LockPassword(LockPassword&& other) noexcept;
  LockPassword& operator=(LockPassword&& other) noexcept;
  LockPassword(const LockPassword&) = delete;
  LockPassword& operator=(const LockPassword&) = delete;

  // Exact equality (case counts, nothing trimmed). The time taken depends on
  // the candidate's length only, never on where it first differs nor on the
  // password's length.
  bool matches(std::string_view candidate) const;

 private:
  std::string secret_;
};

// The password from the file named by --lock-password-file when one is named
// (one trailing line break dropped), else from the environment value. nullopt
// when neither names a password (an empty variable counts as unset). Throws
// std::runtime_error naming the file, never its content, when the file cannot
// be read or is empty. main should unset the variable afterwards so that adb,
// and the adb server it may start, do not inherit it.
std::optional<LockPassword> load_lock_password(const char* environment_value,
                                               const std::optional<std::string>& file_path);

}  // namespace adbdeck
