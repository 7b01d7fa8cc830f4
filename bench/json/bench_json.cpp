// Reads and writes an artifact-like document (stations' points and one large
// grid) and prints MB/s beside simdjson's DOM parser and Python's json module
// on the same bytes.
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "marlinth/json/json.hpp"

using namespace marlinth;

namespace {

// Each member matches one entry of kPointFields and is filled by the case of read_point that has
// that entry's index.
struct Point {
  std::string station_id, valid_time;
  std::optional<std::string> observation_time;
  std::map<std::string, std::string> observation_times, observation_sources;
  std::map<std::string, double> values;
  std::optional<double> terrain_m;
};

// A member keeps its initialiser, such as dx_m's 1000.0, unless read_record calls back with its
// index.
struct GridSpec {
  double south = 0, west = 0, dlat = 0, dlon = 0;
  std::uint64_t nx = 0, ny = 0;
  double dx_m = 1000.0;
};

struct Grid {
  GridSpec spec;
  std::string variable;
  std::uint32_t window_minutes = 0;
  std::vector<std::optional<double>> values;
};

struct Doc {
  std::string schema;
  std::vector<Point> points;
  std::vector<Grid> grids;
};

using P = JsonFieldPresence;
// An entry's position is the index read_record passes to read_point's callback, so this order and
// the switch's cases must change together; the last entry is handled by default.
constexpr JsonFieldSpec kPointFields[] = {{"station_id"},         {"valid_time"},
                                          {"observation_time", P::Optional},
                                          {"observation_times", P::Defaulted},
                                          {"observation_sources", P::Defaulted},
                                          {"values"},             {"terrain_m", P::Optional}};
constexpr JsonRecordSpec kPoint{"Point", kPointFields};
constexpr JsonFieldSpec kSpecFields[] = {{"south"}, {"west"}, {"dlat"}, {"dlon"},
                                         {"nx"},    {"ny"},   {"dx_m", P::Defaulted}};
constexpr JsonRecordSpec kSpec{"GridSpec", kSpecFields};
constexpr JsonFieldSpec kGridFields[] = {{"spec"}, {"variable"}, {"window_minutes"}, {"values"}};
constexpr JsonRecordSpec kGrid{"Grid", kGridFields};
constexpr JsonFieldSpec kDocFields[] = {{"schema"}, {"points"}, {"grids", P::Defaulted}};
constexpr JsonRecordSpec kDoc{"Doc", kDocFields};

// Like TRY, but assigns into an existing member. The return leaves the enclosing callback with the
// error, not the read function. The do-while makes it one statement before each break.
#define SET(dst, expr)                                 \
  do {                                                 \
    auto v_ = (expr);                                  \
    if (!v_) return std::unexpected(std::move(v_.error())); \
    dst = std::move(*v_);                              \
  } while (0)

// read_record calls back with an index into kPointFields; whatever error read_record reports is
// returned unchanged.
[[nodiscard]] std::expected<Point, JsonError> read_point(JsonTextReader& r) {
  Point p;
  auto ok = r.read_record(kPoint, [&](std::size_t i, JsonTextReader& f) -> std::expected<void, JsonError> {
    switch (i) {
      case 0: SET(p.station_id, f.read_text()); break;
      case 1: SET(p.valid_time, f.read_text()); break;
      case 2: SET(p.observation_time, f.read_optional_text()); break;
      case 3: SET(p.observation_times, f.read_text_map()); break;
      case 4: SET(p.observation_sources, f.read_text_map()); break;
      case 5: SET(p.values, f.read_f64_map()); break;
      // Index 6, terrain_m.
      default: SET(p.terrain_m, f.read_optional_f64()); break;
    }
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return p;
}

[[nodiscard]] std::expected<GridSpec, JsonError> read_spec(JsonTextReader& r) {
  GridSpec s;
  auto ok = r.read_record(kSpec, [&](std::size_t i, JsonTextReader& f) -> std::expected<void, JsonError> {
    switch (i) {
      case 0: SET(s.south, f.read_f64()); break;
      case 1: SET(s.west, f.read_f64()); break;
      case 2: SET(s.dlat, f.read_f64()); break;
      case 3: SET(s.dlon, f.read_f64()); break;
      case 4: SET(s.nx, f.read_u64()); break;
      case 5: SET(s.ny, f.read_u64()); break;
      default: SET(s.dx_m, f.read_f64()); break;
    }
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return s;
}

[[nodiscard]] std::expected<Grid, JsonError> read_grid(JsonTextReader& r) {
  Grid g;
  auto ok = r.read_record(kGrid, [&](std::size_t i, JsonTextReader& f) -> std::expected<void, JsonError> {
    switch (i) {
      // The spec is a nested record, read by read_spec on the same reader.
      case 0: SET(g.spec, read_spec(f)); break;
      case 1: SET(g.variable, f.read_text()); break;
      case 2: SET(g.window_minutes, f.read_u32()); break;
      default: SET(g.values, f.read_optional_f64_list()); break;
    }
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return g;
}

[[nodiscard]] std::expected<Doc, JsonError> read_doc(JsonTextReader& r) {
  Doc d;
  auto ok = r.read_record(kDoc, [&](std::size_t i, JsonTextReader& f) -> std::expected<void, JsonError> {
    switch (i) {
      case 0: SET(d.schema, f.read_text()); break;
      // read_list applies read_point to each element of the array.
      case 1: SET(d.points, f.read_list(read_point)); break;
      default: SET(d.grids, f.read_list(read_grid)); break;
    }
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return d;
}

// Writes compact JSON by hand, with keys in the order of the field specs; the check after the
// timed write in main needs these exact bytes. out = "{" assigns rather than appends, so whatever
// out held is replaced. true is passed only for each object's first key.
void write_doc(std::string& out, const Doc& d) {
  write_json_key(out = "{", "schema", true);
  write_json_string(out, d.schema);
  write_json_key(out, "points");
  out += '[';
  for (std::size_t i = 0; i < d.points.size(); ++i) {
    const Point& p = d.points[i];
    if (i) out += ',';
    write_json_key(out += '{', "station_id", true);
    write_json_string(out, p.station_id);
    write_json_key(out, "valid_time");
    write_json_string(out, p.valid_time);
    write_json_key(out, "observation_time");
    write_json_optional_string(out, p.observation_time);
    write_json_key(out, "observation_times");
    write_json_string_map(out, p.observation_times);
    write_json_key(out, "observation_sources");
    write_json_string_map(out, p.observation_sources);
    write_json_key(out, "values");
    write_json_f64_map(out, p.values);
    write_json_key(out, "terrain_m");
    write_json_optional_f64(out, p.terrain_m);
    out += '}';
  }
  // Closes the points array before the grids key.
  write_json_key(out += ']', "grids");
  out += '[';
  for (std::size_t i = 0; i < d.grids.size(); ++i) {
    const Grid& g = d.grids[i];
    if (i) out += ',';
    write_json_key(out += '{', "spec", true);
    write_json_key(out += '{', "south", true);
    write_json_f64(out, g.spec.south);
    write_json_key(out, "west");
    write_json_f64(out, g.spec.west);
    write_json_key(out, "dlat");
    write_json_f64(out, g.spec.dlat);
    write_json_key(out, "dlon");
    write_json_f64(out, g.spec.dlon);
    write_json_key(out, "nx");
    write_json_u64(out, g.spec.nx);
    write_json_key(out, "ny");
    write_json_u64(out, g.spec.ny);
    write_json_key(out, "dx_m");
    write_json_f64(out, g.spec.dx_m);
    // Closes the spec object before the variable key.
    write_json_key(out += '}', "variable");
    write_json_string(out, g.variable);
    write_json_key(out, "window_minutes");
    // The u32 is written through the u64 writer and read back with read_u32.
    write_json_u64(out, g.window_minutes);
    write_json_key(out, "values");
    out += '[';
    for (std::size_t k = 0; k < g.values.size(); ++k) {
      if (k) out += ',';
      write_json_optional_f64(out, g.values[k]);
    }
    // Closes the values array and the grid object.
    out += "]}";
  }
  out += "]}";
}

// Deterministic from seed 42. megabytes scales both parts: 100 gives 100000 stations and a 2000 x
// 2000 grid of 4000000 cells.
Doc generate(double megabytes) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  Doc d;
  d.schema = "marlinth.artifact.v1";
  // The cast truncates: 0.5 MB gives 500 stations.
  const std::size_t stations = static_cast<std::size_t>(1000 * megabytes);
  const char* vars[] = {"t2m", "td2m", "u10", "v10", "mslp"};
  for (std::size_t i = 0; i < stations; ++i) {
    Point p;
    p.station_id = "K" + std::to_string(1000 + i);
    p.valid_time = "2026-12-15T00:00:00Z";
    // Indices divisible by 3 (0, 3, 6, ...) have no observation_time.
    if (i % 3) p.observation_time = "2026-12-14T23:55:00Z";
    for (const char* v : vars) {
      // About one variable in ten is left out of a point altogether.
      if (u(rng) < 0.1) continue;
      p.values[v] = 250 + 50 * u(rng);
      // Only odd indices get per-variable times. The last minute digit is i % 10, so i = 7 gives
      // 23:57.
      if (i % 2) p.observation_times[v] = "2026-12-14T23:5" + std::to_string(i % 10) + ":00Z";
      // Every fifth index is synop, the rest metar.
      p.observation_sources[v] = i % 5 ? "metar" : "synop";
    }
    // Terrain is set for three indices in four, rounded to hundredths between 0 and 3000. For
    // example, u = 0.123456 gives 37036.8, which rounds to 37037, so 370.37.
    if (i % 4) p.terrain_m = std::round(u(rng) * 300000) / 100;
    d.points.push_back(std::move(p));
  }
  Grid g;
  // Aggregate order: south, west, dlat, dlon, nx, ny, dx_m; ny is truncated from 20 × megabytes.
  g.spec = GridSpec{20.0, -130.0, 0.03, 0.03, 2000, static_cast<std::uint64_t>(20 * megabytes), 3000.0};
  g.variable = "t2m";
  g.window_minutes = 60;
  const std::size_t cells = g.spec.nx * g.spec.ny;
  g.values.reserve(cells);
  for (std::size_t k = 0; k < cells; ++k) {
    // About 5% of cells are empty optionals.
    if (u(rng) < 0.05)
      g.values.emplace_back();
    else
      g.values.emplace_back(250 + 50 * u(rng));
  }
  d.grids.push_back(std::move(g));
  return d;
}

// Returns the minimum wall time over reps calls of f; with reps of zero or less it returns 1e30.
template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument reads as 0 and gives a document with no points and one grid of no
  // cells.
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100;
  const Doc doc = generate(megabytes);
  std::string text;
  // Only a capacity hint; write_doc grows the string past it if needed.
  text.reserve(static_cast<std::size_t>(megabytes * 1.2e6));
  write_doc(text, doc);
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("document: %.1f MB (%zu points, %zu grid cells)\n", mb, doc.points.size(),
              doc.grids[0].values.size());

  // Typed read straight into the records.
  Doc back;
  // Each repetition parses the whole text into a new Doc and stops the program on error; back ends
  // up with the last one.
  const double t_read = best_seconds(3, [&] {
    auto r = read_json_document(text, read_doc);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
    back = std::move(*r);
  });
  std::string again;
  again.reserve(text.size() + 16);
  // The write starts from back, not doc, so the comparison below checks that reading and writing
  // again reproduce the text byte for byte.
  const double t_write = best_seconds(3, [&] {
    again.clear();
    write_doc(again, back);
  });
  if (again != text) {
    std::fprintf(stderr, "round trip changed the bytes\n");
    return 1;
  }
  // Generic value tree, for reference.
  JsonValue tree;
  const double t_tree = best_seconds(2, [&] { tree = *parse_json_text(text); });
  std::string compact;
  compact.reserve(text.size() + 16);
  const double t_tree_write = best_seconds(2, [&] {
    compact.clear();
    write_json_compact(compact, tree);
  });

  simdjson::dom::parser parser;
  // simdjson takes its input in a padded buffer, so the text is copied once, outside the timing;
  // only whether the parse succeeds is checked.
  simdjson::padded_string padded(text);
  const double t_simd = best_seconds(3, [&] {
    auto r = parser.parse(padded);
    if (r.error()) {
      std::fprintf(stderr, "simdjson failed\n");
      std::exit(1);
    }
  });

  const char* path = "/tmp/marlinth_bench_json.json";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The Python script reads the file's bytes, then times json.loads and a compact json.dumps, and
  // prints both times in seconds on one line.
  std::string cmd = std::string(MARLINTH_PYTHON) +
                    " -c \"import json,sys,time\n"
                    "b=open(sys.argv[1],'rb').read()\n"
                    "t=time.perf_counter();o=json.loads(b);t1=time.perf_counter()\n"
                    "s=json.dumps(o,separators=(',',':'));t2=time.perf_counter()\n"
                    "print(t1-t,t2-t1)\" " +
                    path;
  double py_read = 0, py_write = 0;
  // If the interpreter cannot be started or does not print two numbers, both Python times stay 0.
  // Their rates then print as 0.0, and the ratio lines are left out.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &py_read, &py_write) != 2) py_read = py_write = 0;
    pclose(p);
  }
  std::remove(path);

  // Zero seconds gives a rate of 0 instead of a division by zero.
  auto rate = [&](double s) { return s > 0 ? mb / s : 0.0; };
  std::printf("read   typed records   %8.1f MB/s\n", rate(t_read));
  std::printf("read   generic tree    %8.1f MB/s\n", rate(t_tree));
  std::printf("read   simdjson DOM    %8.1f MB/s\n", rate(t_simd));
  std::printf("read   python loads    %8.1f MB/s\n", rate(py_read));
  std::printf("write  typed records   %8.1f MB/s\n", rate(t_write));
  std::printf("write  generic tree    %8.1f MB/s\n", rate(t_tree_write));
  std::printf("write  python dumps    %8.1f MB/s\n", rate(py_write));
  if (py_read > 0 && py_write > 0) {
    // The other reader's seconds over ours: Python at 3.0 s beside ours at 0.75 s prints 4.00x, so
    // a higher ratio means the typed reader is faster.
    std::printf("ratio  typed read / python loads   %.2fx (goal >= 3x)\n", py_read / t_read);
    std::printf("ratio  typed write / python dumps  %.2fx (goal > 1x)\n", py_write / t_write);
    std::printf("ratio  typed read / simdjson DOM   %.2fx\n", t_simd / t_read);
  }
  return 0;
}
