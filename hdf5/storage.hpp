#pragma once
// Where the reader's bytes come from: a whole file in memory (or mapped), or
// positioned reads of an open file. Slices share their owner by reference
// count and stay valid after the storage is gone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/default_init.hpp"
#include "hdf5/error.hpp"
#include "hdf5/io.hpp"

namespace hdf5 {

// A window on shared immutable bytes; the pointer aliases its owner.
class StorageSlice {
 public:
  StorageSlice() = default;
  StorageSlice(std::shared_ptr<const std::uint8_t> data, std::uint64_t length)
      : data_(std::move(data)), length_(length) {}

  Bytes bytes() const { return {data_.get(), static_cast<std::size_t>(length_)}; }
  std::uint64_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  // A window of this one sharing the same owner, checked like read_at.
  [[nodiscard]] Result<StorageSlice> sub(std::uint64_t offset, std::uint64_t length) const;

 private:
  std::shared_ptr<const std::uint8_t> data_;
  std::uint64_t length_ = 0;
};

inline Bytes storage_bytes(const StorageSlice& s) { return s.bytes(); }

// Any number of threads may read at once; no implementation takes a lock.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  // Exactly `length` bytes at `offset`: OffsetOutOfBounds when the range
  // overflows, UnexpectedEof when it ends past len().
  [[nodiscard]] virtual Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const = 0;
  // The same bytes and failures as read_at, either in place (valid while
  // the storage lives) or read into `scratch`, which the caller keeps for
  // the next read: no fresh buffer per read.
  [[nodiscard]] virtual Result<Bytes> read_reusing(std::uint64_t offset, std::uint64_t length,
                                     base::DefaultInitVector<std::uint8_t>& scratch) const;
};

using StoragePtr = std::shared_ptr<const Storage>;

// A whole file in memory; reads share the buffer and copy nothing.
class MemoryStorage final : public Storage {
 public:
  explicit MemoryStorage(std::vector<std::uint8_t> bytes);
  // Over any shared immutable bytes, such as a read-only mapping.
  MemoryStorage(std::shared_ptr<const std::uint8_t> data, std::uint64_t length);
  // A read-only mapping of the file at path (an empty file maps nothing).
  [[nodiscard]] static Result<std::shared_ptr<MemoryStorage>> map_file(const std::string& path);

  std::uint64_t len() const override { return length_; }
  [[nodiscard]] Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const override;
  [[nodiscard]] Result<Bytes> read_reusing(std::uint64_t offset, std::uint64_t length,
                             base::DefaultInitVector<std::uint8_t>& scratch) const override;

 private:
  std::shared_ptr<const std::uint8_t> data_;
  std::uint64_t length_ = 0;
};

// A file on disk read by position; the length is taken once at open, and
// each read fills a buffer of its own.
class FileStorage final : public Storage {
 public:
  struct Handle;
  [[nodiscard]] static Result<std::shared_ptr<FileStorage>> open(const std::string& path);
  FileStorage(std::shared_ptr<Handle> handle, std::uint64_t length) : handle_(std::move(handle)), length_(length) {}

  std::uint64_t len() const override { return length_; }
  [[nodiscard]] Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const override;
  [[nodiscard]] Result<Bytes> read_reusing(std::uint64_t offset, std::uint64_t length,
                             base::DefaultInitVector<std::uint8_t>& scratch) const override;

 private:
  std::shared_ptr<Handle> handle_;
  std::uint64_t length_ = 0;
};

// The file's address space: a view of `inner` that starts at `base`. Files
// behind a user block have their addresses counted from the superblock; the
// open wraps the storage once so no reader adds the base itself.
class BasedStorage final : public Storage {
 public:
  BasedStorage(StoragePtr inner, std::uint64_t base) : inner_(std::move(inner)), base_(base) {}
  std::uint64_t len() const override;
  [[nodiscard]] Result<StorageSlice> read_at(std::uint64_t offset, std::uint64_t length) const override;
  [[nodiscard]] Result<Bytes> read_reusing(std::uint64_t offset, std::uint64_t length,
                             base::DefaultInitVector<std::uint8_t>& scratch) const override;

 private:
  StoragePtr inner_;
  std::uint64_t base_;
};

}  // namespace hdf5
