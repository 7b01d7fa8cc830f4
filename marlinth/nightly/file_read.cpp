#include "marlinth/nightly/file_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace marlinth::nightly_detail {

std::expected<void, base::FsError> read_whole_file_into(const std::string& path, std::string& out) {
  auto file = base::ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size();
  // The size comes from the file system, not from the file's content; the
  // read below still stops at the real end. resize keeps the capacity, so a
  // buffer reused across files stops allocating once it fits the largest.
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::pread(file->fd(), out.data() + used, out.size() - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::FsError{errno});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return {};
}

std::expected<std::string, base::FsError> read_whole_file(const std::string& path) {
  std::string out;
  if (auto r = read_whole_file_into(path, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace marlinth::nightly_detail
