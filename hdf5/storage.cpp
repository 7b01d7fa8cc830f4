/*
 * Implements the slice window and three storages. MemoryStorage hands out windows into one shared
 * buffer or read-only mapping through aliasing shared pointers. FileStorage fills a fresh buffer,
 * or the caller's scratch, with positioned reads. BasedStorage checks a range against its own
 * shorter length, then forwards it, shifted by base_, to the inner storage. Every read first
 * passes check_range, so each storage fails the same way on the same out-of-range request.
 */
#include "hdf5/storage.hpp"

#include "base/checked.hpp"
#include "base/fs.hpp"

namespace hdf5 {

// Defined only in this file, so users of the header see just a pointer to it.
struct FileStorage::Handle {
  base::ReadFile file;
};

namespace {

// The two checks every read_at makes before touching bytes.
[[nodiscard]] Result<void> check_range(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
  // A sum that wraps past 2^64 is OffsetOutOfBounds. An end past total is UnexpectedEof, carrying
  // the bytes actually available, or 0 when offset is at or past total. Example: offset 90, length
  // 20, total 100 reports 10 available.
  const auto end = base::checked_add(offset, length);
  if (!end) return std::unexpected(Hdf5Error::offset_out_of_bounds(offset));
  if (*end > total) return std::unexpected(Hdf5Error::unexpected_eof(offset, length, offset < total ? total - offset : 0));
  return {};
}

// Fills out[0, length) from the file at offset.
[[nodiscard]] Result<void> pread_all(const base::ReadFile& file, std::uint8_t* out, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    // A positioned read may return fewer bytes than asked, so the loop resumes where the last one
    // stopped. offset + done cannot wrap, because check_range passed first.
    auto n = file.read_at(out + done, static_cast<std::size_t>(length - done), offset + done);
    if (!n) return std::unexpected(Hdf5Error::io(n.error().code));
    // A zero-byte read before length is reached, such as after the file shrank, fails instead of
    // looping forever.
    if (*n == 0) return std::unexpected(Hdf5Error::io_short_read());
    done += *n;
  }
  return {};
}

}  // namespace

Result<Bytes> Storage::read_reusing(std::uint64_t offset, std::uint64_t length,
                                    base::DefaultInitVector<std::uint8_t>& scratch) const {
  // The bytes returned live in scratch and stay valid only until the caller reuses it.
  auto slice = read_at(offset, length);
  if (!slice) return std::unexpected(std::move(slice.error()));
  scratch.assign(slice->bytes().begin(), slice->bytes().end());
  return Bytes(scratch.data(), scratch.size());
}

Result<Bytes> MemoryStorage::read_reusing(std::uint64_t offset, std::uint64_t length, base::DefaultInitVector<std::uint8_t>&) const {
  if (auto r = check_range(offset, length, length_); !r) return std::unexpected(std::move(r.error()));
  // Points into the shared buffer itself; scratch is not touched.
  return Bytes(data_.get() + offset, static_cast<std::size_t>(length));
}

Result<Bytes> FileStorage::read_reusing(std::uint64_t offset, std::uint64_t length,
                                        base::DefaultInitVector<std::uint8_t>& scratch) const {
  if (auto r = check_range(offset, length, length_); !r) return std::unexpected(std::move(r.error()));
  // An empty read returns before touching scratch or the file.
  if (length == 0) return Bytes();
  // length <= the recorded file length, so the buffer is bounded by the file.
  base::grow_scratch(scratch, static_cast<std::size_t>(length));
  if (auto r = pread_all(handle_->file, scratch.data(), offset, length); !r) return std::unexpected(std::move(r.error()));
  return Bytes(scratch.data(), static_cast<std::size_t>(length));
}

