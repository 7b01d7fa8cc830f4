#pragma once
// The program's one error type: an own message, or a lower layer's error
// kept unchanged. Its display text is the message or the lower error's own.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/fs.hpp"
#include "base/gzip.hpp"
#include "grelder/kdtree.hpp"
#include "grib/grib2/parser/error.hpp"
#include "hdf5/error.hpp"
#include "hollowell/lib/error.hpp"
#include "io/field_error.hpp"
#include "marlinth/json/json.hpp"
#include "marlinth/main/zstd_error.hpp"
#include "netcdf/lib/error.hpp"

namespace marlinth {

class ScoreboardError {
 public:
  // New kinds go at the end: callers may hold indices of the first four.
  using Lower = std::variant<std::string, base::FsError, JsonError, ZstdError, grib::GribError, base::GzipError,
                             hdf5::Hdf5Error, netcdf::NcError, hollowell::AccessError, FieldIoError,
                             grelder::RegridError>;

  ScoreboardError(base::FsError e) : error_(std::move(e)) {}
  ScoreboardError(JsonError e) : error_(std::move(e)) {}
  ScoreboardError(ZstdError e) : error_(std::move(e)) {}
  ScoreboardError(grib::GribError e) : error_(std::move(e)) {}
  ScoreboardError(base::GzipError e) : error_(std::move(e)) {}
  ScoreboardError(hdf5::Hdf5Error e) : error_(std::move(e)) {}
  ScoreboardError(netcdf::NcError e) : error_(std::move(e)) {}
  ScoreboardError(hollowell::AccessError e) : error_(std::move(e)) {}
  ScoreboardError(FieldIoError e) : error_(std::move(e)) {}
  ScoreboardError(grelder::RegridError e) : error_(std::move(e)) {}

  // The message of an own error, or the lower error's own text.
  std::string display() const;
  const Lower& lower() const { return error_; }

 private:
  friend ScoreboardError scoreboard_error_from_str(std::string_view message);
  friend ScoreboardError scoreboard_error_from_string(std::string message);
  explicit ScoreboardError(std::in_place_t, std::string message) : error_(std::move(message)) {}
  Lower error_;
};

ScoreboardError scoreboard_error_from_str(std::string_view message);
ScoreboardError scoreboard_error_from_string(std::string message);

}  // namespace marlinth
