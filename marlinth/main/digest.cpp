/*
 * Computes SHA-256 digests as lower-case hex through OpenSSL's EVP interface. Sha256 keeps its EVP
 * context in a heap-held State, so a move hands over the context rather than copying it. The
 * constructor initialises the context, update feeds bytes, and finish_hex finalises the digest and
 * converts it to hex. sha256_hex and sha256_file_hex run that sequence over one buffer or over a
 * file read in 64 KiB blocks. Any EVP failure aborts the process instead of returning an error.
 */
#include "marlinth/main/digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/try.hpp"

namespace marlinth {
namespace {

// Each byte becomes two digits, high nibble first: for example 0xA7 gives "a7". A 32-byte SHA-256
// digest yields 64 characters.
std::string to_hex(const unsigned char* digest, unsigned size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(size) * 2, '0');
  for (unsigned i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

// EVP only fails on allocation or a missing algorithm; a digest that cannot
// be computed must never be passed off as one, so that is fatal.
[[noreturn]] void digest_unavailable() { std::abort(); }

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) digest_unavailable();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  // A zero-length piece never reaches EVP, so the null data pointer an empty view may carry is
  // never passed on.
  if (size == 0) return;
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) digest_unavailable();
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // EVP sets size to the digest length, which is 32 for SHA-256.
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) digest_unavailable();
  return to_hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

std::expected<std::string, base::FsError> sha256_file_hex(const std::string& path) {
  TRY(file, base::ReadFile::open(path));
  Sha256 sha;
  char block[1 << 16];
  std::uint64_t offset = 0;
  for (;;) {
    TRY(n, file.read_at(block, sizeof block, offset));
    // A read of zero bytes marks the end of the file. A short read only advances the offset by n,
    // and the next read continues from there.
    if (n == 0) break;
    sha.update(block, n);
    offset += n;
  }
  return sha.finish_hex();
}

}  // namespace marlinth
