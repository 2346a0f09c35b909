/*
 * Loads the lock password and compares candidates with it. load_lock_password takes a named file
 * ahead of the environment value and builds a LockPassword from it, which callers then query
 * through matches. A source that yields no text ends in an exception or nullopt, so no empty
 * password is built.
 */
#include "service/access/password.h"

#include <string.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace adbdeck {

LockPassword::LockPassword(std::string secret) : secret_(std::move(secret)) {
  // matches takes an index modulo the secret's size, so an empty secret would divide by zero
  // there.
  if (secret_.empty()) throw std::invalid_argument("empty lock password");
}

LockPassword::~LockPassword() {
  if (!secret_.empty()) explicit_bzero(secret_.data(), secret_.size());
}

LockPassword::LockPassword(LockPassword&& other) noexcept : secret_(std::move(other.secret_)) {
  other.secret_.clear();
}

LockPassword& LockPassword::operator=(LockPassword&& other) noexcept {
  if (this != &other) {
    // The old bytes are wiped first, because the assignment may free or reuse their buffer.
    if (!secret_.empty()) explicit_bzero(secret_.data(), secret_.size());
    secret_ = std::move(other.secret_);
    other.secret_.clear();
  }
  return *this;
}

bool LockPassword::matches(std::string_view candidate) const {
  // Walk the candidate whole, against the password repeated: no early exit,
  // and nothing that depends on the password's length but the verdict.
  size_t diff = candidate.size() ^ secret_.size();
  for (size_t i = 0; i < candidate.size(); ++i) {
    // OR keeps every earlier difference. "Open" against "Open Sesame" agrees in all four bytes,
    // but the sizes 4 ^ 11 leave 15 in diff.
    diff |= static_cast<unsigned char>(candidate[i] ^ secret_[i % secret_.size()]);
  }
  return diff == 0;
}

std::optional<LockPassword> load_lock_password(const char* environment_value,
                                               const std::optional<std::string>& file_path) {
  if (file_path) {
    std::ifstream in(*file_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the lock password file " + *file_path);
    std::string secret{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "\r\n" is tested first, since such text also ends in '\n' and would keep its '\r'.
    if (secret.ends_with("\r\n")) {
      secret.resize(secret.size() - 2);
    } else if (secret.ends_with('\n')) {
      secret.pop_back();
    }
    if (secret.empty()) throw std::runtime_error("the lock password file " + *file_path + " is empty");
    return LockPassword(std::move(secret));
  }
  if (environment_value == nullptr || *environment_value == '\0') return std::nullopt;
  return LockPassword(environment_value);
}

}  // namespace adbdeck
