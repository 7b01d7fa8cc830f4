#pragma once
// Whole-file reads by pread. The night reads thousands of small receipts and
// inputs; mapping and unmapping each one costs more (TLB shootdowns on every
// unmap) than the copy it would spare.
#include <expected>
#include <string>

#include "base/fs.hpp"

namespace marlinth::nightly_detail {

[[nodiscard]] std::expected<std::string, base::FsError> read_whole_file(const std::string& path);
// The same into a caller's buffer, replacing its content; on failure the
// content is unspecified.
[[nodiscard]] std::expected<void, base::FsError> read_whole_file_into(const std::string& path, std::string& out);

}  // namespace marlinth::nightly_detail
