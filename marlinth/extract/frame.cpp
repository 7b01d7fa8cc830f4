/*
 * Picks the reader for one forecast file from the request's "format" text and passes the path,
 * request and optional interpolator on to it.
 */
#include "marlinth/extract/frame.hpp"

#include "marlinth/main/request.hpp"

namespace marlinth {

std::expected<ForecastFrame, ScoreboardError> read_forecast_frame(const std::string& path, const JsonValue& request,
                                                                  const NativeGridInterpolator* reuse) {
  const auto format = request_string(request, "format");
  // With no format text the WRF reader is used; only a text naming neither format is refused.
  if (format && *format != "wrf" && *format != "grib")
    return std::unexpected(scoreboard_error_from_str("extract format must be wrf or grib"));
  if (format && *format == "grib") return read_grib_forecast_frame(path, request, reuse);
  return read_wrf_netcdf_frame(path, request, reuse);
}

}  // namespace marlinth
