#include "marlinth/nightly/file_read.hpp"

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
    auto n = file->read_at(out.data() + used, out.size() - used, used);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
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
