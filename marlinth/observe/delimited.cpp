// Comma-separated METAR files ("iem_csv", "awc_csv") and the provider-neutral
// long table ("table"): one tokenizer, one header rule, one station rule.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include "base/parallel.hpp"

#include "base/try.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"
#include "marlinth/observe/text.hpp"
#include "base/units.hpp"

namespace marlinth {

namespace {

using observe_detail::finite_number;

// Inflated CSV beyond this is refused; the largest daily national METAR
// files are a few hundred megabytes.
constexpr std::uint64_t kCsvInflateLimit = 4'294'967'296;

using base::kDegreesToRadians;
using base::kKnotsToMetresPerSecond;
constexpr double kInchesOfMercuryToPascals = 3386.389;

// The text is read once; rows are handed over one by one so that a large
// file never holds all its rows at once. Fields of a row are views into one
// buffer that is reused.
template <class OnRow>
[[nodiscard]] std::expected<void, ScoreboardError> for_each_csv_row(std::string_view text, OnRow&& on_row) {
  static constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>(',')] = t[static_cast<unsigned char>('\n')] = true;
    t[static_cast<unsigned char>('\r')] = t[static_cast<unsigned char>('"')] = true;
    return t;
  }();
  std::string buffer;
  std::vector<std::size_t> ends;  // end offset of each field in buffer
  std::vector<std::string_view> fields;
  bool quoted = false;
  auto end_field = [&] { ends.push_back(buffer.size()); };
  auto end_row = [&](bool keep_blank) {
    if (buffer.empty() && !keep_blank) {  // every field empty: a blank line
      ends.clear();
      return;
    }
    fields.clear();
    std::size_t start = 0;
    for (std::size_t e : ends) {
      fields.emplace_back(buffer.data() + start, e - start);
      start = e;
    }
    on_row(std::span<const std::string_view>(fields));
    buffer.clear();
    ends.clear();
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          buffer.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && text[j] != '"') ++j;
      buffer.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    if (!kSpecial[static_cast<unsigned char>(c)]) {
      std::size_t j = i + 1;
      while (j < n && !kSpecial[static_cast<unsigned char>(text[j])]) ++j;
      buffer.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"': quoted = true; break;
      case ',': end_field(); break;
      case '\n':
        end_field();
        end_row(false);
        break;
      default: break;  // '\r' outside quotes is dropped
    }
    ++i;
  }
  if (quoted) return std::unexpected(scoreboard_error_from_str("unterminated quoted observation CSV field"));
  // A field pending at the end, or a row already holding fields, is a row;
  // after a final line feed there is neither.
  const std::size_t pending = buffer.size() - (ends.empty() ? 0 : ends.back());
  if (pending > 0 || !ends.empty()) {
    end_field();
    end_row(true);
  }
  return {};
}

// The rows of a text known to hold no quote: each line is a row, and its
// fields are views into the text itself. A line with a carriage return
// other than its last byte goes through the tokenizer above, which drops it
// wherever it stands; the rows are the same either way.
template <class OnRow>
void for_each_plain_row(std::string_view text, OnRow&& on_row) {
  std::vector<std::string_view> fields;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* line_end = lf ? static_cast<const char*>(lf) : end;
    const char* next = lf ? line_end + 1 : end;
    const char* stop = line_end;
    if (stop > p && stop[-1] == '\r') --stop;
    fields.clear();
    bool stray_return = false, blank = true;
    const char* from = p;
    for (const char* q = p; q < stop; ++q) {
      const char c = *q;
      if (c == ',') {
        fields.emplace_back(from, static_cast<std::size_t>(q - from));
        from = q + 1;
      } else {
        blank = false;
        stray_return = stray_return || c == '\r';
      }
    }
    fields.emplace_back(from, static_cast<std::size_t>(stop - from));
    if (stray_return) {
      (void)for_each_csv_row(std::string_view(p, static_cast<std::size_t>(next - p)), on_row);
    } else if (lf ? !blank : stop != p) {
      // A line of empty fields is no row, unless it ends the text without a
      // line feed and holds more than a carriage return.
      on_row(std::span<const std::string_view>(fields));
    }
    p = next;
  }
}

