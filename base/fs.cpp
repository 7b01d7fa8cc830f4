#include "base/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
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

std::expected<void, FsError> FileWriter::sync() {
  if (fd_ < 0) return std::unexpected(FsError{EBADF});
  if (::fsync(fd_) != 0) return last_error();
  return {};
}

std::expected<void, FsError> FileWriter::close() {
  if (fd_ < 0) return std::unexpected(FsError{EBADF});
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

namespace {

std::atomic<unsigned> temporaries_made{0};

// Hidden, and told apart by the process and a count within it, so that
// neither another output nor a concurrent run can share it.
std::string unique_sibling(const std::string& target, unsigned n) {
  const std::size_t slash = target.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(start);
  std::string suffix(1, '.');
  suffix += std::to_string(::getpid());
  suffix += '.';
  suffix += std::to_string(n);
  suffix += ".tmp";
  // Cut so that a name the directory takes still leaves room for the temporary.
  constexpr std::size_t kNameMax = 255;
  if (1 + name.size() + suffix.size() > kNameMax) name.resize(kNameMax - 1 - suffix.size());
  std::string out = target.substr(0, start);
  out += '.';
  out += name;
  out += suffix;
  return out;
}

}  // namespace

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      keep_temporary_(other.keep_temporary_),
      in_place_(other.in_place_),
      finished_(other.finished_),
      committed_(other.committed_) {
  other.temporary_.clear();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    keep_temporary_ = other.keep_temporary_;
    in_place_ = other.in_place_;
    finished_ = other.finished_;
    committed_ = other.committed_;
    other.temporary_.clear();
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
  file_ = FileWriter();
  if (!committed_ && !keep_temporary_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<ReplacingFile, FsError> ReplacingFile::create(const std::string& target) {
  if (target.empty()) return std::unexpected(FsError{ENOENT});
  ReplacingFile f;
  f.target_ = target;
  struct stat st{};
  struct stat link{};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const bool dangling = !exists && errno == ENOENT && ::lstat(target.c_str(), &link) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(FsError{EISDIR});
  // A device or a pipe (/dev/null, /dev/stdout, a FIFO) cannot be replaced,
  // and a dangling link holds nothing to keep: both are written through as
  // they stand.
  if ((exists && !S_ISREG(st.st_mode)) || dangling) {
    f.file_.fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.file_.fd_ < 0) return last_error();
    f.in_place_ = true;
    return f;
  }
  // A file that could not be opened for writing is not replaced either.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return last_error();
  // A link is followed as a write through it was: the file it names is
  // replaced, and the link stays.
  if (exists && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(target.c_str(), nullptr);
    if (real == nullptr) return last_error();
    f.target_ = real;
    std::free(real);
  }
  // A stale temporary of a killed run whose pid came round again is stepped over.
  for (int attempt = 0;; ++attempt) {
    std::string temporary = unique_sibling(f.target_, temporaries_made.fetch_add(1, std::memory_order_relaxed));
    f.file_.fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f.file_.fd_ >= 0) {
      f.temporary_ = std::move(temporary);
      break;
    }
    if (errno != EEXIST || attempt == 100) return last_error();
  }
  // The mode of the file replaced stays, as it did when it was truncated.
  if (exists && ::fchmod(f.file_.fd_, st.st_mode & 07777) != 0) return last_error();
  return f;
}

std::expected<ReplacingFile, FsError> ReplacingFile::create_via(const std::string& target,
                                                                const std::string& temporary) {
  ReplacingFile f;
  f.target_ = target;
  f.keep_temporary_ = true;
  f.file_.fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f.file_.fd_ < 0) return last_error();
  f.temporary_ = temporary;
  return f;
}

std::expected<void, FsError> ReplacingFile::write(std::string_view bytes) { return file_.write(bytes); }

// Flushed before the rename, so that even a machine crash cannot leave the
// target's name on a short file.
std::expected<void, FsError> ReplacingFile::finish() {
  if (finished_) return {};
  if (auto synced = in_place_ ? std::expected<void, FsError>{} : file_.sync(); !synced) return synced;
  if (auto closed = file_.close(); !closed) return closed;
  finished_ = true;
  return {};
}

std::expected<void, FsError> ReplacingFile::commit() {
  if (auto finished = finish(); !finished) return finished;
  if (!in_place_) {
    if (auto renamed = rename_file(temporary_, target_); !renamed) return renamed;
  }
  committed_ = true;
  return {};
}

namespace {

enum class Placed { created, swapped, overwritten };

// Swaps the two names when the target is a file the file system can swap,
// so that the old file stays at hand under the temporary name.
std::expected<Placed, FsError> place(const std::string& temporary, const std::string& target) {
  struct stat st{};
  const bool seen = ::lstat(target.c_str(), &st) == 0;
  // Only a target known to be missing may be removed again on a rollback.
  const bool missing = !seen && errno == ENOENT;
  // A directory is left to rename's refusal, never swapped away.
  if (seen && !S_ISDIR(st.st_mode)) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Placed::swapped;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return last_error();
  return missing ? Placed::created : Placed::overwritten;
}

}  // namespace

std::expected<void, FsError> commit_together(std::span<ReplacingFile* const> files) {
  for (ReplacingFile* f : files) {
    if (auto finished = f->finish(); !finished) return finished;
  }
  std::vector<Placed> placed;
  placed.reserve(files.size());
  for (ReplacingFile* f : files) {
    auto at = f->in_place_ ? Placed::overwritten : place(f->temporary_, f->target_);
    if (!at) {
      for (std::size_t i = placed.size(); i-- > 0;) {
        const ReplacingFile& back = *files[i];
        if (placed[i] == Placed::swapped) {
          ::renameat2(AT_FDCWD, back.temporary_.c_str(), AT_FDCWD, back.target_.c_str(), RENAME_EXCHANGE);
        } else if (placed[i] == Placed::created) {
          ::unlink(back.target_.c_str());
        }
      }
      return std::unexpected(at.error());
    }
    placed.push_back(*at);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The swapped-out old file is what the temporary name holds now.
    if (placed[i] == Placed::swapped) ::unlink(files[i]->temporary_.c_str());
    files[i]->committed_ = true;
  }
  return {};
}

std::expected<void, FsError> write_file(const std::string& path, std::string_view bytes) {
  auto file = ReplacingFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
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