Result<Bytes> BasedStorage::read_reusing(std::uint64_t offset, std::uint64_t length,
                                         base::DefaultInitVector<std::uint8_t>& scratch) const {
  if (auto r = check_range(offset, length, len()); !r) return std::unexpected(std::move(r.error()));
  // Adding base_ cannot overflow: offset + length is at most len(), the inner length minus base_.
  // The inner storage checks the shifted range again.
  return inner_->read_reusing(base_ + offset, length, scratch);
}

Result<StorageSlice> StorageSlice::sub(std::uint64_t offset, std::uint64_t length) const {
  if (auto r = check_range(offset, length, length_); !r) return std::unexpected(std::move(r.error()));
  // The aliasing constructor shares data_'s owner but points offset bytes in, so the sub-slice
  // keeps the whole buffer alive.
  return StorageSlice(std::shared_ptr<const std::uint8_t>(data_, data_.get() + offset), length);
}

MemoryStorage::MemoryStorage(std::vector<std::uint8_t> bytes) {
  // The vector moves into a shared owner and data_ aliases its first byte, so slices keep the
  // bytes alive after this storage is destroyed.
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  length_ = owner->size();
  data_ = std::shared_ptr<const std::uint8_t>(owner, owner->data());
}

MemoryStorage::MemoryStorage(std::shared_ptr<const std::uint8_t> data, std::uint64_t length)
    : data_(std::move(data)), length_(length) {}

Result<std::shared_ptr<MemoryStorage>> MemoryStorage::map_file(const std::string& path) {
  auto opened = base::MappedFile::open(path);
  if (!opened) return std::unexpected(Hdf5Error::io(opened.error().code));
  // An empty file is not mapped; it becomes an empty in-memory storage.
  if (opened->size() == 0) return std::make_shared<MemoryStorage>(std::vector<std::uint8_t>{});
  auto mapping = std::make_shared<const base::MappedFile>(std::move(*opened));
  // data_ aliases the shared owner of the mapping, so the file stays mapped while any slice is
  // held.
  return std::make_shared<MemoryStorage>(std::shared_ptr<const std::uint8_t>(mapping, mapping->data()), mapping->size());
}

Result<StorageSlice> MemoryStorage::read_at(std::uint64_t offset, std::uint64_t length) const {
  if (auto r = check_range(offset, length, length_); !r) return std::unexpected(std::move(r.error()));
  return StorageSlice(std::shared_ptr<const std::uint8_t>(data_, data_.get() + offset), length);
}

Result<std::shared_ptr<FileStorage>> FileStorage::open(const std::string& path) {
  auto file = base::ReadFile::open(path);
  if (!file) return std::unexpected(Hdf5Error::io(file.error().code));
  // The size is taken once. A file that grows later is read only up to this length; one that
  // shrinks fails with a short read.
  const std::uint64_t length = file->size();
  return std::make_shared<FileStorage>(std::make_shared<Handle>(Handle{std::move(*file)}), length);
}

Result<StorageSlice> FileStorage::read_at(std::uint64_t offset, std::uint64_t length) const {
  if (auto r = check_range(offset, length, length_); !r) return std::unexpected(std::move(r.error()));
  if (length == 0) return StorageSlice();
  // length <= the recorded file length, so the allocation is bounded by the file.
  auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length));
  if (auto r = pread_all(handle_->file, buffer.get(), offset, length); !r) return std::unexpected(std::move(r.error()));
  return StorageSlice(std::shared_ptr<const std::uint8_t>(buffer, buffer.get()), length);
}

std::uint64_t BasedStorage::len() const {
  const std::uint64_t total = inner_->len();
  // Saturates at 0 when base_ lies past the inner end, so any read of nonzero length then fails
  // the range check.
  return total > base_ ? total - base_ : 0;
}

Result<StorageSlice> BasedStorage::read_at(std::uint64_t offset, std::uint64_t length) const {
  if (auto r = check_range(offset, length, len()); !r) return std::unexpected(std::move(r.error()));
  return inner_->read_at(base_ + offset, length);
}

}  // namespace hdf5
