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

// An object of N known fields, each taken by `field(index)` once; unknown
// members are skipped, a repeated one refused, and the `required` must all
// be present.
template <std::size_t N, class Match, class Field>
bool read_known_fields(JsonTextReader& reader, Match match, std::initializer_list<std::size_t> required, Field field) {
  if (reader.peek_byte() != '{' || !reader.begin_map("")) return false;
  std::array<bool, N> seen{};
  for (;;) {
    auto key = reader.map_next_key();
    if (!key) return false;
    if (!*key) break;
    const auto index = match(**key);
    if (index && seen[*index]) return false;
    if (!reader.map_colon()) return false;
    if (!index) {
      if (!reader.skip_value()) return false;
      continue;
    }
    seen[*index] = true;
    if (!field(*index)) return false;
  }
  return reader.end_map() &&
         std::all_of(required.begin(), required.end(), [&](std::size_t i) { return seen[i]; });
}

template <class T>
bool take(std::expected<T, JsonError>&& result, T& into) {
  if (!result) return false;
  into = std::move(*result);
  return true;
}

// The two members of the metadata document.
std::optional<std::size_t> metadata_field(std::string_view name) {
  if (name == "artifact") return 0;
  if (name == "columns") return 1;
  return std::nullopt;
}

// The artifact's "points" and "stations" arrays found by a scan of the
// text's structure (strings and brackets only), element by element.
struct ElementSpans {
  bool found = false;
  std::size_t begin = 0, end = 0;  // of the whole array
  std::vector<std::string_view> elements;
};
struct MetadataLists {
  ElementSpans points, stations;
};

// Nothing deeper is taken: no depth limit of the reader can then be met,
// whether an element is read in place or on its own.
constexpr std::size_t kScanDepth = 64;

