#include "base/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

std::string FsError::display() const { return std::strerror(code); }

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<FsError> last_error() { return std::unexpected(FsError{errno}); }

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    this->~MappedFile();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

std::expected<MappedFile, FsError> MappedFile::open(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return last_error();
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(FsError{EISDIR});
  MappedFile m;
  if (st.st_size == 0) return m;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, f.fd, 0);
  if (p == MAP_FAILED) return last_error();
  m.data_ = static_cast<const char*>(p);
  m.size_ = static_cast<std::size_t>(st.st_size);
  return m;
}

void MappedFile::will_read_sequentially(std::uint64_t offset, std::uint64_t length) const {
  if (data_ == nullptr || offset >= size_) return;
  length = std::min<std::uint64_t>(length, size_ - offset);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data_) + offset;
  const std::uintptr_t first = begin / page * page;
  const std::size_t n = static_cast<std::size_t>(begin + length - first);
  void* at = reinterpret_cast<void*>(first);
  ::madvise(at, n, MADV_SEQUENTIAL);
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
  // Older kernels refuse the populate; the reads then fault as before.
  ::madvise(at, n, MADV_POPULATE_READ);
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ReadFile, FsError> ReadFile::open(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return last_error();
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(FsError{EISDIR});
  const int fd = f.fd;
  f.fd = -1;
  return ReadFile(fd, static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::size_t, FsError> ReadFile::read_at(void* out, std::size_t n, std::uint64_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileWriter, FsError> FileWriter::create(const std::string& path) {
  FileWriter w;
  w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd_ < 0) return last_error();
  return w;
}

std::expected<void, FsError> FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(FsError{EBADF});
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, FsError> FileWriter::close() {
  if (fd_ < 0) return std::unexpected(FsError{EBADF});
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

std::expected<void, FsError> write_file(const std::string& path, std::string_view bytes) {
  auto file = FileWriter::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->close();
}

std::expected<void, FsError> create_directories(const std::string& path) {
  if (path.empty()) return std::unexpected(FsError{ENOENT});
  std::string prefix;
  prefix.reserve(path.size());
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      prefix.assign(path, 0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return last_error();
    }
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::unexpected(FsError{ENOTDIR});
  return {};
}

std::expected<void, FsError> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace base