enum class Format { Iem, Awc, Table };

struct Columns {
  std::optional<std::size_t> station, time, lat, lon, elevation;
  std::optional<std::size_t> temperature, dewpoint, speed, direction, altimeter, mslp;
  std::optional<std::size_t> variable, value, source;
};

std::optional<std::size_t> column(std::span<const std::string_view> header,
                                  std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
  }
  return std::nullopt;
}

Columns columns_of(std::span<const std::string_view> h) {
  Columns c;
  c.station = column(h, {"station", "station_id"});
  c.time = column(h, {"valid", "valid(UTC)", "valid_time", "observation_time"});
  c.lat = column(h, {"lat", "latitude_deg", "latitude"});
  c.lon = column(h, {"lon", "longitude_deg", "longitude"});
  c.elevation = column(h, {"elevation", "elevation_m", "elev"});
  c.temperature = column(h, {"tmpf", "temp_c"});
  c.dewpoint = column(h, {"dwpf", "dewpoint_c"});
  c.speed = column(h, {"sknt", "wind_speed_kt"});
  c.direction = column(h, {"drct", "wind_dir_degrees"});
  c.altimeter = column(h, {"alti", "altim_in_hg"});
  c.mslp = column(h, {"mslp"});
  c.variable = column(h, {"variable"});
  c.value = column(h, {"value"});
  c.source = column(h, {"source"});
  return c;
}

std::string_view field_at(std::span<const std::string_view> row, std::optional<std::size_t> col) {
  if (!col || *col >= row.size()) return {};
  return row[*col];
}

std::optional<double> number_at(std::span<const std::string_view> row, std::optional<std::size_t> col) {
  return finite_number(field_at(row, col));
}

std::optional<std::string_view> table_variable(std::string_view text) {
  struct Row {
    std::string_view text, variable;
  };
  static constexpr Row kRows[] = {
      {"temperature", "temperature_2m"}, {"temperature_2m", "temperature_2m"},
      {"dewpoint", "dewpoint_2m"},       {"dewpoint_2m", "dewpoint_2m"},
      {"u_wind", "u_wind_10m"},          {"u_wind_10m", "u_wind_10m"},
      {"v_wind", "v_wind_10m"},          {"v_wind_10m", "v_wind_10m"},
      {"pressure", "pressure_surface"},  {"station_pressure", "pressure_surface"},
  };
  for (const Row& r : kRows) {
    if (r.text == text) return r.variable;
  }
  return std::nullopt;
}

class RowReader {
 public:
  RowReader(Format format, const SupportIndex& index, ObservationBatch& batch, std::optional<ValueWindow> window)
      : format_(format), index_(index), batch_(batch), window_(window), ids_(batch) {
    if (format == Format::Iem) source_ = batch.intern_source("iem-metar");
    if (format == Format::Awc) source_ = batch.intern_source("awc-metar");
  }

  bool has_header() const { return header_seen_; }

  void row(std::span<const std::string_view> row) {
    if (!header_seen_) {
      for (std::string_view f : row) {
        if (f == "station_id" || f == "station") header_seen_ = true;
      }
      if (header_seen_) set_header(row);
      return;
    }
    data_row(row);
  }

 private:
  void set_header(std::span<const std::string_view> header) {
    cols_ = columns_of(header);
    announced_.clear();
    if (cols_.temperature) announced_.push_back("temperature_2m");
    if (cols_.dewpoint) announced_.push_back("dewpoint_2m");
    if (cols_.speed) {
      announced_.push_back("wind_speed_10m");
      announced_.push_back("u_wind_10m");
      announced_.push_back("v_wind_10m");
    }
    if (cols_.altimeter) announced_.push_back("pressure_surface");
    if (cols_.mslp) announced_.push_back("pressure_msl");
  }

  double temperature_kelvin(double x) const {
    const double celsius = format_ == Format::Iem ? (x - 32.0) * 5.0 / 9.0 : x;
    return celsius + 273.15;
  }