// The closing quote of the string opened at i: the first one after an
// even run of backslashes; npos when there is none.
std::size_t closing_quote(std::string_view text, std::size_t i) {
  std::size_t j = i;
  for (;;) {
    j = text.find('"', j + 1);
    if (j == std::string_view::npos) return j;
    std::size_t slashes = 0;
    while (text[j - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return j;
  }
}

bool blank(std::string_view piece) { return piece.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// The elements of a list from just after its '[' at i to its ']', whose
// position is returned; npos where brackets do not pair, a string is not
// closed, or nesting goes `room` deeper. Nothing inside an element has a
// role, so only its brackets and strings are followed.
std::size_t scan_list_elements(std::string_view text, std::size_t i, std::size_t room, ElementSpans& spans) {
  std::array<char, kScanDepth> open{};
  std::size_t depth = 0, element_start = i;
  for (const std::size_t n = text.size(); i < n; ++i) {
    switch (const char c = text[i]) {
      case '"':
        i = closing_quote(text, i);
        if (i == std::string_view::npos) return i;
        break;
      case '{':
      case '[':
        if (depth == room) return std::string_view::npos;
        open[depth++] = c;
        break;
      case '}':
      case ']':
        if (depth == 0) {
          if (c != ']') return std::string_view::npos;
          const std::string_view last = text.substr(element_start, i - element_start);
          if (!spans.elements.empty() || !blank(last)) spans.elements.push_back(last);
          spans.end = i + 1;
          return i;
        }
        if (open[--depth] != (c == '}' ? '{' : '[')) return std::string_view::npos;
        break;
      case ',':
        if (depth == 0) {
          spans.elements.push_back(text.substr(element_start, i - element_start));
          element_start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

// The lists, or nullopt where the text is anything but plain (a repeated
// member, brackets that do not pair, too deep); the reader checks the rest.
std::optional<MetadataLists> find_metadata_lists(std::string_view text) {
  enum Role : std::uint8_t { kOther, kTop, kArtifact };
  struct Level {
    char open;
    Role role;
    bool expect_key;
    std::string_view key;
  };
  std::vector<Level> stack;
  stack.reserve(kScanDepth);
  MetadataLists lists;
  bool artifact_seen = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t j = closing_quote(text, i);
      if (j == std::string_view::npos) return std::nullopt;
      if (!stack.empty() && stack.back().open == '{' && stack.back().expect_key) {
        stack.back().key = text.substr(i + 1, j - i - 1);
        stack.back().expect_key = false;
      }
      i = j;
    } else if (c == '{' || c == '[') {
      Role role = kOther;
      if (stack.size() == kScanDepth) return std::nullopt;
      if (stack.empty()) {
        role = c == '{' ? kTop : kOther;
      } else if (const Level& up = stack.back(); up.open == '{' && up.role == kTop && up.key == "artifact") {
        if (c == '{') {
          if (artifact_seen) return std::nullopt;
          artifact_seen = true;
          role = kArtifact;
        }
      } else if (up.open == '{' && up.role == kArtifact && c == '[' && (up.key == "points" || up.key == "stations")) {
        ElementSpans& spans = up.key == "points" ? lists.points : lists.stations;
        if (spans.found) return std::nullopt;
        spans.found = true;
        spans.begin = i;
        // The list's own level counts against the depth, as any other.
        i = scan_list_elements(text, i + 1, kScanDepth - stack.size() - 1, spans);
        if (i == std::string_view::npos) return std::nullopt;
        continue;
      }
      stack.push_back({c, role, c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (stack.empty() || stack.back().open != (c == '}' ? '{' : '[')) return std::nullopt;
      stack.pop_back();
    } else if (c == ',' && !stack.empty() && stack.back().open == '{') {
      stack.back().expect_key = true;
    }
  }
  if (!stack.empty()) return std::nullopt;
  return lists;
}

// Each element read on its own reader, which must take all of it.
template <class T, class Read>
bool read_elements_apart(std::span<const std::string_view> elements, std::vector<T>& out, const Read& read) {
  out = base::huge_page_vector<T>(elements.size());
  std::atomic<bool> failed{false};
  base::parallel_for(tbb::blocked_range<std::size_t>(0, elements.size(), 1024),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t i = r.begin(); i != r.end() && !failed.load(std::memory_order_relaxed); ++i) {
                         JsonTextReader reader(elements[i]);
                         if (!read(reader, out[i]) || !reader.finish()) failed.store(true, std::memory_order_relaxed);
                       }
                     });
  return !failed.load();
}

// The text the reader reads: the lists the scan found cut out, each left
// as an empty list for its elements to be read apart.
struct CutMetadata {
  std::optional<MetadataLists> lists;
  std::string rest;
  bool cut = false;
  std::string_view text(std::string_view whole) const { return cut ? std::string_view(rest) : whole; }
  bool points_apart() const { return lists && lists->points.end != 0; }
  bool stations_apart() const { return lists && lists->stations.end != 0; }
};

CutMetadata cut_metadata_lists(std::string_view whole) {
  CutMetadata out{find_metadata_lists(whole), {}, false};
  if (!out.lists) return out;
  std::vector<const ElementSpans*> cut;
  for (const ElementSpans* spans : {&out.lists->points, &out.lists->stations}) {
    if (spans->found && spans->end != 0) cut.push_back(spans);
  }
  std::sort(cut.begin(), cut.end(), [](const auto* a, const auto* b) { return a->begin < b->begin; });
  std::size_t at = 0;
  for (const ElementSpans* spans : cut) {
    out.rest.append(whole.substr(at, spans->begin - at));
    out.rest += "[]";
    at = spans->end;
  }
  out.rest.append(whole.substr(at));
  out.cut = true;
  return out;
}

bool read_stations_apart(const CutMetadata& m, std::vector<Station>& stations) {
  return !m.stations_apart() ||
         read_elements_apart(m.lists->stations.elements, stations,
                             [](JsonTextReader& r, Station& s) { return take(parse_station_json_text(r), s); });
}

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
  Artifact artifact;
  std::vector<std::string> columns;
  const bool read = read_known_fields<2>(reader, metadata_field, {0, 1}, [&](std::size_t index) {
    return index == 0 ? take(artifact_from_json_text(reader), artifact) : take(reader.read_text_list(), columns);
  });
  if (!read || !reader.finish()) return std::nullopt;
  return ColumnarMetadata{std::move(artifact), std::move(columns)};
}

// The same with the long lists read element by element on several threads,
// when the scan finds them; nullopt leaves the text to the read above.
std::optional<ColumnarMetadata> read_metadata_text_apart(std::string_view whole) {
  const CutMetadata cut = cut_metadata_lists(whole);
  if (!cut.cut) return std::nullopt;
  auto read = read_metadata_text(cut.text(whole));
  if (!read || !read_stations_apart(cut, read->artifact.stations)) return std::nullopt;
  if (cut.points_apart() &&
      !read_elements_apart(cut.lists->points.elements, read->artifact.points,
                           [](JsonTextReader& r, Point& p) { return take(parse_point_element_json_text(r), p); })) {
    return std::nullopt;
  }
  return read;
}

}  // namespace

namespace store_detail {

std::expected<ColumnarMetadata, ScoreboardError> read_columnar_metadata_text(std::string_view text) {
  if (auto apart = read_metadata_text_apart(text)) return std::move(*apart);
  return read_columnar_metadata_text_in_turn(text);
}

std::expected<ColumnarMetadata, ScoreboardError> read_columnar_metadata_text_in_turn(std::string_view text) {
  if (auto fast = read_metadata_text(text)) return std::move(*fast);
  return read_metadata_value(text);
}

}  // namespace store_detail

namespace {

[[nodiscard]] std::expected<ColumnarMetadata, ScoreboardError> read_metadata_region(std::string_view region) {
  TRY(text, zstd_decompress_bounded(region, kColumnarMetadataCap));
  return read_columnar_metadata_text(text.view());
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

// Grids sized while the payload still inflates, so that the fill writes
// them in pieces on every thread instead of growing each on one.
using SizedGrids = std::vector<char>;  // per grid: sized ahead

// A compressed payload of n bytes is taken to hold at most this many times
// n: a small region claiming huge lattices gets no room before it is seen.
constexpr std::uint64_t kAheadRatio = 64;

std::uint64_t plausible_cells(std::size_t payload_region_bytes) {
  const auto bytes = base::checked_mul<std::uint64_t>(payload_region_bytes, kAheadRatio).value_or(UINT64_MAX);
  return std::min<std::uint64_t>(kColumnarPayloadCap, bytes) / 8;
}

SizedGrids size_grids_ahead(std::vector<Grid>& grids, std::size_t point_cells, std::size_t payload_region_bytes) {
  SizedGrids sized(grids.size(), 0);
  const std::uint64_t room = plausible_cells(payload_region_bytes);
  std::uint64_t cells = point_cells;
  for (std::size_t k = 0; k < grids.size(); ++k) {
    const auto n = base::checked_mul(grids[k].spec.nx, grids[k].spec.ny);
    if (!n || *n > room - std::min(room, cells)) return SizedGrids(grids.size(), 0);
    cells += *n;
    sized[k] = grids[k].values.empty();
  }
  base::parallel_for(tbb::blocked_range<std::size_t>(0, grids.size(), 1),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t k = r.begin(); k != r.end(); ++k) {
                         if (!sized[k]) continue;
                         grids[k].values = base::huge_page_vector<double>(grids[k].spec.nx * grids[k].spec.ny);
                       }
                     });
  return sized;
}

constexpr std::size_t kCellsPerPiece = std::size_t{1} << 18;

// Cells as read: every non-finite one is the one missing NaN.
void copy_cells(double* into, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, from += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, from, 8);
    into[i] = std::bit_cast<double>(finite_bits(bits) ? bits : kMissingBits);
  }
}

// The points in tasks of rows, beside the grids: a grid sized ahead in
// pieces, any other written once straight into its fresh memory rather
// than zeroed first and copied over.
template <class FillPoints>
void fill_beside_grids(std::vector<Grid>& grids, const GridCells& grid_cells, const SizedGrids& sized,
                       std::string_view payload, std::size_t point_count, const FillPoints& fill_points) {
  struct GridTask {
    std::size_t grid, begin, end;  // cells
  };
  std::vector<GridTask> grid_tasks;
  for (std::size_t k = 0; k < grid_cells.size(); ++k) {
    const std::size_t n = grid_cells[k].first;
    if (!sized[k]) {
      grid_tasks.push_back({k, 0, n});
      continue;
    }
    for (std::size_t begin = 0; begin < n; begin += kCellsPerPiece) {
      grid_tasks.push_back({k, begin, std::min(n, begin + kCellsPerPiece)});
    }
  }
  auto fill_grid = [&](const GridTask& task) {
    std::vector<double>& values = grids[task.grid].values;
    const char* from = payload.data() + grid_cells[task.grid].second;
    if (sized[task.grid]) {
      copy_cells(values.data() + task.begin, from + task.begin * 8, task.end - task.begin);
      return;
    }
    base::reserve_huge_pages(values, values.size() + task.end);
    append_cells(values, from, task.end);
  };
  const std::size_t point_tasks = (point_count + kPointsPerTask - 1) / kPointsPerTask;
  base::parallel_for(tbb::blocked_range<std::size_t>(0, grid_tasks.size() + point_tasks, 1),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t t = r.begin(); t != r.end(); ++t) {
                         if (t < grid_tasks.size()) {
                           fill_grid(grid_tasks[t]);
                         } else {
                           const std::size_t begin = (t - grid_tasks.size()) * kPointsPerTask;
                           fill_points(begin, std::min(point_count, begin + kPointsPerTask));
                         }
                       }
                     });
}

