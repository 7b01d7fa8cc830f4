// The observe action: read, optionally archive, freeze the support, select,
// write the artifact.
#include <optional>

#include "base/fs.hpp"
#include "base/parallel.hpp"
#include "base/try.hpp"
#include "marlinth/main/artifact_header.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/main/request.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/main/support.hpp"
#include "marlinth/main/utc.hpp"
#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

constexpr std::string_view kUnknownFormat =
    "observe format must be iem_csv, awc_csv, awc_json, table, madis_netcdf, dwd_synop_geojson, archive or mrms";

struct ReadBatch {
  ObservationBatch batch;
  std::optional<std::string> archived_digest;
};

// The instants the selection will take values from, as it reads them from
// the request; none when it would refuse the request (it then says why).
std::optional<ValueWindow> selection_window(const JsonValue& request) {
  const auto text = request_string(request, "valid_time");
  if (!text) return std::nullopt;
  auto seconds = parse_utc_time(*text);
  if (!seconds) return std::nullopt;
  auto canonical = format_utc_time(*seconds);
  if (!canonical) return std::nullopt;
  auto valid = parse_utc_time(*canonical);
  if (!valid) return std::nullopt;
  return ValueWindow{*valid, request_i64_or(request, "match_seconds", 600)};
}

// The digest of a mapped input, its pages let go once hashed: the reader
// takes them in again where it needs them.
std::string digest_releasing(std::string_view bytes) {
  constexpr std::size_t kStep = std::size_t{4} << 20;
  Sha256 sha;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::string_view step = bytes.substr(at, kStep);
    sha.update(step);
    observe_detail::release_mapped_pages(step);
  }
  return sha.finish_hex();
}

std::expected<ReadBatch, ScoreboardError> read_batch(std::string_view format, std::string_view bytes,
                                                     const std::vector<Station>& support,
                                                     std::optional<ValueWindow> window) {
  ReadBatch out;
  if (format == "table" || format == "iem_csv" || format == "awc_csv") {
    TRY(read, read_delimited_observations(bytes, format, support, kDelimitedPartBytes, window,
                                          &observe_detail::release_mapped_pages));
    out.batch = std::move(read);
  } else if (format == "awc_json") {
    TRY(read, read_awc_json_observations(bytes, support));
    out.batch = std::move(read);
  } else if (format == "madis_netcdf") {
    TRY(read, read_madis_netcdf_observations(bytes));
    out.batch = std::move(read);
  } else if (format == "dwd_synop_geojson") {
    TRY(read, read_dwd_synop_geojson_observations(bytes));
    out.batch = std::move(read);
  } else if (format == "archive") {
    TRY(read, read_observation_archive(bytes));
    out.batch = std::move(read.batch);
    out.archived_digest = std::move(read.source_sha256);
  } else {
    return std::unexpected(scoreboard_error_from_str(kUnknownFormat));
  }
  return out;
}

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

  // Without an archive only the reports near the valid time need their
  // values. The digest is taken while the file is read.
  const auto archive_path = request_string(request, "archive_output");
  const std::optional<ValueWindow> window = archive_path ? std::nullopt : selection_window(request);
  std::string source_digest;
  std::optional<std::expected<ReadBatch, ScoreboardError>> read;
  base::parallel_invoke([&] { source_digest = digest_releasing(bytes); },
                        [&] { read.emplace(read_batch(format, bytes, support, window)); });
  TRY(batch_read, std::move(*read));
  ObservationBatch batch = std::move(batch_read.batch);
  if (batch_read.archived_digest) source_digest = std::move(*batch_read.archived_digest);
  // Nothing reads the input again: its pages need not stay mapped.
  file = base::MappedFile();

  // The archive and the selection only read the batch, so the archive is
  // written meanwhile; its outcome still comes first, and nothing else is
  // written before it is on disk.
  std::optional<std::expected<JsonObject, ScoreboardError>> archive;
  std::optional<std::expected<Artifact, ScoreboardError>> artifact;
  std::expected<void, ScoreboardError> selected;
  PointTable points;
  // Without the archive nothing else reads the batch, and the selection
  // lets its reports go as soon as it can.
  auto select = [&] {
    // The header is given no input bytes: their digest is source_digest, and
    // the archive may have replaced the file under the mapping.
    artifact.emplace(artifact_header_from_request(request, {}, freeze_observation_support(support, batch), lattice));
    std::vector<Station>().swap(support);  // the artifact holds its own
    if (*artifact) {
      (*artifact)->source_sha256 = source_digest;
      (*artifact)->diagnostics = batch.diagnostics;
      selected = archive_path ? select_observations(**artifact, points, batch, request)
                              : select_observations(**artifact, points, std::move(batch), request);
    }
  };
  if (archive_path) {
    base::parallel_invoke(
        [&, path = std::string(*archive_path)] { archive.emplace(write_observation_archive(path, batch, source_digest)); },
        select);
  } else {
    select();
  }
  std::optional<JsonObject> archive_members;
  if (archive) {
    TRY(members, std::move(*archive));
    archive_members = std::move(members);
  }
  // The artifact and its points hold all that is written from here on.
  batch = ObservationBatch();
  std::vector<Station>().swap(support);
  if (!*artifact) return std::unexpected(std::move(artifact->error()));
  TRY_VOID(std::move(selected));
  TRY(output, require_string_member(request, "output"));
  TRY(receipt, write_artifact_files(**artifact, &points, std::string(output)));
  if (archive_members) {
    if (JsonObject* object = receipt.if_object()) {
      for (JsonMember& m : *archive_members) object->insert_or_assign(m.name, std::move(m.value));
    }
  }
  return receipt;
}

}  // namespace marlinth