  void data_row(std::span<const std::string_view> row) {
    if (!cols_.station || *cols_.station >= row.size()) return;
    const std::string_view station_text = row[*cols_.station];
    if (station_text.empty()) return;
    auto t = parse_utc_time(field_at(row, cols_.time));
    if (!t) return;

    const auto lat = number_at(row, cols_.lat), lon = number_at(row, cols_.lon),
               elevation = number_at(row, cols_.elevation);
    const bool own = lat && lon && elevation;
    const Station* chosen = nullptr;
    Station station;
    if (!index_.empty()) {
      if (own) {
        scratch_.station_id.assign(station_text);
        scratch_.lat = *lat;
        scratch_.lon = *lon;
        scratch_.elevation_m = *elevation;
        chosen = index_.first_matching(scratch_, &hint_);
      } else if (auto at = index_.find_exact(station_text)) {
        chosen = &index_.stations()[*at];
      }
      if (!chosen) return;
    } else {
      if (!own) return;
      station = Station{std::string(station_text), *lat, *lon, *elevation};
    }
    const double station_elevation = chosen ? chosen->elevation_m : station.elevation_m;
    auto add = [&](std::span<const BatchValue> values, std::span<const std::uint32_t> rejected, std::uint32_t source) {
      if (chosen) {
        batch_.add_interned_at(static_cast<std::uint32_t>(chosen - index_.stations().data()), *t, source, values,
                               rejected);
      } else {
        batch_.add_interned(std::move(station), *t, source, values, rejected);
      }
    };
    const bool whole = !window_ || window_->holds(*t);

    values_.clear();
    std::span<const std::string_view> announced = announced_;
    std::string_view table_announced[1];
    std::uint32_t source = source_;
    if (format_ == Format::Table) {
      auto variable = table_variable(field_at(row, cols_.variable));
      if (!variable) return;
      const std::string_view own_source = field_at(row, cols_.source);
      source = batch_.intern_source(own_source.empty() ? std::string_view("neutral-table") : own_source);
      if (!whole) return add({}, {}, source);
      if (auto v = number_at(row, cols_.value)) values_.emplace_back(*variable, *v);
      table_announced[0] = *variable;
      announced = table_announced;
    } else {
      // Outside the window nothing will look at the values.
      if (!whole) return add({}, {}, source);
      metar_values(row, station_elevation);
    }
    drop_implausible_values(values_);
    rejected_.clear();
    for (std::string_view name : announced) {
      bool present = false;
      for (const auto& [n, v] : values_) present = present || n == name;
      if (!present) rejected_.push_back(ids_(name));
    }
    interned_.clear();
    for (const auto& [n, v] : values_) interned_.push_back({ids_(n), v});
    add(interned_, rejected_, source);
  }

  void metar_values(std::span<const std::string_view> row, double station_elevation) {
    if (auto x = number_at(row, cols_.temperature)) values_.emplace_back("temperature_2m", temperature_kelvin(*x));
    if (auto x = number_at(row, cols_.dewpoint)) values_.emplace_back("dewpoint_2m", temperature_kelvin(*x));
    if (auto x = number_at(row, cols_.speed)) {
      const double s = *x * kKnotsToMetresPerSecond;
      values_.emplace_back("wind_speed_10m", s);
      if (auto d = number_at(row, cols_.direction)) {
        const double r = *d * kDegreesToRadians;
        values_.emplace_back("u_wind_10m", std::sin(r) * -s);
        values_.emplace_back("v_wind_10m", -s * std::cos(r));
      }
    }
    if (auto x = number_at(row, cols_.altimeter)) {
      const double factor = std::pow(1.0 + (station_elevation * -0.0065) / 288.15, 5.255877);
      values_.emplace_back("pressure_surface", (*x * kInchesOfMercuryToPascals) * factor);
    }
    if (auto x = number_at(row, cols_.mslp)) values_.emplace_back("pressure_msl", *x * 100.0);
  }

