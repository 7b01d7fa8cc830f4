#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/nightly/file_read.hpp"
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {

namespace {

// Written and flushed to the device before the rename, so that even a machine
// crash cannot leave the final name pointing at a short file.
[[nodiscard]] std::expected<void, base::FsError> write_durably(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(base::FsError{errno});
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(base::FsError{e});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(base::FsError{e});
  }
  if (::close(fd) != 0) return std::unexpected(base::FsError{errno});
  return {};
}

}  // namespace

std::string temporary_sibling_path(std::string_view target) {
  const std::size_t slash = target.find_last_of('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = target.substr(start);
  std::size_t dot = last.find_last_of('.');
  // A leading dot names a hidden file, not an extension; ".." has none either.
  if (dot == 0 || last == ".." || dot == std::string_view::npos) dot = std::string_view::npos;
  std::string out(target.substr(0, start));
  if (dot == std::string_view::npos) {
    out += last;
    out += ".tmp";
  } else {
    out += last.substr(0, dot);
    out += ".tmp";
  }
  return out;
}

std::expected<std::string, ScoreboardError> publish_json_atomically(const std::string& target,
                                                                    const JsonValue& value) {
  return publish_text_atomically(target, to_json_indented(value), nullptr);
}

std::expected<std::string, ScoreboardError> publish_text_atomically(const std::string& target,
                                                                    const std::string& text, WriteCount* writes) {
  std::string digest = sha256_hex(text);
  if (auto current = nightly_detail::read_whole_file(target); current && *current == text) return digest;
  // Counted on both sides, so a read that overlaps the write sees a change.
  if (writes) writes->fetch_add(1, std::memory_order_acq_rel);
  const std::string temporary = temporary_sibling_path(target);
  auto written = write_durably(temporary, text);
  if (written) written = base::rename_file(temporary, target);
  if (writes) writes->fetch_add(1, std::memory_order_acq_rel);
  if (!written) return std::unexpected(ScoreboardError(written.error()));
  return digest;
}

ScoreboardError nightly_lock_contention_error(int lock_errno) {
  const bool would_block = lock_errno == EWOULDBLOCK || lock_errno == EAGAIN;
  return scoreboard_error_from_string(
      std::string("another nightly writer holds the output directory: ") +
      (would_block ? "lock acquisition failed because the operation would block"
                   : "lock acquisition failed due to I/O error"));
}

std::expected<NightlyLock, ScoreboardError> NightlyLock::acquire(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(ScoreboardError(base::FsError{errno}));
  // flock belongs to the open file description: a second open in this very
  // process is refused too, just as the flock command is.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return std::unexpected(nightly_lock_contention_error(e));
  }
  return NightlyLock(fd);
}

NightlyLock::~NightlyLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace marlinth
