// The observe action: read, optionally archive, freeze the support, select,
// write the artifact.
#include <future>

#include "base/fs.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

constexpr std::string_view kUnknownFormat =
    "observe format must be iem_csv, awc_csv, awc_json, table, madis_netcdf, dwd_synop_geojson, archive or mrms";

}  // namespace

std::expected<JsonValue, ScoreboardError> run_observe_action(const JsonValue& request) {
  TRY(input, require_string_member(request, "input"));
  TRY(file, base::MappedFile::open(std::string(input)));
  const std::string_view bytes = file.bytes();
  TRY(support, load_station_support(request));
  std::optional<GridSpec> lattice;
  if (const JsonValue* grid = request_member(request, "grid"); grid && !grid->is_null()) {
    TRY(spec, grid_spec_from_json_value(*grid));
    lattice = spec;
  }
  TRY(format, require_string_member(request, "format"));

  if (format == "mrms") {
    TRY(artifact, artifact_header_from_request(request, bytes, std::move(support), lattice));
    TRY_VOID(read_mrms_observation_grid(request, bytes, artifact));
    TRY(output, require_string_member(request, "output"));
    return write_artifact_files(artifact, std::string(output));
  }

  // The digest is taken while the file is read.
  std::future<std::string> digest = std::async(std::launch::async, [bytes] { return sha256_hex(bytes); });
  ObservationBatch batch;
  std::optional<std::string> archived_digest;
  if (format == "table" || format == "iem_csv" || format == "awc_csv") {
    TRY(read, read_delimited_observations(bytes, format, support));
    batch = std::move(read);
  } else if (format == "awc_json") {
    TRY(read, read_awc_json_observations(bytes, support));
    batch = std::move(read);
  } else if (format == "madis_netcdf") {
    TRY(read, read_madis_netcdf_observations(bytes));
    batch = std::move(read);
  } else if (format == "dwd_synop_geojson") {
    TRY(read, read_dwd_synop_geojson_observations(bytes));
    batch = std::move(read);
  } else if (format == "archive") {
    TRY(read, read_observation_archive(bytes));
    batch = std::move(read.batch);
    archived_digest = std::move(read.source_sha256);
  } else {
    return std::unexpected(scoreboard_error_from_str(kUnknownFormat));
  }
  std::string source_digest = digest.get();
  if (archived_digest) source_digest = std::move(*archived_digest);

  // The archive and the selection only read the batch, so the archive is
  // written meanwhile; its outcome still comes first, and nothing else is
  // written before it is on disk.
  std::future<std::expected<JsonObject, ScoreboardError>> archive;
  if (auto archive_path = request_string(request, "archive_output")) {
    archive = std::async(std::launch::async, [&batch, &source_digest, path = std::string(*archive_path)] {
      return write_observation_archive(path, batch, source_digest);
    });
  }
  // The header is given no input bytes: their digest is source_digest, and
  // the archive may have replaced the file under the mapping.
  auto artifact = artifact_header_from_request(request, {}, freeze_observation_support(support, batch), lattice);
  std::expected<void, ScoreboardError> selected;
  PointTable points;
  if (artifact) {
    artifact->source_sha256 = source_digest;
    artifact->diagnostics = batch.diagnostics;
    selected = select_observations(*artifact, points, batch, request);
  }
  std::optional<JsonObject> archive_members;
  if (archive.valid()) {
    TRY(members, archive.get());
    archive_members = std::move(members);
  }
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  TRY_VOID(std::move(selected));
  TRY(output, require_string_member(request, "output"));
  TRY(receipt, write_artifact_files(*artifact, &points, std::string(output)));
  if (archive_members) {
    if (JsonObject* object = receipt.if_object()) {
      for (JsonMember& m : *archive_members) object->insert_or_assign(m.name, std::move(m.value));
    }
  }
  return receipt;
}

}  // namespace marlinth