  Format format_;
  const SupportIndex& index_;
  ObservationBatch& batch_;
  std::optional<ValueWindow> window_;
  std::uint32_t source_ = 0;
  bool header_seen_ = false;
  Columns cols_;
  std::vector<std::string_view> announced_;
  ValueList values_;
  VariableIds ids_;
  std::vector<BatchValue> interned_;
  std::vector<std::uint32_t> rejected_;
  Station scratch_;
  std::size_t hint_ = 0;  // where the next station is looked for first
};

// One report a line at most; the lines are there to count.
std::size_t line_count(std::string_view text) {
  // Counted, not searched: a search call per line costs more than the scan.
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The UTF-8 check of a long text in parts cut after line feeds (a byte that
// never lies inside a multi-byte sequence), checked at once; the first
// error, with its message, is the one a check of the whole text finds.
std::optional<std::string> utf8_error_in_parts(std::string_view text, std::size_t part_bytes) {
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t parts = std::min({text.size() / std::max<std::size_t>(part_bytes, 1), threads, std::size_t{8}});
  if (parts < 2) return observe_detail::utf8_error(text);
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t k = 1; k <= parts && from < text.size(); ++k) {
    std::size_t to = k == parts ? text.size() : std::max(from, text.size() / parts * k);
    if (to < text.size()) {
      const void* lf = std::memchr(text.data() + to, '\n', text.size() - to);
      to = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
    }
    pieces.push_back(text.substr(from, to - from));
    from = to;
  }
  std::vector<char> bad(pieces.size(), 0);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) bad[k] = !base::valid_utf8(base::utf8_bytes(pieces[k]));
  });
  if (std::find(bad.begin(), bad.end(), 1) == bad.end()) return std::nullopt;
  return observe_detail::utf8_error(text);
}

// The text in runs of about a mebibyte, each but the last ending just after
// a line feed, in order.
template <class F>
void for_each_line_run(std::string_view text, F&& f) {
  constexpr std::size_t kRunBytes = std::size_t{1} << 20;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.size();
    if (text.size() - from > kRunBytes) {
      const void* lf = std::memchr(text.data() + from + kRunBytes, '\n', text.size() - from - kRunBytes);
      if (lf) to = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    f(text.substr(from, to - from));
    from = to;
  }
}

}  // namespace

std::expected<std::vector<std::vector<std::string>>, ScoreboardError> split_observation_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  TRY_VOID(for_each_csv_row(text, [&](std::span<const std::string_view> row) {
    rows.emplace_back(row.begin(), row.end());
  }));
  return rows;
}

