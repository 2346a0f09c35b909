// Unguessable tokens from the kernel's random source.
#pragma once

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace adbdeck {

// `bytes` random bytes. Throws when the kernel gives no randomness: a
// guessable token must never be used.
inline std::string random_bytes(size_t bytes) {
  std::string buf(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no randomness available");
    }
    got += static_cast<size_t>(n);
  }
  return buf;
}

// `bytes` random bytes as lower-case hex (twice as many characters).
inline std::string random_hex(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : random_bytes(bytes)) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace adbdeck
