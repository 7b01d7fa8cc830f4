#pragma once
// File-system access for the program: whole-file reads through a read-only
// mapping, whole-file writes, directories and renames. Errors carry errno;
// their text is the operating system's description.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct FsError {
  int code = 0;  // errno
  std::string display() const;
};

// A read-only view of a whole file. Empty files have no mapping.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  [[nodiscard]] static std::expected<MappedFile, FsError> open(const std::string& path);

  std::string_view bytes() const { return {data_, size_}; }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

  // A hint that [offset, offset + length) is about to be read once, front
  // to back: read ahead of it, and map it in one call rather than with a
  // fault every few pages. Nothing changes when the system declines.
  void will_read_sequentially(std::uint64_t offset, std::uint64_t length) const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Creates or truncates the file, then writes all of the bytes.
[[nodiscard]] std::expected<void, FsError> write_file(const std::string& path, std::string_view bytes);

// A file opened for pread. Directories are refused (EISDIR); size() is
// fstat's, a hint only, since a file can change while it is read.
class ReadFile {
 public:
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ReadFile(ReadFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();

  [[nodiscard]] static std::expected<ReadFile, FsError> open(const std::string& path);

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Up to n bytes at offset, retried when a signal interrupts; 0 at the end.
  [[nodiscard]] std::expected<std::size_t, FsError> read_at(void* out, std::size_t n, std::uint64_t offset) const;

 private:
  ReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A file created or truncated on open and written front to back in pieces.
// Each write() takes all of its bytes or fails; close() reports the last of
// the system's complaints, so a file is complete only when close() succeeds.
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  FileWriter(FileWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileWriter& operator=(FileWriter&& other) noexcept;
  ~FileWriter();

  [[nodiscard]] static std::expected<FileWriter, FsError> create(const std::string& path);

  [[nodiscard]] std::expected<void, FsError> write(std::string_view bytes);
  [[nodiscard]] std::expected<void, FsError> close();

 private:
  int fd_ = -1;
};

// Like mkdir -p; an existing directory is success.
[[nodiscard]] std::expected<void, FsError> create_directories(const std::string& path);

// Renames over an existing target atomically.
[[nodiscard]] std::expected<void, FsError> rename_file(const std::string& from, const std::string& to);

}  // namespace base
