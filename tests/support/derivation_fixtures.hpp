#pragma once
// Fixtures of the derivation action tests: a scratch directory, small
// artifacts written through the store, the sha256sum tool as the digest
// oracle and JSON request texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marlinth/json/json.hpp"
#include "marlinth/main/store.hpp"
#include "marlinth/records/records.hpp"
#include "support/run_command.hpp"
#include "support/test_files.hpp"
#include "support/test_json.hpp"

namespace test_support {

// The digest of exactly these bytes, as coreutils' sha256sum computes it.
inline std::string sha256sum(const TempDir& dir, std::string_view text) {
  const std::string path = dir.file("preimage.txt");
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const std::string line = run_command("sha256sum " + path);
  EXPECT_GE(line.size(), 64u) << "sha256sum (coreutils) must be installed";
  return line.substr(0, 64);
}

inline std::string sha256sum_file(const std::string& path) {
  const std::string line = run_command("sha256sum " + path);
  EXPECT_GE(line.size(), 64u) << "sha256sum (coreutils) must be installed";
  return line.substr(0, 64);
}

// A JSON string literal of the text (paths hold no characters to escape).
inline std::string json_path(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

inline marlinth::Point make_point(std::string id, std::string valid_time, std::map<std::string, double> values) {
  marlinth::Point p;
  p.station_id = std::move(id);
  p.valid_time = std::move(valid_time);
  p.values = std::move(values);
  return p;
}

inline std::vector<marlinth::Station> three_stations() {
  return {{"KAAA", 40.0, -105.0, 1600.0}, {"KBBB", 41.0, -104.0, 1500.0}, {"KCCC", 42.0, -103.0, 1400.0}};
}

// A forecast artifact of the 2024-05-01T00:00Z cycle with no content.
inline marlinth::Artifact forecast_artifact(std::string valid_time, char digest_letter) {
  marlinth::Artifact a;
  a.schema = "vesk.scoreboard.artifact.v1";
  a.method_id = "scoreboard-v1";
  a.valid_time = std::move(valid_time);
  a.init_time = "2024-05-01T00:00:00Z";
  a.domain = "d01";
  a.source_sha256 = std::string(64, digest_letter);
  a.support_hash = std::string(64, 'f');
  a.stations = three_stations();
  a.diagnostics = marlinth::JsonValue::object();
  return a;
}

inline marlinth::Grid make_grid(std::string variable, std::uint32_t window, std::vector<double> cells) {
  marlinth::Grid g;
  g.spec = marlinth::GridSpec{40.0, -105.0, 0.5, 0.5, cells.size(), 1, 2500.0};
  g.variable = std::move(variable);
  g.window_minutes = window;
  g.values = std::move(cells);
  return g;
}

// Writes the artifact through the store; the path of its document, or of
// its sidecar when `sidecar`.
inline std::string write_artifact_fixture(const TempDir& dir, const std::string& name, const marlinth::Artifact& a,
                                          bool sidecar = false) {
  const std::string path = dir.file(name + ".json");
  auto receipt = marlinth::write_artifact_files(a, path);
  EXPECT_TRUE(receipt) << name << ": " << receipt.error().display();
  return sidecar ? path + ".columns.zst" : path;
}

// Writes only the document, for artifacts the store refuses to write.
inline std::string write_document_fixture(const TempDir& dir, const std::string& name, const marlinth::Artifact& a) {
  const std::string path = dir.file(name + ".json");
  std::string text;
  marlinth::write_artifact_json(a, text);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

inline marlinth::Artifact read_back(const std::string& path) {
  auto a = marlinth::read_artifact_file(path);
  EXPECT_TRUE(a) << path << ": " << (a ? "" : a.error().display());
  return a ? std::move(*a) : marlinth::Artifact{};
}

// The compact text of a generic value, for comparing whole members.
inline std::string compact(const marlinth::JsonValue& v) { return marlinth::to_json_compact(v); }

inline std::string compact_drops(const marlinth::Artifact& a) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.drops.size(); ++i) {
    if (i) out += ',';
    out += compact(a.drops[i]);
  }
  return out + "]";
}

}  // namespace test_support