std::expected<ObservationBatch, ScoreboardError> read_delimited_observations(
    std::string_view bytes, std::string_view format, std::span<const Station> support, std::size_t part_bytes,
    std::optional<ValueWindow> window, void (*release)(std::string_view)) {
  TRY(input, observe_detail::gunzip_if_compressed(bytes, kCsvInflateLimit,
                                                  "observation CSV exceeds bounded expansion"));
  const std::string_view text = input.text;
  // Pages are let go only of the caller's own bytes, never of inflated text.
  if (text.data() != bytes.data()) release = nullptr;
  const auto let_go = [release](std::string_view done) {
    if (release) release(done);
  };
  // When pages are let go the text is checked where it is read, so that it
  // is never resident whole; the first error is the whole text's all the
  // same. Otherwise it is checked first.
  bool checked = release == nullptr;
  if (checked) {
    if (auto bad = utf8_error_in_parts(text, part_bytes)) return std::unexpected(scoreboard_error_from_string(*bad));
  }
  const auto check_whole = [&]() -> std::optional<std::string> {
    if (checked) return std::nullopt;
    checked = true;
    return observe_detail::utf8_error(text);
  };
  const Format f = format == "iem_csv" ? Format::Iem : format == "awc_csv" ? Format::Awc : Format::Table;
  // The batch holds the support its reports point into.
  std::shared_ptr<const std::vector<Station>> held;
  if (!support.empty()) held = std::make_shared<const std::vector<Station>>(support.begin(), support.end());
  const SupportIndex index(held ? std::span<const Station>(*held) : std::span<const Station>());
  ObservationBatch batch;
  batch.support = held;
  RowReader reader(f, index, batch, window);
  auto on_row = [&](std::span<const std::string_view> row) { reader.row(row); };
  part_bytes = std::max<std::size_t>(part_bytes, 1);

  // Without quotes a row never spans lines, so the text after the header
  // can be cut at line feeds and its parts read at once, each into a batch
  // of its own, appended in file order.
  std::size_t parts = 1;
  std::vector<std::string_view> runs;
  std::vector<std::size_t> run_lines;
  if (text.size() / part_bytes >= 2) {
    for_each_line_run(text, [&](std::string_view run) { runs.push_back(run); });
    run_lines.assign(runs.size(), 0);
    std::atomic<bool> quoted{false};
    base::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        // The lines are counted while the run is at hand: the parts reserve
        // room by them.
        if (release) observe_detail::populate_mapped_pages(runs[k]);
        if (std::memchr(runs[k].data(), '"', runs[k].size()) != nullptr) quoted.store(true, std::memory_order_relaxed);
        run_lines[k] = line_count(runs[k]);
        let_go(runs[k]);
      }
    });
    if (!quoted.load()) {
      const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
      parts = std::min({text.size() / part_bytes, threads, std::size_t{8}});
    }
  }
  std::size_t start = 0;
  std::string_view header_line;
  if (parts > 1) {
    while (start < text.size() && !reader.has_header()) {
      const void* lf = std::memchr(text.data() + start, '\n', text.size() - start);
      const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
      header_line = text.substr(start, end - start);
      TRY_VOID(for_each_csv_row(header_line, on_row));
      start = end;
    }
  }
  const std::string_view rest = text.substr(start);
  if (parts > 1 && rest.size() / part_bytes >= 2) {
    parts = std::min(parts, rest.size() / part_bytes);
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t k = 1; k <= parts && from < rest.size(); ++k) {
      std::size_t to = k == parts ? rest.size() : std::max(from, rest.size() / parts * k);
      if (to < rest.size()) {
        const void* lf = std::memchr(rest.data() + to, '\n', rest.size() - to);
        to = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data()) + 1 : rest.size();
      }
      pieces.push_back(rest.substr(from, to - from));
      from = to;
    }
    // Lines before the rest (the header's) are checked here.
    std::atomic<bool> bad{!checked && !base::valid_utf8(base::utf8_bytes(text.substr(0, start)))};
    std::vector<ObservationBatch> read(pieces.size());
    base::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        ObservationBatch& own = read[k];
        own.support = held;
        // At most the lines of the runs the piece overlaps.
        std::size_t lines = 0;
        const char* const piece_begin = pieces[k].data();
        const char* const piece_end = piece_begin + pieces[k].size();
        for (std::size_t j = 0; j < runs.size(); ++j) {
          if (runs[j].data() < piece_end && piece_begin < runs[j].data() + runs[j].size()) lines += run_lines[j];
        }
        own.reserve(lines, f == Format::Table ? 1 : 7);
        RowReader part(f, index, own, window);
        auto on_part_row = [&](std::span<const std::string_view> row) { part.row(row); };
        // It cannot fail: the text holds no quote.
        (void)for_each_csv_row(header_line, on_part_row);
        for_each_line_run(pieces[k], [&](std::string_view run) {
          if (bad.load(std::memory_order_relaxed)) return;
          if (release) observe_detail::populate_mapped_pages(run);
          if (!checked && !base::valid_utf8(base::utf8_bytes(run))) {
            bad.store(true, std::memory_order_relaxed);
            return;
          }
          for_each_plain_row(run, on_part_row);
          let_go(run);
        });
      }
    });
    if (bad.load()) return std::unexpected(scoreboard_error_from_string(*observe_detail::utf8_error(text)));
    batch.append(read);
  } else {
    if (auto bad = check_whole()) return std::unexpected(scoreboard_error_from_string(*bad));
    batch.reserve(line_count(rest), f == Format::Table ? 1 : 7);
    TRY_VOID(for_each_csv_row(rest, on_row));
  }
  if (!reader.has_header()) return std::unexpected(scoreboard_error_from_str("observation CSV has no station header"));
  return batch;
}

}  // namespace marlinth
