// The store's reader: either file of an artifact back into the record.
#include "marlinth/main/store.hpp"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/huge_pages.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/detail/store.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/zstd_stream.hpp"

namespace marlinth {

using namespace store_detail;

std::expected<double, ScoreboardError> read_payload_f64(std::string_view payload, std::uint64_t& cursor) {
  const auto end = base::checked_add<std::uint64_t>(cursor, 8);
  if (!end) return std::unexpected(scoreboard_error_from_str("column offset overflow"));
  if (*end > payload.size()) return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
  std::uint64_t bits;
  std::memcpy(&bits, payload.data() + cursor, 8);
  cursor = *end;
  return std::bit_cast<double>(bits);
}

namespace {

// The member of a metadata object, taken over; null when there is none.
JsonValue take_member(JsonValue& metadata, std::string_view name) {
  JsonValue* member = metadata.find(name);
  if (member == nullptr) return JsonValue::null();
  return std::move(*member);
}

// The metadata read the way its format is defined: one generic value, then
// its "artifact" and its "columns" taken from it in that order.
[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_metadata_value(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(ScoreboardError(std::move(parsed.error())));
  auto artifact = artifact_from_json_value(take_member(*parsed, "artifact"));
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  auto columns = string_list_from_json_value(take_member(*parsed, "columns"));
  if (!columns) return std::unexpected(ScoreboardError(std::move(columns.error())));
  return ColumnarMetadata{std::move(*artifact), std::move(*columns)};
}

// The same result read straight from the text, without a tree of 100,000
// stations and points in between. Anything out of the ordinary (a repeated
// member, a fault anywhere) gives nullopt, and the generic route above then
// decides, so that every failure keeps the generic route's message.
std::optional<ColumnarMetadata> read_metadata_text(std::string_view text) {
  JsonTextReader reader(text);
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return std::nullopt;
  std::optional<Artifact> artifact;
  std::optional<std::vector<std::string>> columns;
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    const std::string_view name = **key;
    const bool is_artifact = name == "artifact", is_columns = name == "columns";
    if ((is_artifact && artifact) || (is_columns && columns)) return std::nullopt;
    if (!reader.map_colon()) return std::nullopt;
    if (is_artifact) {
      auto a = artifact_from_json_text(reader);
      if (!a) return std::nullopt;
      artifact = std::move(*a);
    } else if (is_columns) {
      auto c = reader.read_text_list();
      if (!c) return std::nullopt;
      columns = std::move(*c);
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!reader.end_map() || !reader.finish() || !artifact || !columns) return std::nullopt;
  return ColumnarMetadata{std::move(*artifact), std::move(*columns)};
}

}  // namespace

namespace {

[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_metadata_region(std::string_view region) {
  TRY(text, zstd_decompress_bounded(region, kColumnarMetadataCap));
  if (auto fast = read_metadata_text(text.view())) return std::move(*fast);
  return read_metadata_value(text.view());
}

// Appends within the room already reserved.
void append_cells(std::vector<double>& into, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, from += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, from, 8);
    into.push_back(std::bit_cast<double>(finite_bits(bits) ? bits : kMissingBits));
  }
}

}  // namespace

namespace {

struct SidecarRegions {
  std::string_view metadata, payload;
};

[[nodiscard]] std::expected<SidecarRegions, ScoreboardError> split_sidecar(std::string_view bytes) {
  if (bytes.size() < 16) return std::unexpected(scoreboard_error_from_str("columnar artifact header is truncated"));
  std::uint64_t m = 0;
  for (int i = 0; i < 8; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[8 + i])} << (8 * i);
  if (m > bytes.size() - 16) {
    return std::unexpected(scoreboard_error_from_str("columnar metadata length exceeds artifact bytes"));
  }
  return SidecarRegions{bytes.substr(16, static_cast<std::size_t>(m)), bytes.substr(16 + static_cast<std::size_t>(m))};
}

// The metadata is parsed while the payload inflates.
template <class Parse>
auto parse_beside_inflate(const SidecarRegions& regions, Parse parse) {
  std::optional<std::invoke_result_t<Parse&, std::string_view>> parsed_slot;
  std::optional<decltype(zstd_decompress_bounded(regions.payload, kColumnarPayloadCap))> inflated_slot;
  base::parallel_for(tbb::blocked_range<int>(0, 2, 1), [&](const tbb::blocked_range<int>& r) {
    for (int task = r.begin(); task != r.end(); ++task) {
      if (task == 0) {
        parsed_slot.emplace(parse(regions.metadata));
      } else {
        inflated_slot.emplace(zstd_decompress_bounded(regions.payload, kColumnarPayloadCap));
      }
    }
  });
  return std::pair(std::move(*parsed_slot), std::move(*inflated_slot));
}

// Where each grid's cells sit in the payload: every size is checked before
// anything is filled.
using GridCells = std::vector<std::pair<std::size_t, std::uint64_t>>;  // cell count, payload offset

[[nodiscard]] std::expected<GridCells, ScoreboardError> lay_out_payload(std::size_t point_count,
                                                                        std::size_t column_count,
                                                                        std::span<const Grid> grids,
                                                                        std::string_view payload) {
  const auto point_cells = base::checked_mul<std::uint64_t>(column_count, point_count);
  if (!point_cells || *point_cells > payload.size() / 8) {
    return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
  }
  std::uint64_t cursor = *point_cells * 8;
  GridCells grid_cells;
  grid_cells.reserve(grids.size());
  for (const Grid& g : grids) {
    const auto cells = base::checked_mul(g.spec.nx, g.spec.ny);
    if (!cells) return std::unexpected(scoreboard_error_from_str("columnar grid size overflow"));
    // Only what the payload actually holds decides how much room to take.
    if (*cells > (payload.size() - cursor) / 8) {
      return std::unexpected(scoreboard_error_from_str("columnar data is truncated"));
    }
    grid_cells.emplace_back(static_cast<std::size_t>(*cells), cursor);
    cursor += *cells * 8;
  }
  if (cursor != payload.size()) {
    return std::unexpected(scoreboard_error_from_str("columnar payload has unexplained trailing bytes"));
  }
  return grid_cells;
}

constexpr std::size_t kPointsPerTask = 4096;

// The points in tasks of rows, beside the grids, each grid written once
// straight into its fresh memory rather than zeroed first and copied over.
template <class FillPoints>
void fill_beside_grids(std::vector<Grid>& grids, const GridCells& grid_cells, std::string_view payload,
                       std::size_t point_count, const FillPoints& fill_points) {
  auto fill_grid = [&](std::size_t k) {
    std::vector<double>& values = grids[k].values;
    const auto [n, offset] = grid_cells[k];
    values.reserve(values.size() + n);
    base::advise_huge_pages(values.data(), values.capacity() * sizeof(double));
    append_cells(values, payload.data() + offset, n);
  };
  const std::size_t grid_tasks = grid_cells.size();
  const std::size_t point_tasks = (point_count + kPointsPerTask - 1) / kPointsPerTask;
  base::parallel_for(tbb::blocked_range<std::size_t>(0, grid_tasks + point_tasks, 1),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t t = r.begin(); t != r.end(); ++t) {
                         if (t < grid_tasks) {
                           fill_grid(t);
                         } else {
                           const std::size_t begin = (t - grid_tasks) * kPointsPerTask;
                           fill_points(begin, std::min(point_count, begin + kPointsPerTask));
                         }
                       }
                     });
}

}  // namespace