// Every point's map made ahead with a node for each column while the payload
// still inflates, so that the fill only sets or drops values: when no point
// has values of its own and the columns ascend, a map's order is theirs.
bool make_value_nodes_ahead(std::vector<Point>& points, const std::vector<std::string>& columns,
                            std::size_t payload_region_bytes) {
  const auto cells = base::checked_mul<std::uint64_t>(points.size(), columns.size());
  if (!cells || *cells > plausible_cells(payload_region_bytes)) return false;
  for (std::size_t c = 1; c < columns.size(); ++c) {
    if (!(columns[c - 1] < columns[c])) return false;
  }
  if (!std::all_of(points.begin(), points.end(), [](const Point& p) { return p.values.empty(); })) return false;
  base::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), kPointsPerTask),
                     [&](const tbb::blocked_range<std::size_t>& r) {
                       for (std::size_t i = r.begin(); i != r.end(); ++i) {
                         for (const std::string& name : columns) {
                           points[i].values.emplace_hint(points[i].values.end(), name, 0.0);
                         }
                       }
                     });
  return true;
}

}  // namespace

std::expected<Artifact, ScoreboardError> read_columnar_sidecar(std::string_view bytes) {
  TRY(regions, split_sidecar(bytes));
  // A metadata failure still wins over a payload failure, as when the two
  // ran in turn.
  SizedGrids sized;
  bool nodes_ahead = false;
  auto [parsed, inflated] = parse_beside_inflate(regions, [&](std::string_view metadata) {
    auto read = read_metadata_region(metadata);
    if (read) {
      const std::size_t region_bytes = regions.payload.size();
      const std::size_t point_cells = read->columns.size() * read->artifact.points.size();
      Artifact& a = read->artifact;
      base::parallel_invoke([&] { sized = size_grids_ahead(a.grids, point_cells, region_bytes); },
                            [&] { nodes_ahead = make_value_nodes_ahead(a.points, read->columns, region_bytes); });
    }
    return read;
  });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  Artifact& artifact = parsed->artifact;
  const std::vector<std::string>& columns = parsed->columns;
  const std::string_view payload = inflated->view();
  const std::size_t point_count = artifact.points.size();
  TRY(grid_cells, lay_out_payload(point_count, columns.size(), artifact.grids, payload));

  // Column c of point i sits at (c * points + i) * 8; each point takes its
  // columns in ascending order, so every value lands at its map's end.
  fill_beside_grids(artifact.grids, grid_cells, sized, payload, point_count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Point& p = artifact.points[i];
      auto node = p.values.begin();
      for (std::size_t c = 0; c < columns.size(); ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, payload.data() + (c * point_count + i) * 8, 8);
        if (!nodes_ahead) {
          if (finite_bits(bits)) p.values.insert_or_assign(p.values.end(), columns[c], std::bit_cast<double>(bits));
        } else if (finite_bits(bits)) {
          (node++)->second = std::bit_cast<double>(bits);
        } else {
          node = p.values.erase(node);
        }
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


// A point's fields as read, before its texts are numbered.
struct PointFields {
  PointTable::Row row;
  std::string valid_time;
  std::optional<std::string> observation_time;
  std::map<std::string, std::string> times, sources;
};

bool read_point_fields(JsonTextReader& reader, PointFields& p) {
  return read_known_fields<7>(reader, match_point_field_name, {0, 1, 5}, [&](std::size_t index) {
    switch (index) {
      case 0: return take(reader.read_text(), p.row.station_id);
      case 1: return take(reader.read_text(), p.valid_time);
      case 2: return take(reader.read_optional_text(), p.observation_time);
      case 3: return take(reader.read_text_map(), p.times);
      case 4: return take(reader.read_text_map(), p.sources);
      case 5: {
        auto v = reader.read_f64_map();
        return v && v->empty();
      }
      default: return take(reader.read_optional_f64(), p.row.terrain_m);
    }
  });
}

// Points into rows in their order: one valid_time for all, each time,
// source and name numbered once; `extra_names` numbers the names of times
// and sources until every name is known.
class PointNumbering {
 public:
  PointNumbering(TableMetadata& meta, std::vector<std::string>& extra_names)
      : t_(meta.table), times_{&t_.times, {}}, sources_{&t_.sources, {}}, extra_names_{&extra_names, {}} {}

  // One valid_time for every point.
  bool take_valid_time(std::string& valid_time) {
    if (!valid_time_set_) {
      t_.valid_time = std::move(valid_time);
      valid_time_set_ = true;
      return true;
    }
    return valid_time == t_.valid_time;
  }

  // The row's observation_time, and its members with a time or a source.
  void number(PointTable::Row& row, PointFields& p) {
    if (p.observation_time) row.observation_time = times_.id(std::move(*p.observation_time));
    // Both maps are in name order: one walk merges them.
    row.first_member = t_.members.size();
    auto ti = p.times.begin(), si = p.sources.begin();
    while (ti != p.times.end() || si != p.sources.end()) {
      const bool from_times = si == p.sources.end() || (ti != p.times.end() && ti->first <= si->first);
      const std::string_view name = from_times ? ti->first : si->first;  // its node outlives the walks
      PointTable::Member m;
      m.value = std::numeric_limits<double>::quiet_NaN();
      if (ti != p.times.end() && ti->first == name) m.time = times_.id(std::move((ti++)->second));
      if (si != p.sources.end() && si->first == name) m.source = sources_.id(std::move((si++)->second));
      m.name = extra_names_.id(std::string(name));
      t_.members.push_back(m);
    }
    row.member_count = static_cast<std::uint32_t>(t_.members.size() - row.first_member);
  }

  bool add(PointFields&& p) {
    if (!take_valid_time(p.valid_time)) return false;
    number(p.row, p);
    t_.rows.push_back(std::move(p.row));
    return true;
  }

 private:
  PointTable& t_;
  bool valid_time_set_ = false;
  TextIds times_, sources_, extra_names_;
};

bool read_table_points(JsonTextReader& reader, PointNumbering& numbering) {
  if (!reader.begin_seq("a sequence")) return false;
  for (;;) {
    auto next = reader.seq_next();
    if (!next) return false;
    if (*next == JsonTextReader::Next::End) break;
    PointFields p;
    if (!read_point_fields(reader, p) || !numbering.add(std::move(p))) return false;
  }
  return static_cast<bool>(reader.end_seq());
}

bool read_table_artifact(JsonTextReader& reader, TableMetadata& meta, PointNumbering& numbering) {
  Artifact& a = meta.artifact;
  return read_known_fields<15>(reader, match_artifact_field_name, {0, 1, 2, 4, 5, 7, 8, 9, 10}, [&](std::size_t index) {
    switch (index) {
      case 0: return take(reader.read_text(), a.schema);
      case 1: return take(reader.read_text(), a.method_id);
      case 2: return take(reader.read_text(), a.valid_time);
      case 3: return take(reader.read_optional_text(), a.init_time);
      case 4: return take(reader.read_text(), a.domain);
      case 5: return take(reader.read_u32(), a.lead_minutes);
      case 6: return take(reader.read_u64(), a.lead_seconds);
      case 7: return take(reader.read_text(), a.source_sha256);
      case 8: return take(reader.read_text(), a.support_hash);
      case 9: return take(parse_station_list_json_text(reader), a.stations);
      case 10: return read_table_points(reader, numbering);
      case 11: return take(parse_tombstone_json_text(reader), a.tombstones);
      case 12: return take(parse_grid_json_text(reader), a.grids);
      case 13: return take(reader.read_list([](JsonTextReader& e) { return e.read_value(); }), a.drops);
      default: return take(reader.read_value(), a.diagnostics);
    }
  });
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

// The points, each on its own reader, straight into their rows; only the
// few with a time or a source are kept aside for numbering in turn.
bool read_points_apart(std::span<const std::string_view> elements, std::vector<PointTable::Row>& rows,
                       PointNumbering& numbering) {
  constexpr std::size_t kPerPart = 1024;
  struct Part {
    bool ok = false;
    std::string valid_time;
    std::vector<std::pair<std::size_t, PointFields>> aside;
  };
  const std::size_t n = elements.size();
  std::vector<Part> parts((n + kPerPart - 1) / kPerPart);
  rows.resize(n);
  base::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      Part& part = parts[k];
      const std::size_t begin = k * kPerPart, end = std::min(n, begin + kPerPart);
      for (std::size_t i = begin; i < end; ++i) {
        PointFields p;
        JsonTextReader reader(elements[i]);
        if (!read_point_fields(reader, p) || !reader.finish()) return;
        if (i == begin) {
          part.valid_time = std::move(p.valid_time);
        } else if (p.valid_time != part.valid_time) {
          return;
        }
        rows[i] = std::move(p.row);
        if (p.observation_time || !p.times.empty() || !p.sources.empty()) part.aside.emplace_back(i, std::move(p));
      }
      part.ok = true;
    }
  });
  for (Part& part : parts) {
    if (!part.ok || !numbering.take_valid_time(part.valid_time)) return false;
    for (auto& [i, p] : part.aside) numbering.number(rows[i], p);
  }
  return true;
}

