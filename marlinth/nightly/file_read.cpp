#include "marlinth/nightly/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "marlinth/main/digest.hpp"

namespace marlinth::nightly_detail {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<int, base::FsError> open_regular(const std::string& path, Fd& f, off_t& size) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(base::FsError{errno});
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(base::FsError{errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::FsError{EISDIR});
  size = st.st_size;
  return f.fd;
}

// Reads until end of file (the size from fstat is only a hint); calls
// sink(data, n) for each piece.
template <class Sink>
std::expected<void, base::FsError> read_pieces(int fd, char* buffer, std::size_t capacity, Sink&& sink) {
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, capacity, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::FsError{errno});
    }
    if (n == 0) return {};
    sink(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

std::expected<void, base::FsError> read_whole_file_into(const std::string& path, std::string& out) {
  Fd f;
  off_t size = 0;
  if (auto o = open_regular(path, f, size); !o) return std::unexpected(o.error());
  // The size comes from the file system, not from the file's content; the
  // read below still stops at the real end. resize keeps the capacity, so a
  // buffer reused across files stops allocating once it fits the largest.
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::pread(f.fd, out.data() + used, out.size() - used, static_cast<off_t>(used));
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

std::expected<std::string, base::FsError> sha256_of_file(const std::string& path) {
  Fd f;
  off_t size = 0;
  if (auto o = open_regular(path, f, size); !o) return std::unexpected(o.error());
  Sha256 digest;
  char buffer[1 << 16];
  if (auto r = read_pieces(f.fd, buffer, sizeof buffer,
                           [&](const char* data, std::size_t n) { digest.update(data, n); });
      !r)
    return std::unexpected(r.error());
  return digest.finish_hex();
}

}  // namespace marlinth::nightly_detail