std::expected<Artifact, ScoreboardError> read_columnar_sidecar(std::string_view bytes) {
  TRY(regions, split_sidecar(bytes));
  // A metadata failure still wins over a payload failure, as when the two
  // ran in turn.
  auto [parsed, inflated] = parse_beside_inflate(regions, read_metadata_region);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  Artifact& artifact = parsed->artifact;
  const std::vector<std::string>& columns = parsed->columns;
  const std::string_view payload = inflated->view();
  const std::size_t point_count = artifact.points.size();
  TRY(grid_cells, lay_out_payload(point_count, columns.size(), artifact.grids, payload));

  // Column c of point i sits at (c * points + i) * 8; each point takes its
  // columns in ascending order, so every value lands at its map's end.
  fill_beside_grids(artifact.grids, grid_cells, payload, point_count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Point& p = artifact.points[i];
      for (std::size_t c = 0; c < columns.size(); ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, payload.data() + (c * point_count + i) * 8, 8);
        if (finite_bits(bits)) p.values.insert_or_assign(p.values.end(), columns[c], std::bit_cast<double>(bits));
      }
    }
  });
  return std::move(parsed->artifact);
}

namespace {

// ---------------------------------------------------------------------------
// The table route: the metadata's points go straight into table rows. It
// takes only what it can read plainly (object forms, no repeated member, one
// valid_time, no values in the metadata, columns in ascending order) and
// gives nullopt for anything else, which the record route then reads.

struct TableMetadata {
  Artifact artifact;  // no points
  PointTable table;   // rows whose members are only those with a time or a source
  std::vector<std::string> columns;
};

// Texts numbered in the order first met.
struct TextIds {
  std::vector<std::string>* texts;
  std::unordered_map<std::string, std::uint32_t> ids;
  std::uint32_t id(std::string text) {
    auto [it, added] = ids.try_emplace(std::move(text), static_cast<std::uint32_t>(texts->size()));
    if (added) texts->push_back(it->first);
    return it->second;
  }
};

// Fields present, for the required ones.
template <std::size_t N>
bool has_required(const std::array<bool, N>& seen, std::initializer_list<std::size_t> required) {
  return std::all_of(required.begin(), required.end(), [&](std::size_t i) { return seen[i]; });
}

template <class T>
bool take(std::expected<T, JsonError>&& result, T& into) {
  if (!result) return false;
  into = std::move(*result);
  return true;
}

// One point's row; `extra_names` numbers the names of its times and sources
// until every name is known.
bool read_table_point(JsonTextReader& reader, TableMetadata& meta, bool& valid_time_set, TextIds& times,
                      TextIds& sources, TextIds& extra_names) {
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return false;
  PointTable& t = meta.table;
  PointTable::Row row;
  std::map<std::string, std::string> row_times, row_sources;
  std::array<bool, 7> seen{};
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return false;
    if (!*key) break;
    const auto index = match_point_field_name(**key);
    if (index && seen[*index]) return false;
    if (!reader.map_colon()) return false;
    if (!index) {
      if (!reader.skip_value()) return false;
      continue;
    }
    seen[*index] = true;
    switch (*index) {
      case 0:
        if (!take(reader.read_text(), row.station_id)) return false;
        break;
      case 1: {
        auto v = reader.read_text();
        if (!v) return false;
        if (!valid_time_set) {
          t.valid_time = std::move(*v);
          valid_time_set = true;
        } else if (*v != t.valid_time) {
          return false;
        }
        break;
      }
      case 2: {
        auto v = reader.read_optional_text();
        if (!v) return false;
        row.observation_time = *v ? times.id(std::move(**v)) : PointTable::kNone;
        break;
      }
      case 3:
        if (!take(reader.read_text_map(), row_times)) return false;
        break;
      case 4:
        if (!take(reader.read_text_map(), row_sources)) return false;
        break;
      case 5: {
        auto v = reader.read_f64_map();
        if (!v || !v->empty()) return false;
        break;
      }
      default:
        if (!take(reader.read_optional_f64(), row.terrain_m)) return false;
        break;
    }
  }
  if (!reader.end_map() || !has_required(seen, {0, 1, 5})) return false;
  // Both maps are in name order: one walk merges them.
  row.first_member = t.members.size();
  auto ti = row_times.begin(), si = row_sources.begin();
  while (ti != row_times.end() || si != row_sources.end()) {
    const bool from_times = si == row_sources.end() || (ti != row_times.end() && ti->first <= si->first);
    const std::string_view name = from_times ? ti->first : si->first;  // its node outlives the walks
    PointTable::Member m;
    m.value = std::numeric_limits<double>::quiet_NaN();
    if (ti != row_times.end() && ti->first == name) m.time = times.id(std::move((ti++)->second));
    if (si != row_sources.end() && si->first == name) m.source = sources.id(std::move((si++)->second));
    m.name = extra_names.id(std::string(name));
    t.members.push_back(m);
  }
  row.member_count = static_cast<std::uint32_t>(t.members.size() - row.first_member);
  t.rows.push_back(std::move(row));
  return true;
}