// The long lists cost most of the reading, so when the scan finds them
// they are read element by element on several threads and the rest of the
// text, the lists left empty, on one.
std::optional<TableMetadata> read_table_metadata_text(std::string_view whole) {
  const CutMetadata cut = cut_metadata_lists(whole);
  JsonTextReader reader(cut.text(whole));
  TableMetadata meta;
  std::vector<std::string> extra_names;
  PointNumbering numbering(meta, extra_names);
  const bool read = read_known_fields<2>(reader, metadata_field, {0, 1}, [&](std::size_t index) {
    return index == 0 ? read_table_artifact(reader, meta, numbering) : take(reader.read_text_list(), meta.columns);
  });
  if (!read || !reader.finish() || !read_stations_apart(cut, meta.artifact.stations)) return std::nullopt;
  if (cut.points_apart() && !read_points_apart(cut.lists->points.elements, meta.table.rows, numbering)) {
    return std::nullopt;
  }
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

namespace store_detail {

std::optional<TabledArtifact> read_sidecar_by_table_route(std::string_view bytes) {
  auto regions = split_sidecar(bytes);
  if (!regions) return std::nullopt;
  SizedGrids sized;
  auto [parsed, inflated] = parse_beside_inflate(*regions, [&](std::string_view metadata) {
    auto read = read_table_metadata_region(metadata);
    if (read) {
      const std::size_t point_cells = read->columns.size() * read->table.size();
      sized = size_grids_ahead(read->artifact.grids, point_cells, regions->payload.size());
    }
    return read;
  });
  if (!parsed || !inflated) return std::nullopt;
  PointTable& table = parsed->table;
  const std::string_view payload = inflated->view();
  const std::size_t point_count = table.size();
  auto grid_cells = lay_out_payload(point_count, parsed->columns.size(), parsed->artifact.grids, payload);
  if (!grid_cells) return std::nullopt;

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
  std::uint64_t total = 0;
  for (std::uint32_t n : counts) total += n;
  std::vector<PointTable::Member> members = base::huge_page_vector<PointTable::Member>(total);
  std::vector<std::uint64_t> firsts(point_count);
  total = 0;
  for (std::size_t i = 0; i < point_count; ++i) {
    firsts[i] = total;
    total += counts[i];
  }
  fill_beside_grids(parsed->artifact.grids, *grid_cells, sized, payload, point_count,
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

}  // namespace store_detail

std::expected<TabledArtifact, ScoreboardError> read_columnar_sidecar_as_table(std::string_view bytes) {
  // Whatever the table route cannot take, or any failure, goes the record
  // route, which gives the same artifact and the same messages.
  if (auto direct = read_sidecar_by_table_route(bytes)) return std::move(*direct);
  TRY(artifact, read_columnar_sidecar(bytes));
  return tabled(std::move(artifact));
}

namespace {

// Either file of an artifact, told apart by the sidecar's magic.
template <class Result, class FromSidecar, class FromDocument>
std::expected<Result, ScoreboardError> read_either_file(const std::string& path, FromSidecar from_sidecar,
                                                        FromDocument from_document) {
  TRY(file, base::MappedFile::open(path));
  const std::string_view bytes = file.bytes();
  if (bytes.starts_with(kColumnarMagic)) return from_sidecar(bytes);
  auto artifact = parse_artifact_json_text(bytes);
  if (!artifact) return std::unexpected(ScoreboardError(std::move(artifact.error())));
  return from_document(std::move(*artifact));
}

}  // namespace

std::expected<TabledArtifact, ScoreboardError> read_artifact_file_as_table(const std::string& path) {
  return read_either_file<TabledArtifact>(path, read_columnar_sidecar_as_table,
                                          [](Artifact&& a) { return tabled(std::move(a)); });
}

std::expected<Artifact, ScoreboardError> read_artifact_file(const std::string& path) {
  return read_either_file<Artifact>(path, read_columnar_sidecar, [](Artifact&& a) { return std::move(a); });
}

}  // namespace marlinth
