#pragma once
// One forecast valid time on its model's native grid, whatever file it came
// from, and the reader that picks the file's format.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/error.hpp"
#include "marlinth/support/interpolator.hpp"

namespace marlinth {

namespace extract_detail {
// An extraction failure with its fixed message.
inline ScoreboardError fail(std::string_view message) { return scoreboard_error_from_str(message); }
}  // namespace extract_detail

struct ForecastFrame {
  NativeGridInterpolator interpolator;
  std::string init_time_source;
  std::optional<std::string> valid_time;
  std::optional<std::string> native_init_time;
  // One value per native node, row-major; NaN where missing.
  std::map<std::string, NodeValues> variables;
};

// "format" "grib" reads a GRIB2 file of a registered model; "wrf" (the
// default, also for a "format" that is not a text) a WRF NetCDF file. When
// `reuse` lies on the same nodes, its interpolator is shared instead of
// built again.
[[nodiscard]] std::expected<ForecastFrame, ScoreboardError> read_forecast_frame(const std::string& path, const JsonValue& request,
                                                                  const NativeGridInterpolator* reuse = nullptr);

// The GRIB2 road of read_forecast_frame, over the file's bytes.
[[nodiscard]] std::expected<ForecastFrame, ScoreboardError> read_grib_forecast_frame(const std::string& path,
                                                                       const JsonValue& request,
                                                                       const NativeGridInterpolator* reuse);

// The WRF road of read_forecast_frame: a classic or NetCDF-4 file by path.
[[nodiscard]] std::expected<ForecastFrame, ScoreboardError> read_wrf_netcdf_frame(const std::string& path, const JsonValue& request,
                                                                    const NativeGridInterpolator* reuse);

// The most bytes a gzip-compressed forecast file may inflate to.
inline constexpr std::uint64_t kMaxInflatedGribBytes = 4'294'967'296;

}  // namespace marlinth