bool read_table_points(JsonTextReader& reader, TableMetadata& meta, std::vector<std::string>& extra_name_texts) {
  bool valid_time_set = false;
  TextIds times{&meta.table.times, {}}, sources{&meta.table.sources, {}}, extra_names{&extra_name_texts, {}};
  if (!reader.begin_seq("a sequence")) return false;
  for (;;) {
    auto next = reader.seq_next();
    if (!next) return false;
    if (*next == JsonTextReader::Next::End) break;
    if (!read_table_point(reader, meta, valid_time_set, times, sources, extra_names)) return false;
  }
  return static_cast<bool>(reader.end_seq());
}

bool read_table_artifact(JsonTextReader& reader, TableMetadata& meta, std::vector<std::string>& extra_names) {
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return false;
  Artifact& a = meta.artifact;
  std::array<bool, 15> seen{};
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return false;
    if (!*key) break;
    const auto index = match_artifact_field_name(**key);
    if (index && seen[*index]) return false;
    if (!reader.map_colon()) return false;
    if (!index) {
      if (!reader.skip_value()) return false;
      continue;
    }
    seen[*index] = true;
    bool ok = false;
    switch (*index) {
      case 0: ok = take(reader.read_text(), a.schema); break;
      case 1: ok = take(reader.read_text(), a.method_id); break;
      case 2: ok = take(reader.read_text(), a.valid_time); break;
      case 3: ok = take(reader.read_optional_text(), a.init_time); break;
      case 4: ok = take(reader.read_text(), a.domain); break;
      case 5: ok = take(reader.read_u32(), a.lead_minutes); break;
      case 6: ok = take(reader.read_u64(), a.lead_seconds); break;
      case 7: ok = take(reader.read_text(), a.source_sha256); break;
      case 8: ok = take(reader.read_text(), a.support_hash); break;
      case 9: ok = take(parse_station_list_json_text(reader), a.stations); break;
      case 10: ok = read_table_points(reader, meta, extra_names); break;
      case 11: ok = take(parse_tombstone_json_text(reader), a.tombstones); break;
      case 12: ok = take(parse_grid_json_text(reader), a.grids); break;
      case 13: ok = take(reader.read_list([](JsonTextReader& e) { return e.read_value(); }), a.drops); break;
      default: ok = take(reader.read_value(), a.diagnostics); break;
    }
    if (!ok) return false;
  }
  return reader.end_map() && has_required(seen, {0, 1, 2, 4, 5, 7, 8, 9, 10});
}

