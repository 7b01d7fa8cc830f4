#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/nightly/file_read.hpp"
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {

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
  // Its temporary has a fixed name, overwritten by the next publication of
  // the target; the directory lock keeps other writers out.
  auto written = [&]() -> std::expected<void, base::FsError> {
    TRY(file, base::ReplacingFile::create_via(target, temporary_sibling_path(target)));
    TRY_VOID(file.write(text));
    return file.commit();
  }();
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
