#pragma once
// File-system access for the program: whole-file reads through a read-only
// mapping, files replaced whole, directories and renames. Errors carry errno;
// their text is the operating system's description.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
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

// An open file written front to back in pieces; ReplacingFile opens it.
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

  [[nodiscard]] std::expected<void, FsError> write(std::string_view bytes);
  // Everything written so far on the device (fsync).
  [[nodiscard]] std::expected<void, FsError> sync();
  [[nodiscard]] std::expected<void, FsError> close();

 private:
  friend class ReplacingFile;
  int fd_ = -1;
};

// A file that replaces `target` whole or not at all. The bytes go to a
// temporary sibling, which is flushed to the device and only then renamed
// over the target, so a reader of the target sees the old file or the new
// one and never a part. A writer that is not committed removes its
// temporary when it goes; only a killed process leaves one behind: hidden,
// ".<name>.<pid>.<n>.tmp" beside the target, never another output's name.
// A link is followed and the file it names replaced; what cannot be
// replaced (a device, a pipe, a dangling link) is written in place.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ~ReplacingFile();

  [[nodiscard]] static std::expected<ReplacingFile, FsError> create(const std::string& target);
  // Through a temporary of a fixed name, created or truncated, that is left
  // where it stands on a failure: the next writer of the target overwrites it.
  [[nodiscard]] static std::expected<ReplacingFile, FsError> create_via(const std::string& target,
                                                                        const std::string& temporary);

  [[nodiscard]] std::expected<void, FsError> write(std::string_view bytes);
  // Flushed and closed: complete under the temporary name, not yet in place.
  [[nodiscard]] std::expected<void, FsError> finish();
  // finish(), then the rename over the target.
  [[nodiscard]] std::expected<void, FsError> commit();

  const std::string& temporary() const { return temporary_; }

 private:
  friend std::expected<void, FsError> commit_together(std::span<ReplacingFile* const> files);
  void discard() noexcept;

  FileWriter file_;
  std::string target_;
  std::string temporary_;
  bool keep_temporary_ = false;
  bool in_place_ = false;  // no temporary: the target is written as it stands
  bool finished_ = false;
  bool committed_ = false;
};

// Commits the files in order, each only after all are complete. When one
// cannot be renamed, those already in place are put back as they stood
// (where the file system can swap two names; otherwise they stay new).
[[nodiscard]] std::expected<void, FsError> commit_together(std::span<ReplacingFile* const> files);

// All of `bytes` as the new content of `path`, through a ReplacingFile.
[[nodiscard]] std::expected<void, FsError> write_file(const std::string& path, std::string_view bytes);

// Like mkdir -p; an existing directory is success.
[[nodiscard]] std::expected<void, FsError> create_directories(const std::string& path);

// Renames over an existing target atomically.
[[nodiscard]] std::expected<void, FsError> rename_file(const std::string& from, const std::string& to);

}  // namespace base