// The table's names: the columns and the names with a time or a source,
// ascending; the members so far are renumbered into them.
bool settle_table_names(TableMetadata& meta, const std::vector<std::string>& extra_names) {
  const std::vector<std::string>& columns = meta.columns;
  for (std::size_t c = 1; c < columns.size(); ++c) {
    if (!(columns[c - 1] < columns[c])) return false;
  }
  PointTable& t = meta.table;
  t.names = columns;
  if (extra_names.empty()) return true;
  t.names.insert(t.names.end(), extra_names.begin(), extra_names.end());
  std::sort(t.names.begin(), t.names.end());
  t.names.erase(std::unique(t.names.begin(), t.names.end()), t.names.end());
  std::vector<std::uint32_t> renumbered(extra_names.size());
  for (std::size_t i = 0; i < extra_names.size(); ++i) renumbered[i] = t.name_id(extra_names[i]);
  for (PointTable::Member& m : t.members) m.name = renumbered[m.name];
  return true;
}

std::optional<TableMetadata> read_table_metadata_text(std::string_view text) {
  JsonTextReader reader(text);
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return std::nullopt;
  TableMetadata meta;
  std::vector<std::string> extra_names;
  bool has_artifact = false, has_columns = false;
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    const std::string_view name = **key;
    const bool is_artifact = name == "artifact", is_columns = name == "columns";
    if ((is_artifact && has_artifact) || (is_columns && has_columns)) return std::nullopt;
    if (!reader.map_colon()) return std::nullopt;
    if (is_artifact) {
      if (!read_table_artifact(reader, meta, extra_names)) return std::nullopt;
      has_artifact = true;
    } else if (is_columns) {
      if (!take(reader.read_text_list(), meta.columns)) return std::nullopt;
      has_columns = true;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!reader.end_map() || !reader.finish() || !has_artifact || !has_columns) return std::nullopt;
  if (!settle_table_names(meta, extra_names)) return std::nullopt;
  return meta;
}

std::optional<TableMetadata> read_table_metadata_region(std::string_view region) {
  auto text = zstd_decompress_bounded(region, kColumnarMetadataCap);
  if (!text) return std::nullopt;
  return read_table_metadata_text(text->view());
}

