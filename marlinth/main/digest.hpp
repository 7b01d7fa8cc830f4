#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits (OpenSSL EVP).
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.hpp"

namespace marlinth {

// The digest of exactly these bytes. Cannot fail.
std::string sha256_hex(std::string_view bytes);

// The digest of a file's bytes, read by pread through a fixed buffer: a
// mapping of a large input would hold all of its pages resident, and
// mapping thousands of small ones costs more than the copy.
[[nodiscard]] std::expected<std::string, base::FsError> sha256_file_hex(const std::string& path);

// Streaming form for inputs fed in pieces (large files, buffers built in
// parts): update() any number of times, then finish_hex() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // The digest of everything fed so far; the object must not be fed again.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace marlinth
