/*
 * Scores each gridded forecast field against the observation field of the same variable and
 * window, optionally alongside a baseline field, and appends rows, summaries, coverage and
 * comparison samples to the shared ScoreCollections. score_gridded_cohorts first records coverage
 * for the cohorts of all three artifacts. Then, for each forecast grid, it finds the partner
 * grids, checks that they share one lattice and length, and builds one validity mask that every
 * later metric uses. Continuous errors come first; then, for each threshold, come the categorical
 * counts and, for each scale, a fractions-skill entry from score_fractions. A lattice, length,
 * list or scale problem aborts the run with an error, and anything already appended stays in out.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/checked.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/score/kernels.hpp"
#include "marlinth/score/rows.hpp"
#include "base/try.hpp"
#include "marlinth/score/stages.hpp"

namespace marlinth {
namespace {

constexpr std::array<double, 5> FROZEN_PRECIPITATION_THRESHOLDS{0.1, 1, 5, 10, 25};
constexpr std::array<double, 3> FROZEN_GRIDDED_THRESHOLDS{20, 30, 40};
constexpr std::array<double, 5> FROZEN_SCALES_KM{1, 3, 10, 25, 50};

// Total precipitation is never scored on the grid, whatever the request's variable filter says;
// every other variable follows score_variable_selected.
bool gridded_variable_scored(const JsonValue& request, const std::string& variable) {
  return variable != "precipitation_total" && score_variable_selected(request, variable);
}

// The request's number list, or the frozen set when the member is not an array.
[[nodiscard]] std::expected<std::vector<double>, ScoreboardError> number_list(const JsonValue& request, std::string_view key,
                                                                std::span<const double> frozen,
                                                                std::string_view not_numeric) {
  const JsonValue* list = request_array(request, key);
  // The fallback copies the frozen values, so leaving the list out of the request scores every
  // frozen value.
  if (!list) return std::vector<double>(frozen.begin(), frozen.end());
  std::vector<double> out;
  for (const JsonValue& element : list->as_array()) {
    const auto x = element.number_as_f64();
    // One non-numeric element rejects the whole list with the caller's message; no partial list is
    // ever returned.
    if (!x) return std::unexpected(scoreboard_error_from_str(not_numeric));
    out.push_back(*x);
  }
  return out;
}

void insert_window(JsonObject& object, const Grid& grid) {
  json_object_insert_string(object, "variable", grid.variable);
  json_object_insert_u32(object, "window_minutes", grid.window_minutes);
}

void append_unavailable(ScoreCollections& out, const Grid& grid, std::string_view state) {
  JsonObject entry;
  insert_window(entry, grid);
  json_object_insert_string(entry, "state", state);
  out.summary.push_back(JsonValue::object(std::move(entry)));
}

// Coverage counts each artifact's valid cells on their own, unlike the scoring mask, which needs a
// cell to be usable in all fields at once. Cohorts from all three artifacts are gathered first, so
// a cohort present only in the observations or the baseline still gets an entry. The per-cohort
// counts also add to the run totals in out.
void append_coverage(const JsonValue& request, const ScoreInputs& inputs, ScoreCollections& out) {
  std::vector<GriddedCohort> cohorts;
  auto collect = [&](const std::vector<Grid>& grids) {
    for (const Grid& grid : grids)
      if (gridded_variable_scored(request, grid.variable)) cohorts.push_back({grid.variable, grid.window_minutes});
  };
  collect(inputs.forecast.grids);
  collect(inputs.observations.grids);
  if (inputs.baseline) collect(inputs.baseline->grids);
  const Artifact* baseline = inputs.baseline ? &*inputs.baseline : nullptr;
  for (const GriddedCohort& cohort : gridded_cohort_set(std::move(cohorts))) {
    const std::uint64_t f = count_grid_valid_cells(inputs.forecast.grids, cohort.variable, cohort.window_minutes);
    const std::uint64_t b = count_grid_valid_cells(baseline, cohort.variable, cohort.window_minutes);
    const std::uint64_t o = count_grid_valid_cells(inputs.observations.grids, cohort.variable, cohort.window_minutes);
    JsonObject entry;
    json_object_insert_string(entry, "variable", cohort.variable);
    json_object_insert_u32(entry, "windowMinutes", cohort.window_minutes);
    json_object_insert_u64(entry, "forecastSamples", f);
    json_object_insert_u64(entry, "baselineSamples", b);
    json_object_insert_u64(entry, "observationSamples", o);
    out.coverage_by_variable.push_back(JsonValue::object(std::move(entry)));
    out.forecast_samples += f;
    out.baseline_samples += b;
    out.observation_samples += o;
  }
}

// Fractions skill of one threshold at one scale: a row and an FSS summary
// entry, or a below-resolution entry.
void score_fractions(const Grid& g, double t, double s, double row_height, std::span<const double> row_widths,
                     double largest_pixel, const FractionsCohort* cohort, ScoreCollections& out) {
  // The scale s is in kilometres and pixel widths are in metres. With s = 1 and a largest pixel of
  // 1500 m the box cannot resolve the scale, so only a state entry is written and no row. The
  // caller fills the fraction tables under the opposite condition, so cohort is dereferenced below
  // only after it has been set for this threshold.
  if (largest_pixel > 1000.0 * s) {
    JsonObject entry;
    insert_window(entry, g);
    json_object_insert_f64(entry, "threshold", t);
    json_object_insert_f64(entry, "scale_km", s);
    json_object_insert_string(entry, "state", "below_lattice_resolution");
    json_object_insert_f64(entry, "largest_pixel_width_m", largest_pixel);
    out.summary.push_back(JsonValue::object(std::move(entry)));
    return;
  }
  const FractionsCohort::Sums sums = cohort->sums_at_scale(s);
  push_score_row(out.pairs, g.variable, g.window_minutes, "fss", "1", t, s, sums.forecast, sums.baseline);

  // The box's north-south half-width in rows is capped at the lattice's row count; e.g. r = 2 with
  // 1000 m rows gives a height of 5 * 1000 = 5000 m, reported as 5 km.
  const std::uint64_t r = std::min<std::uint64_t>(g.spec.ny, fss_half_width(row_height, s));
  const double height = (2.0 * static_cast<double>(r) + 1.0) * row_height;
  double narrowest = std::numeric_limits<double>::infinity();
  double widest = 0.0;
  // Rows whose width is NaN are skipped; if every row is NaN, the range stays at infinity and 0.
  for (const double w : fss_box_widths(row_widths, s, g)) {
    if (std::isnan(w)) continue;
    narrowest = std::min(narrowest, w);
    widest = std::max(widest, w);
  }
  JsonObject& row = out.pairs.back().as_object();
  json_object_insert_f64(row, "windowHeightKm", height / 1000.0);
  json_object_insert_f64(row, "windowWidthMinKm", narrowest / 1000.0);
  json_object_insert_f64(row, "windowWidthMaxKm", widest / 1000.0);

  std::optional<double> vesk_fss;
  // The forecast FSS is 1 - squared error / reference and is left null when the reference is zero
  // or absent; e.g. 0.2 and 0.8 give 0.75.
  const double reference = sums.forecast.fractionsReference.value_or(0.0);
  if (reference != 0.0) vesk_fss = 1.0 - sums.forecast.fractionsSquaredError.value_or(0.0) / reference;
  std::optional<double> baseline_fss;
  if (sums.baseline) baseline_fss = fss_from_stats(*sums.baseline);

  JsonObject entry;
  insert_window(entry, g);
  json_object_insert_f64(entry, "threshold", t);
  json_object_insert_f64(entry, "scale_km", s);
  json_object_insert_f64(entry, "actual_box_height_m", height);
  JsonArray range;
  range.push_back(JsonValue::f64(narrowest));
  range.push_back(JsonValue::f64(widest));
  entry.insert_or_assign("actual_box_width_m_range", JsonValue::array(std::move(range)));
  json_object_insert_optional_f64(entry, "vesk_fss", vesk_fss);
  json_object_insert_optional_f64(entry, "baseline_fss", baseline_fss);
  json_object_insert_u64(entry, "valid_cells", sums.forecast.count);
  out.summary.push_back(JsonValue::object(std::move(entry)));
}

// Callers pass the masked count as valid_cells and the lattice total as cells, so missing_cells is
// the number of cells the mask excluded.
JsonValue gridded_summary(const Grid& g, std::string_view units, std::optional<double> threshold, JsonValue vesk,
                          JsonValue baseline, std::uint64_t valid_cells, std::uint64_t cells) {
  JsonObject entry;
  insert_window(entry, g);
  if (threshold) json_object_insert_f64(entry, "threshold", *threshold);
  json_object_insert_string(entry, "units", units);
  entry.insert_or_assign("vesk", std::move(vesk));
  entry.insert_or_assign("baseline", std::move(baseline));
  json_object_insert_u64(entry, "valid_cells", valid_cells);
  json_object_insert_u64(entry, "missing_cells", cells - valid_cells);
  return JsonValue::object(std::move(entry));
}

}  // namespace

std::expected<void, ScoreboardError> score_gridded_cohorts(const JsonValue& request, const ScoreInputs& inputs,
                                                           ScoreCollections& out) {
  // Coverage is appended before any grid is checked, so it is already in out even when a later
  // grid fails.
  append_coverage(request, inputs, out);
  const bool with_baseline = inputs.baseline.has_value();

  for (const Grid& g : inputs.forecast.grids) {
    if (!gridded_variable_scored(request, g.variable)) continue;
    // A forecast grid without a matching observation, or without a matching baseline when one was
    // supplied, yields only a state entry and is skipped instead of failing the run.
    const Grid* o = find_grid_by_variable_window(inputs.observations.grids, g);
    if (!o) {
      append_unavailable(out, g, "observation_variable_unavailable");
      continue;
    }
    const Grid* b = nullptr;
    if (with_baseline) {
      b = find_grid_by_variable_window(inputs.baseline->grids, g);
      if (!b) {
        append_unavailable(out, g, "baseline_variable_unavailable");
        continue;
      }
    }
    // All fields must share the forecast's lattice so that cell i is the same place in each. The
    // checked product guards nx * ny against overflow before the lengths are compared.
    if (grid_spec_differs(*o, g) || (b && grid_spec_differs(*b, g)))
      return std::unexpected(scoreboard_error_from_str("gridded cohorts must share the exact verification lattice"));
    const auto cells = base::checked_mul(g.spec.nx, g.spec.ny);
    if (!cells) return std::unexpected(scoreboard_error_from_str("grid cell count overflow"));
    const std::uint64_t n = *cells;
    if (g.values.size() != n || o->values.size() != n || (b && b->values.size() != n))
      return std::unexpected(scoreboard_error_from_str("gridded artifact length differs from lattice"));

    // Cells count only where the forecast, the observation and any baseline are all finite; a grid
    // with no such cell is skipped with no rows, summaries or sample.
    ValidityMask mask = gridded_validity_mask(g, *o, b, 0, n);
    std::uint64_t valid_cells = 0;
    for (const std::uint8_t flag : mask) valid_cells += flag;
    if (valid_cells == 0) continue;

    const bool precipitation = g.variable == "precipitation";
    const std::span<const double> frozen_thresholds =
        precipitation ? std::span<const double>(FROZEN_PRECIPITATION_THRESHOLDS)
                      : std::span<const double>(FROZEN_GRIDDED_THRESHOLDS);
    // The lists are read for each grid because the frozen thresholds depend on the variable:
    // precipitation uses its own set in mm, and every other gridded variable uses the set in dBZ.
    TRY(thresholds, number_list(request, "thresholds", frozen_thresholds, "threshold is not numeric"));
    TRY(scales, number_list(request, "scales_km", FROZEN_SCALES_KM, "scale is not numeric"));
    if (list_has_value_outside_frozen_set(thresholds, frozen_thresholds) ||
        list_has_value_outside_frozen_set(scales, FROZEN_SCALES_KM))
      return std::unexpected(scoreboard_error_from_str("threshold or neighbourhood differs from frozen scoreboard-v1"));

    const std::string_view units = precipitation ? "mm" : "dBZ";
    const std::span<const double> fv = g.values, ov = o->values;
    const std::span<const double> bv = b ? std::span<const double>(b->values) : std::span<const double>();

    // Both accumulators walk the same masked cells, so the forecast and baseline counts always
    // match.
    Stats forecast_stats, baseline_stats;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!mask[i]) continue;
      add_error(forecast_stats, fv[i] - ov[i]);
      if (b) add_error(baseline_stats, bv[i] - ov[i]);
    }
    const std::optional<Stats> baseline_continuous = b ? std::optional<Stats>(baseline_stats) : std::nullopt;
    for (const std::string_view metric : {"mae", "rmse", "bias"})
      push_score_row(out.pairs, g.variable, g.window_minutes, metric, units, std::nullopt, std::nullopt,
                     forecast_stats, baseline_continuous);
    out.summary.push_back(gridded_summary(g, units, std::nullopt, continuous_summary_json(forecast_stats),
                                          b ? continuous_summary_json(baseline_stats) : JsonValue::null(),
                                          forecast_stats.count, n));

    // Lattice geometry is the same for every threshold and scale.
    const double row_height = lattice_row_height_m(g.spec);
    const std::vector<double> row_widths = lattice_row_pixel_widths(g, 0, g.spec.ny);
    // The largest pixel side, taken over the row height and every finite row width, decides
    // whether a scale is below resolution. It stays at minus infinity when all of these are NaN,
    // and every scale is then treated as resolvable.
    double largest_pixel = -std::numeric_limits<double>::infinity();
    if (!std::isnan(row_height)) largest_pixel = row_height;
    for (const double w : row_widths)
      if (!std::isnan(w)) largest_pixel = std::max(largest_pixel, w);
    // Spacing counts as usable only when neither step has a magnitude below 1e-12. It is checked
    // for each scale below, so it matters only when some threshold and scale are scored.
    const bool spacing_ok = !(std::fabs(g.spec.dlat) < 1e-12) && !(std::fabs(g.spec.dlon) < 1e-12);

    {
      // Tables are built only when some scale needs them.
      std::optional<FractionsCohort> cohort;
      for (const double t : thresholds) {
        const Stats fc = accumulate_gridded_contingency(fv, ov, mask, t);
        std::optional<Stats> bc;
        if (b) bc = accumulate_baseline_contingency(bv, ov, mask, t);
        for (const std::string_view metric : {"frequency_bias", "ets"})
          push_score_row(out.pairs, g.variable, g.window_minutes, metric, "1", t, std::nullopt, fc, bc);
        out.summary.push_back(gridded_summary(g, units, t, categorical_summary_json(fc),
                                              bc ? categorical_summary_json(*bc) : JsonValue::null(), fc.count, n));
        // The fraction tables are filled at most once per threshold, on the first scale the
        // lattice resolves, and reused for the later scales. The FractionsCohort itself is built
        // at most once per grid, from its spec and mask.
        bool tables_ready = false;
        for (const double s : scales) {
          // A non-positive scale, a non-finite scale or unusable spacing aborts the run, even when
          // rows for earlier thresholds are already appended.
          if (!(s > 0.0) || !std::isfinite(s) || !spacing_ok)
            return std::unexpected(
                scoreboard_error_from_str("FSS scales and geographic lattice spacing must be positive finite"));
          if (!(largest_pixel > 1000.0 * s) && !tables_ready) {
            if (!cohort) cohort.emplace(g.spec, mask);
            cohort->set_threshold(fv, ov, bv, t);
            tables_ready = true;
          }
          score_fractions(g, t, s, row_height, row_widths, largest_pixel, cohort ? &*cohort : nullptr, out);
        }
      }
    }

    // The mask is moved into the comparison sample only after its last use, so the gridded sample
    // holds exactly the cells that were scored.
    out.comparison_samples.emplace_back(GriddedSample{g.variable, g.window_minutes, std::move(mask)});
  }
  return {};
}

}  // namespace marlinth