// Row i's members: those with a time or a source merged, by name, with the
// finite columns. Column c of row i sits at (c * rows + i) * 8.
template <class Emit>
void row_members(const PointTable& t, std::span<const std::uint32_t> column_names, std::string_view payload,
                 std::size_t i, const Emit& emit) {
  const std::size_t rows = t.size();
  const auto extras = t.members_of(t.rows[i]);
  std::size_t e = 0, c = 0;
  auto column_value = [&](std::size_t k) {
    std::uint64_t bits;
    std::memcpy(&bits, payload.data() + (k * rows + i) * 8, 8);
    return bits;
  };
  while (e < extras.size() || c < column_names.size()) {
    if (c == column_names.size() || (e < extras.size() && extras[e].name < column_names[c])) {
      emit(extras[e++]);
      continue;
    }
    const std::uint64_t bits = column_value(c);
    PointTable::Member m;
    if (e < extras.size() && extras[e].name == column_names[c]) {
      m = extras[e++];
    } else if (!finite_bits(bits)) {
      ++c;
      continue;
    }
    m.name = column_names[c++];
    m.value = finite_bits(bits) ? std::bit_cast<double>(bits) : std::numeric_limits<double>::quiet_NaN();
    emit(m);
  }
}

TabledArtifact tabled(Artifact artifact) {
  std::optional<PointTable> table = PointTable::from_points(artifact.points);
  if (table) artifact.points.clear();
  return TabledArtifact{std::move(artifact), std::move(table)};
}

}  // namespace

std::expected<TabledArtifact, ScoreboardError> read_columnar_sidecar_as_table(std::string_view bytes) {
  // Whatever the table route cannot take, or any failure, goes the record
  // route, which gives the same artifact and the same messages.
  auto by_records = [&]() -> std::expected<TabledArtifact, ScoreboardError> {
    TRY(artifact, read_columnar_sidecar(bytes));
    return tabled(std::move(artifact));
  };
  auto regions = split_sidecar(bytes);
  if (!regions) return by_records();
  auto [parsed, inflated] = parse_beside_inflate(*regions, read_table_metadata_region);
  if (!parsed || !inflated) return by_records();
  PointTable& table = parsed->table;
  const std::string_view payload = inflated->view();
  const std::size_t point_count = table.size();
  auto grid_cells = lay_out_payload(point_count, parsed->columns.size(), parsed->artifact.grids, payload);
  if (!grid_cells) return by_records();

  std::vector<std::uint32_t> column_names(parsed->columns.size());
  for (std::size_t c = 0; c < column_names.size(); ++c) column_names[c] = table.name_id(parsed->columns[c]);
  // Each row's count first, then every row fills its own run.
  std::vector<std::uint32_t> counts(point_count);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, point_count, kPointsPerTask),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t i = r.begin(); i != r.end(); ++i) {
                         std::uint32_t n = 0;
                         row_members(table, column_names, payload, i, [&](const PointTable::Member&) { ++n; });
                         counts[i] = n;
                       }
                     });
  std::vector<PointTable::Member> members;
  std::uint64_t total = 0;
  for (std::uint32_t n : counts) total += n;
  members.resize(total);
  std::vector<std::uint64_t> firsts(point_count);
  total = 0;
  for (std::size_t i = 0; i < point_count; ++i) {
    firsts[i] = total;
    total += counts[i];
  }
  fill_beside_grids(parsed->artifact.grids, *grid_cells, payload, point_count,
                    [&](std::size_t begin, std::size_t end) {
                      for (std::size_t i = begin; i < end; ++i) {
                        PointTable::Member* into = members.data() + firsts[i];
                        row_members(table, column_names, payload, i,
                                    [&](const PointTable::Member& m) { *into++ = m; });
                      }
                    });
  for (std::size_t i = 0; i < point_count; ++i) {
    table.rows[i].first_member = firsts[i];
    table.rows[i].member_count = counts[i];
  }
  table.members = std::move(members);
  return TabledArtifact{std::move(parsed->artifact), std::move(table)};
}

std::expected<TabledArtifact, ScoreboardError> read_artifact_file_as_table(const std::string& path) {
  TRY(file, base::MappedFile::open(path));
  const std::string_view bytes = file.bytes();
  if (bytes.size() >= kColumnarMagic.size() && bytes.substr(0, kColumnarMagic.size()) == kColumnarMagic) {
    return read_columnar_sidecar_as_table(bytes);
  }
  auto artifact = parse_artifact_json_text(bytes);
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  return tabled(std::move(*artifact));
}

std::expected<Artifact, ScoreboardError> read_artifact_file(const std::string& path) {
  TRY(file, base::MappedFile::open(path));
  const std::string_view bytes = file.bytes();
  if (bytes.size() >= kColumnarMagic.size() && bytes.substr(0, kColumnarMagic.size()) == kColumnarMagic) {
    return read_columnar_sidecar(bytes);
  }
  auto artifact = parse_artifact_json_text(bytes);
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  return std::move(*artifact);
}

}  // namespace marlinth
