// Fuzz target for the observation readers: the first byte picks the format,
// the rest is the file (5 modulo 7 is the archive, or MADIS with bit 0x40).
// Every batch read is also selected onto a small support and archived, and
// its archive must read back to the same text; delimited text read in
// small parts on several threads must give the same batch or error.
// MRMS products are sampled onto a small lattice instead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "marlinth/main/zstd_stream.hpp"
#include "marlinth/observe/observe.hpp"

using namespace marlinth;

namespace {

const std::vector<Station>& support() {
  static const std::vector<Station> s = {
      {"A", 1, 2, 3}, {"KDEN", 39.86, -104.67, 1656}, {"KSEA", 47.45, -122.31, 137}, {"SEA", 0, 0, 0}};
  return s;
}

std::string archived(const ObservationBatch& batch) {
  std::string bytes(kObservationArchiveMagic);
  std::string doc = observation_archive_document(batch, "digest");
  if (!zstd_compress_frame(doc, bytes)) std::abort();
  return bytes;
}

// Any nominal time passes, so the product itself is what gets exercised.
int read_mrms(std::string_view bytes, bool reflectivity) {
  static const JsonValue precipitation = parse_json_text(
      R"({"variable":"precipitation","window_minutes":60,"match_seconds":9223372036854775807,)"
      R"("grid":{"south":30,"west":-100,"dlat":0.5,"dlon":0.5,"nx":6,"ny":5}})").value();
  static const JsonValue radar = parse_json_text(
      R"({"variable":"reflectivity","match_seconds":9223372036854775807,)"
      R"("grid":{"south":30,"west":-100,"dlat":0.5,"dlon":0.5,"nx":6,"ny":5}})").value();
  Artifact artifact;
  artifact.valid_time = "2024-01-01T12:00:00Z";
  auto read = read_mrms_observation_grid(reflectivity ? radar : precipitation, bytes, artifact);
  if (read ? artifact.grids.size() != 1 || artifact.grids[0].values.size() != 30 : !artifact.grids.empty() ||
                                                                                     read.error().display().empty())
    std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool with_support = (data[0] & 0x80) != 0;
  const std::span<const Station> s = with_support ? std::span<const Station>(support()) : std::span<const Station>();
  std::expected<ObservationBatch, ScoreboardError> batch = std::unexpected(scoreboard_error_from_str("none"));
  if (data[0] % 7 == 6) return read_mrms(bytes, (data[0] & 0x40) != 0);
  switch (data[0] % 7) {
    case 0: batch = read_delimited_observations(bytes, "iem_csv", s); break;
    case 1: batch = read_delimited_observations(bytes, "awc_csv", s); break;
    case 2: batch = read_delimited_observations(bytes, "table", s); break;
    case 3: batch = read_awc_json_observations(bytes, s); break;
    case 4: batch = read_dwd_synop_geojson_observations(bytes); break;
    default: {
      if (data[0] & 0x40) {
        batch = read_madis_netcdf_observations(bytes);
        break;
      }
      auto read = read_observation_archive(bytes);
      if (read) batch = std::move(read->batch);
      break;
    }
  }
  if (data[0] % 7 <= 2) {
    // Read in small parts on several threads, the text gives the same batch
    // or the same error.
    constexpr std::string_view kFormats[] = {"iem_csv", "awc_csv", "table"};
    auto parted = read_delimited_observations(bytes, kFormats[data[0] % 7], s, 64);
    if (batch.has_value() != parted.has_value()) std::abort();
    if (batch ? observation_archive_document(*batch, "d") != observation_archive_document(*parted, "d")
              : batch.error().display() != parted.error().display())
      std::abort();
  }
  if (!batch) {
    if (batch.error().display().empty()) std::abort();
    return 0;
  }
  const std::string doc = observation_archive_document(*batch, "digest");
  auto back = read_observation_archive(archived(*batch));
  if (!back || observation_archive_document(back->batch, "digest") != doc) std::abort();

  const std::int64_t window = data[0] & 0x40 ? 3600 : 9'000'000'000'000'000'000;
  JsonObject members;
  members.insert_or_assign("match_seconds", JsonValue::i64(window));
  const JsonValue request = JsonValue::object(std::move(members));
  const auto selected = [&](const ObservationBatch& b) {
    Artifact artifact;
    artifact.valid_time = "2024-01-01T12:00:00Z";
    artifact.stations = freeze_observation_support(s, b);
    artifact.diagnostics = b.diagnostics;
    auto done = select_observations(artifact, b, request);
    std::string out = done ? "" : done.error().display();
    write_artifact_json(artifact, out);
    return out;
  };
  const std::string whole = selected(*batch);
  if (data[0] % 7 <= 2) {
    // Read for the selection alone (values only near the valid time), the
    // text selects the same.
    constexpr std::string_view kFormats[] = {"iem_csv", "awc_csv", "table"};
    auto near = read_delimited_observations(bytes, kFormats[data[0] % 7], s, 64, ValueWindow{1704110400, window});
    if (!near || selected(*near) != whole) std::abort();
  }
  return 0;
}
