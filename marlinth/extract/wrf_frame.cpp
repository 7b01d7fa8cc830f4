// The WRF road of the frame reader: one model output file (classic,
// 64-bit offset, 64-bit data or NetCDF-4) placed on the forecast clock, its
// mass-grid fields of the first time record, earth-relative winds, the 2 m
// dewpoint, precipitation with its buckets and the column maximum of the
// reflectivity volume.
#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "hdf5/dataset_lookup.hpp"
#include "hdf5/parallel_read.hpp"
#include "hollowell/lib/gridded.hpp"
#include "marlinth/extract/frame.hpp"
#include "marlinth/extract/wrf_frame.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/utc.hpp"
#include "netcdf/nc4/variables.hpp"

namespace marlinth {
namespace {

using hollowell::GriddedFile;
using hollowell::VariableDescriptor;
using netcdf::NcAttribute;
using netcdf::NcAttributeValue;

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using extract_detail::fail;
ScoreboardError fail_named(std::string_view name, std::string_view rest) {
  return scoreboard_error_from_string(std::string(name) + std::string(rest));
}

struct Record2d {
  std::uint64_t nx = 0, ny = 0;
  NodeValues values;
};

const NcAttribute* first_attribute(const std::vector<NcAttribute>& attributes, std::string_view name) {
  for (const NcAttribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

// A text attribute or a units value: exactly one string, or characters.
std::optional<std::string> single_text(const NcAttributeValue& value) {
  if (const auto* chars = std::get_if<std::string>(&value)) return *chars;
  if (const auto* strings = std::get_if<std::vector<std::string>>(&value); strings && strings->size() == 1)
    return strings->front();
  return std::nullopt;
}

// The first "_FillValue" and the first "missing_value", when numeric.
struct FillValues {
  std::optional<double> fill, missing;

  void apply(std::span<double> values) const {
    for (const auto& marker : {fill, missing}) {
      if (!marker) continue;
      const double m = *marker;
      for (double& v : values)
        if (v == m) v = kMissing;
    }
  }
};

FillValues fill_values_of(const VariableDescriptor& d) {
  FillValues f;
  if (const NcAttribute* a = first_attribute(d.attributes, "_FillValue"))
    f.fill = hollowell::attribute_first_value_f64(a->value);
  if (const NcAttribute* a = first_attribute(d.attributes, "missing_value"))
    f.missing = hollowell::attribute_first_value_f64(a->value);
  return f;
}

[[nodiscard]] std::expected<std::optional<double>, ScoreboardError> global_number(const GriddedFile& file,
                                                                                std::string_view name) {
  TRY(attribute, hollowell::find_global_attribute(file, name));
  if (!attribute) return std::nullopt;
  return hollowell::attribute_first_value_f64(attribute->value);
}

std::string_view trim_start_date(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<void, ScoreboardError> mask_fill_values(const GriddedFile& file, std::string_view name,
                                                      std::span<double> values) {
  TRY(descriptor, hollowell::describe_gridded_variable(file, name));
  if (descriptor) fill_values_of(*descriptor).apply(values);
  return {};
}

std::optional<std::string> variable_units_text(const VariableDescriptor& descriptor) {
  const NcAttribute* units = first_attribute(descriptor.attributes, "units");
  if (!units) return std::nullopt;
  return single_text(units->value);
}

NodeValues dewpoint_from_mixing_ratio(std::span<const double> mixing_ratio, std::span<const double> pressure) {
  const std::size_t n = std::min(mixing_ratio.size(), pressure.size());
  // Set first: a node without a vapour pressure is skipped below.
  NodeValues out(n, kMissing);
  for (std::size_t k = 0; k < n; ++k) {
    const double q = mixing_ratio[k], p = pressure[k];
    if (!std::isfinite(q) || q < 0.0 || !(p > 0.0)) continue;
    const double e = p * q / (q + 0.622);
    if (!(e > 0.0)) continue;
    const double l = std::log(e / 611.2);
    out[k] = 243.5 * l / (17.67 - l) + 273.15;
  }
  return out;
}

namespace {

[[nodiscard]] std::expected<Record2d, ScoreboardError> read_single_2d_record(const GriddedFile& file, std::string_view name) {
  auto array = hollowell::read_variable_first_record(file, name);
  if (!array) return std::unexpected(ScoreboardError(array.error()));
  const std::vector<std::uint64_t>& shape = array->shape;
  if (shape.size() < 2 || !std::all_of(shape.begin(), shape.end() - 2, [](std::uint64_t n) { return n == 1; }))
    return std::unexpected(fail_named(name, " is not a single 2-D record"));
  Record2d r{shape.back(), shape[shape.size() - 2], hollowell::take_array_values(std::move(*array))};
  TRY_VOID(mask_fill_values(file, name, r.values));
  return r;
}

using RecordRead = std::expected<Record2d, ScoreboardError>;

// The 2-D records the frame may take, read at once on the thread pool: each
// is one variable, often one chunk and so one core's work alone. The frame
// then takes them in its own order, so the first failure it meets is the
// one a read in that order meets; a record it never takes costs only its
// read. Reflectivity is not among them: its bands alone fill the memory
// the frame may hold beside these.
class FrameRecords {
 public:
  static constexpr std::array<std::string_view, 14> kNames = {"XLAT", "XLONG",    "T2",       "Q2",      "U10",
                                                               "V10",  "PSFC",     "HGT",      "COSALPHA", "SINALPHA",
                                                               "RAINNC", "RAINC", "I_RAINNC", "I_RAINC"};

  [[nodiscard]] static std::expected<FrameRecords, ScoreboardError> read(const GriddedFile& file) {
    std::vector<std::string_view> names;
    for (std::string_view name : kNames) {
      bool wanted = name == "XLAT" || name == "XLONG";
      if (!wanted) {
        TRY(present, hollowell::has_gridded_variable(file, name));
        wanted = present;
      }
      if (wanted) names.push_back(name);
    }
    return FrameRecords(file, names);
  }

  RecordRead take(std::string_view name) {
    auto it = records_.find(name);
    if (it == records_.end()) return read_single_2d_record(file_, name);
    RecordRead r = std::move(it->second);
    records_.erase(it);
    return r;
  }

  // A 2-D record that must lie on the mass grid of XLAT.
  std::expected<NodeValues, ScoreboardError> take_mass(std::string_view name, const Record2d& mass) {
    TRY(record, take(name));
    if (record.nx != mass.nx || record.ny != mass.ny) return std::unexpected(fail_named(name, " is not on the mass grid"));
    return std::move(record.values);
  }

  // What the frame did not take is let go before the reflectivity is read.
  void release() { records_.clear(); }

 private:
  FrameRecords(const GriddedFile& file, std::span<const std::string_view> names) : file_(file) {
    std::vector<std::optional<RecordRead>> results(names.size());
    base::parallel_for(
        tbb::blocked_range<std::size_t>(0, names.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& piece) {
          for (std::size_t i = piece.begin(); i != piece.end(); ++i) results[i] = read_single_2d_record(file, names[i]);
        },
        tbb::simple_partitioner());
    for (std::size_t i = 0; i < names.size(); ++i) records_.emplace(names[i], std::move(*results[i]));
  }

  const GriddedFile& file_;
  std::map<std::string_view, RecordRead> records_;
};

struct Clock {
  UtcSeconds valid = 0;
  std::string valid_text;
  UtcSeconds start = 0;
  std::string init_time_source;
};

[[nodiscard]] std::expected<std::optional<std::pair<UtcSeconds, std::string>>, ScoreboardError> start_from_attributes(
    const GriddedFile& file) {
  for (const char* name : {"SIMULATION_START_DATE", "START_DATE"}) {
    TRY(attribute, hollowell::find_global_attribute(file, name));
    if (!attribute) continue;
    const auto text = single_text(attribute->value);
    if (!text) continue;
    TRY(start, parse_utc_time(trim_start_date(*text)));
    return std::optional(std::pair(start, std::string(name)));
  }
  return std::nullopt;
}

constexpr std::string_view kXtimeOverflow = "WRF XTIME overflows the forecast clock";

[[nodiscard]] std::expected<std::optional<UtcSeconds>, ScoreboardError> start_from_xtime(const GriddedFile& file, UtcSeconds valid) {
  TRY(descriptor, hollowell::describe_gridded_variable(file, "XTIME"));
  if (!descriptor) return std::nullopt;
  auto array = hollowell::read_variable_first_record(file, "XTIME");
  if (!array) return std::unexpected(ScoreboardError(array.error()));
  if (array->values.empty() || !std::isfinite(array->values.front()) || array->values.front() < 0.0)
    return std::unexpected(fail("WRF XTIME is missing or negative, so the forecast cycle cannot be inferred"));
  const std::string units = variable_units_text(*descriptor).value_or("minutes");
  double factor = 0;
  for (const auto& [prefix, seconds] : std::array<std::pair<std::string_view, double>, 4>{
           {{"seconds", 1.0}, {"minutes", 60.0}, {"hours", 3600.0}, {"days", 86400.0}}}) {
    if (units.starts_with(prefix)) {
      factor = seconds;
      break;
    }
  }
  if (factor == 0) return std::unexpected(fail("WRF XTIME units cannot locate the forecast cycle"));
  const double offset = std::round(array->values.front() * factor);
  // 2^63 itself does not fit a signed count of seconds.
  if (!(offset < 9223372036854775808.0)) return std::unexpected(fail(kXtimeOverflow));
  const auto start = base::checked_sub<UtcSeconds>(valid, static_cast<std::int64_t>(offset));
  if (!start || !format_utc_time(*start)) return std::unexpected(fail(kXtimeOverflow));
  return std::optional(*start);
}

[[nodiscard]] std::expected<Clock, ScoreboardError> forecast_clock(const GriddedFile& file, const JsonValue& request) {
  auto texts = netcdf::read_netcdf_variable_strings(*file.file, "Times");
  if (!texts) return std::unexpected(ScoreboardError(texts.error()));
  if (texts->empty())
    return std::unexpected(fail("WRF Times is empty, so the frame cannot be placed on the forecast clock"));
  Clock clock;
  TRY(valid, parse_utc_time(texts->front()));
  TRY(valid_text, format_utc_time(valid));
  clock.valid = valid;
  clock.valid_text = std::move(valid_text);

  const auto requested_valid = request_string(request, "valid_time");
  if (!requested_valid) return std::unexpected(fail("valid_time is required"));
  TRY(requested, parse_utc_time(*requested_valid));
  if (requested != valid) return std::unexpected(fail("requested valid_time differs from WRF Times"));

  std::optional<UtcSeconds> start;
  TRY(by_attribute, start_from_attributes(file));
  if (by_attribute) {
    start = by_attribute->first;
    clock.init_time_source = std::move(by_attribute->second);
  } else {
    TRY(by_xtime, start_from_xtime(file, valid));
    if (by_xtime) {
      start = *by_xtime;
      clock.init_time_source = "Times minus XTIME";
    }
  }

  if (const auto init_text = request_string(request, "init_time")) {
    TRY(init, parse_utc_time(*init_text));
    if (start && *start != init)
      return std::unexpected(fail("requested init_time differs from the native WRF simulation start"));
    if (!start) {
      start = init;
      clock.init_time_source = "request, native start metadata absent";
    }
  } else if (!start) {
    return std::unexpected(fail(
        "WRF carries no simulation start or usable XTIME, so an unresolved latest run cannot bind a forecast cycle"));
  }
  if (valid < *start) return std::unexpected(fail("native WRF valid time precedes the simulation start"));
  clock.start = *start;
  return clock;
}

// Column maximum over the levels of a volume, folded block by block; a node
// without any finite value keeps negative infinity.
struct ColumnMaximum {
  NodeValues maximum;
  std::uint64_t position = 0;  // index in the level of the next value

  explicit ColumnMaximum(std::uint64_t cells) : maximum(cells, -std::numeric_limits<double>::infinity()) {}

  void fold(std::span<const double> values) {
    const std::uint64_t cells = maximum.size();
    std::size_t i = 0;
    while (i < values.size()) {
      const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(cells - position, values.size() - i));
      double* out = maximum.data() + position;
      const double* in = values.data() + i;
      for (std::size_t k = 0; k < run; ++k)
        if (std::isfinite(in[k]) && in[k] > out[k]) out[k] = in[k];
      i += run;
      position += run;
      if (position == cells) position = 0;
    }
  }
};


// Level and row extents of the stored chunks, when the volume is a chunked
// HDF5 dataset; bands follow them so that each chunk is decoded once.
std::pair<std::uint64_t, std::uint64_t> chunk_extents(const GriddedFile& file, std::string_view name) {
  if (!file.raw_hdf5) return {1, 0};
  const auto dataset = hdf5::open_dataset_by_path(file.raw_hdf5, name);
  if (!dataset) return {1, 0};
  const auto* chunked = dataset->layout.as<hdf5::ChunkedLayout>();
  if (!chunked || chunked->chunk_dims.size() < 4) return {1, 0};
  return {std::max<std::uint64_t>(1, chunked->chunk_dims[1]), chunked->chunk_dims[2]};
}

struct BandPlan {
  std::uint64_t levels = 0, rows = 0, columns = 0;
  std::uint64_t band_values = 0;  // the most values a chunk may hold
};

// At most this many chunks of a stored-f32 volume are held at once, each
// with its decode scratch (about 35 MB for a WRF chunk of 17 levels x 353
// rows x 600 columns): the memory the general loop's one band widened to
// doubles took. One more breaks the frame's memory budget.
constexpr std::size_t kStoredBandsAtOnce = 3;

// The column maximum of a chunked NetCDF-4 volume stored as 32-bit floats,
// read straight from the HDF5 dataset one chunk at a time: each chunk stays
// in its stored floats instead of being widened to doubles, several are
// decoded at once, and each one's decode overlaps the folding of those
// before. Chunks are folded levels first, each in ascending level order, so
// every cell meets its values in the order of the general loop, with its
// fill handling: the maximum is that loop's to the bit. Nothing when the
// volume has another form, its chunks are larger than a band, or a read
// fails: the general loop then reads it and reports the failure as it
// always has.
std::optional<NodeValues> stored_f32_column_maximum(const GriddedFile& file, const VariableDescriptor& d,
                                                             const BandPlan& plan, const FillValues& fills) {
  using hdf5::AxisSelection;
  if (!file.raw_hdf5 || plan.rows == 0 || plan.columns == 0) return std::nullopt;
  const auto dataset = hdf5::open_dataset_by_path(file.raw_hdf5, d.name);
  if (!dataset) return std::nullopt;
  const auto* type = dataset->datatype.as<hdf5::FloatingPoint>();
  const auto* chunked = dataset->layout.as<hdf5::ChunkedLayout>();
  const std::vector<std::uint64_t> dims = {d.dimensions[0].length, plan.levels, plan.rows, plan.columns};
  if (type == nullptr || type->size != 4 || dataset->dataspace.dims != dims || chunked == nullptr ||
      chunked->chunk_dims.size() < 4)
    return std::nullopt;
  const std::uint64_t step_levels = std::max<std::uint64_t>(1, chunked->chunk_dims[1]);
  const std::uint64_t step_rows = std::max<std::uint64_t>(1, chunked->chunk_dims[2]);
  const std::uint64_t step_columns = std::max<std::uint64_t>(1, chunked->chunk_dims[3]);
  const auto chunk_values = base::checked_product(std::vector<std::uint64_t>{step_levels, step_rows, step_columns});
  if (!chunk_values || *chunk_values > plan.band_values) return std::nullopt;
  const hdf5::DatasetView view = dataset->view();

  struct Band {
    std::uint64_t l0 = 0, l1 = 0, y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    std::optional<hdf5::TypedArray<float>> values;
  };
  NodeValues maximum(plan.rows * plan.columns, -std::numeric_limits<double>::infinity());
  std::atomic<bool> failed{false};
  std::uint64_t next_level = 0, next_row = 0, next_column = 0;
  base::ordered_pipeline<Band>(
      kStoredBandsAtOnce, 1,
      [&](Band& b) {
        b.values.reset();
        if (failed.load(std::memory_order_relaxed) || next_level >= plan.levels) return false;
        b.l0 = next_level;
        b.l1 = std::min(plan.levels, next_level + step_levels);
        b.y0 = next_row;
        b.y1 = std::min(plan.rows, next_row + step_rows);
        b.x0 = next_column;
        b.x1 = std::min(plan.columns, next_column + step_columns);
        next_column = b.x1;
        if (next_column >= plan.columns) next_column = 0, next_row = b.y1;
        if (next_row >= plan.rows) next_row = 0, next_level = b.l1;
        return true;
      },
      [&](Band& b) {
        const std::vector<AxisSelection> selection = {AxisSelection::index(0), AxisSelection::range(b.l0, b.l1, 1),
                                                      AxisSelection::range(b.y0, b.y1, 1),
                                                      AxisSelection::range(b.x0, b.x1, 1)};
        try {
          auto read = hdf5::read_slice_parallel<float>(view, selection);
          if (read && read->values.size() == (b.l1 - b.l0) * (b.y1 - b.y0) * (b.x1 - b.x0)) b.values = std::move(*read);
        } catch (const std::bad_alloc&) {
        }
      },
      [&](std::size_t, const Band& b) {
        if (!b.values || failed.load(std::memory_order_relaxed)) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        const std::uint64_t width = b.x1 - b.x0;
        const float* in = b.values->values.data();
        for (std::uint64_t l = b.l0; l < b.l1; ++l) {
          for (std::uint64_t y = b.y0; y < b.y1; ++y, in += width) {
            double* out = maximum.data() + y * plan.columns + b.x0;
            for (std::uint64_t k = 0; k < width; ++k) {
              const double v = in[k];
              if ((fills.fill && v == *fills.fill) || (fills.missing && v == *fills.missing)) continue;
              if (std::isfinite(v) && v > out[k]) out[k] = v;
            }
          }
        }
      });
  if (failed.load()) return std::nullopt;
  return maximum;
}

// The first record of a (time, level, row, column) volume read in bands, so
// that no more than one band is held beside the result. None when the
// variable does not have that form; the caller then reads it whole.
std::optional<std::expected<NodeValues, ScoreboardError>> banded_column_maximum(
    const GriddedFile& file, const VariableDescriptor& d, std::uint64_t cells, std::uint64_t band_values) {
  using hdf5::AxisSelection;
  if (d.dimensions.size() != 4 || !hollowell::is_time_axis_name(d.dimensions[0].name)) return std::nullopt;
  const std::uint64_t levels = d.dimensions[1].length, rows = d.dimensions[2].length, columns = d.dimensions[3].length;
  if (base::checked_mul(rows, columns) != cells) return std::nullopt;
  const FillValues fills = fill_values_of(d);
  if (auto stored = stored_f32_column_maximum(file, d, {levels, rows, columns, band_values}, fills))
    return std::expected<NodeValues, ScoreboardError>(std::move(*stored));
  auto [chunk_levels, chunk_rows] = chunk_extents(file, d.name);
  chunk_levels = std::min(chunk_levels, std::max<std::uint64_t>(levels, 1));
  std::uint64_t band_levels = chunk_levels, band_rows = rows;
  if (chunk_levels * cells <= band_values) {
    band_levels = std::min(levels, chunk_levels * std::max<std::uint64_t>(1, band_values / (chunk_levels * cells)));
  } else {
    const std::uint64_t step = chunk_rows > 0 && chunk_rows < rows ? chunk_rows : 1;
    band_rows = std::min(rows, step * std::max<std::uint64_t>(1, band_values / (chunk_levels * columns * step)));
  }
  band_levels = std::max<std::uint64_t>(band_levels, 1);
  band_rows = std::max<std::uint64_t>(band_rows, 1);

  NodeValues maximum(cells, -std::numeric_limits<double>::infinity());
  for (std::uint64_t l0 = 0; l0 < levels; l0 += band_levels) {
    const std::uint64_t l1 = std::min(levels, l0 + band_levels);
    for (std::uint64_t y0 = 0; y0 < rows; y0 += band_rows) {
      const std::uint64_t y1 = std::min(rows, y0 + band_rows);
      const std::vector<AxisSelection> selection = {AxisSelection::index(0), AxisSelection::range(l0, l1, 1),
                                                    AxisSelection::range(y0, y1, 1), AxisSelection::all()};
      auto block = hollowell::read_gridded_variable_slice(file, d.name, selection);
      if (!block) return std::unexpected(ScoreboardError(block.error()));
      NodeValues values = hollowell::take_array_values(std::move(*block));
      if (values.size() != (l1 - l0) * (y1 - y0) * columns) return std::unexpected(fail("reflectivity volume shape mismatch"));
      fills.apply(values);
      const std::uint64_t band = (y1 - y0) * columns;
      for (std::uint64_t l = 0; l < l1 - l0; ++l) {
        const double* in = values.data() + l * band;
        double* out = maximum.data() + y0 * columns;
        for (std::uint64_t k = 0; k < band; ++k)
          if (std::isfinite(in[k]) && in[k] > out[k]) out[k] = in[k];
      }
    }
  }
  return std::expected<NodeValues, ScoreboardError>(std::move(maximum));
}

}  // namespace

std::expected<std::optional<NodeValues>, ScoreboardError> reflectivity_column_maximum(
    const GriddedFile& file, std::uint64_t cells, std::uint64_t band_values) {
  TRY(descriptor, hollowell::describe_gridded_variable(file, "REFL_10CM"));
  if (!descriptor) return std::nullopt;
  // A grid without cells holds no volume; the interpolator would refuse it later anyway.
  if (cells == 0) return std::unexpected(fail("reflectivity volume shape mismatch"));
  if (auto banded = banded_column_maximum(file, *descriptor, cells, std::max<std::uint64_t>(band_values, 1))) {
    if (!*banded) return std::unexpected(std::move(banded->error()));
    return std::optional(std::move(**banded));
  }
  auto array = hollowell::read_variable_first_record(file, "REFL_10CM");
  if (!array) return std::unexpected(ScoreboardError(array.error()));
  NodeValues values = hollowell::take_array_values(std::move(*array));
  fill_values_of(*descriptor).apply(values);
  if (values.size() % cells != 0) return std::unexpected(fail("reflectivity volume shape mismatch"));
  ColumnMaximum reduce(cells);
  reduce.fold(values);
  return std::optional(std::move(reduce.maximum));
}

std::expected<ForecastFrame, ScoreboardError> wrf_frame_from_gridded(const GriddedFile& file,
                                                                     const JsonValue& request,
                                                                     const NativeGridInterpolator* reuse) {
  TRY(clock, forecast_clock(file, request));

  TRY(records, FrameRecords::read(file));
  TRY(lat, records.take("XLAT"));
  TRY(lon, records.take("XLONG"));
  std::map<std::string, NodeValues> variables;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMassFields = {{
      {"T2", "temperature_2m_raw"},
      {"Q2", "mixing_ratio_2m"},
      {"U10", "u_wind_10m"},
      {"V10", "v_wind_10m"},
      {"PSFC", "pressure_surface_raw"},
      {"HGT", "terrain_m"},
  }};
  for (const auto& [wrf, name] : kMassFields) {
    TRY(present, hollowell::has_gridded_variable(file, wrf));
    if (!present) continue;
    TRY(values, records.take_mass(wrf, lat));
    variables[std::string(name)] = std::move(values);
  }

  auto u_it = variables.find("u_wind_10m");
  auto v_it = variables.find("v_wind_10m");
  if (u_it != variables.end() && v_it != variables.end()) {
    NodeValues u = std::move(u_it->second), v = std::move(v_it->second);
    variables.erase("u_wind_10m");
    variables.erase("v_wind_10m");
    TRY(cos_present, hollowell::has_gridded_variable(file, "COSALPHA"));
    TRY(sin_present, hollowell::has_gridded_variable(file, "SINALPHA"));
    if (cos_present && sin_present) {
      TRY(cos, records.take("COSALPHA"));
      TRY(sin, records.take("SINALPHA"));
      if (cos.values.size() != u.size() || sin.values.size() != u.size())
        return std::unexpected(fail("wind rotation coefficients differ from mass grid"));
      for (std::size_t k = 0; k < u.size(); ++k) {
        const double c = cos.values[k], s = sin.values[k], uk = u[k], vk = v[k];
        u[k] = uk * c - vk * s;
        v[k] = uk * s + vk * c;
      }
      variables["u_wind_10m"] = std::move(u);
      variables["v_wind_10m"] = std::move(v);
    } else {
      TRY(projection, global_number(file, "MAP_PROJ"));
      if (projection && (*projection == 0 || *projection == 6)) {
        variables["u_wind_10m"] = std::move(u);
        variables["v_wind_10m"] = std::move(v);
      }
    }
  }

  if (variables.contains("mixing_ratio_2m") && variables.contains("pressure_surface_raw"))
    variables["dewpoint_2m"] = dewpoint_from_mixing_ratio(variables["mixing_ratio_2m"], variables["pressure_surface_raw"]);

  TRY(rainnc_present, hollowell::has_gridded_variable(file, "RAINNC"));
  if (rainnc_present) {
    TRY(total, records.take_mass("RAINNC", lat));
    // Every addend lies on the mass grid, as RAINNC does.
    TRY(rainc_present, hollowell::has_gridded_variable(file, "RAINC"));
    if (rainc_present) {
      TRY(convective, records.take_mass("RAINC", lat));
      for (std::size_t k = 0; k < total.size(); ++k) total[k] += convective[k];
    }
    TRY(bucket, global_number(file, "BUCKET_MM"));
    if (bucket && *bucket > 0) {
      for (const char* name : {"I_RAINNC", "I_RAINC"}) {
        TRY(tips_present, hollowell::has_gridded_variable(file, name));
        if (!tips_present) continue;
        TRY(tips, records.take_mass(name, lat));
        for (std::size_t k = 0; k < total.size(); ++k) total[k] += tips[k] * *bucket;
      }
    }
    variables["precipitation_total"] = std::move(total);
  }

  records.release();
  const auto area = base::checked_mul(lat.nx, lat.ny);
  if (!area) return std::unexpected(fail("reflectivity volume shape mismatch"));
  const std::uint64_t cells = *area;
  TRY(reflectivity, reflectivity_column_maximum(file, cells));
  if (reflectivity) variables["reflectivity"] = std::move(*reflectivity);

  TRY(interpolator, build_native_grid_interpolator(lat.nx, lat.ny, std::move(lat.values), std::move(lon.values), reuse));
  TRY(native_init, format_utc_time(clock.start));
  return ForecastFrame{std::move(interpolator), std::move(clock.init_time_source), std::move(clock.valid_text),
                       std::move(native_init), std::move(variables)};
}

std::expected<ForecastFrame, ScoreboardError> read_wrf_netcdf_frame(const std::string& path, const JsonValue& request,
                                                                    const NativeGridInterpolator* reuse) {
  auto file = hollowell::open_gridded_file(path);
  // Opening fails only in the NetCDF reader, whose error passes up as it is.
  if (!file)
    return std::unexpected(file.error().kind == hollowell::AccessError::Kind::Netcdf
                               ? ScoreboardError(file.error().netcdf)
                               : ScoreboardError(file.error()));
  return wrf_frame_from_gridded(*file, request, reuse);
}

}  // namespace marlinth
