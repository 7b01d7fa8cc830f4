/*
 * Helpers for the gridded-file tests, which build inputs with external tools and compare the
 * library against numpy. ncgen turns CDL text into files in a scratch directory, and gen runs the
 * fixtures script with the configured Python. oracle writes one query per line, runs the script's
 * slicing tool and parses each output line back into an array. expect_same_array then compares the
 * library's result with that array bit for bit.
 */
#pragma once
// Files written at test time by ncgen, python3-netcdf4 and h5py
// (fixtures/gen.py), and numpy's slices of them as the oracle.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hollowell/lib/gridded.hpp"
#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace hollowell::test {

inline std::string run_command(const std::string& cmd) {
  // The second argument names the packages the commands need.
  return test_support::run_command(cmd, "needs netcdf-bin, python3-netcdf4, python3-h5py");
}

inline std::filesystem::path scratch() { return test_support::scratch_dir("hollowell"); }

inline std::string quote(const std::filesystem::path& p) {
  std::string out = "'";
  out += p.string();
  out += '\'';
  return out;
}

inline std::string gen(const std::string& args) {
  // MARLINTH_PYTHON and MARLINTH_SOURCE_DIR are compile-time definitions.
  return run_command(std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR + "/tests/hollowell/fixtures/gen.py " +
                     args);
}

// ncgen -k KIND; the file lands in the scratch directory.
inline std::filesystem::path ncgen(const std::string& cdl, const std::string& kind, const std::string& stem) {
  auto cdl_path = scratch() / (stem + ".cdl");
  auto nc_path = scratch() / (stem + "_" + kind + ".nc");
  std::ofstream(cdl_path, std::ios::binary) << cdl;
  // 2>&1 sends ncgen's error text into the captured output.
  run_command("ncgen -k " + kind + " -o " + quote(nc_path) + " " + quote(cdl_path) + " 2>&1");
  return nc_path;
}

// numpy's text of a selection: "3,:,1:9:2"; "-" for no axes.
inline std::string numpy_text(std::span<const AxisSelection> sel) {
  // A scalar has no axes, so "-" stands in for the empty selection.
  if (sel.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < sel.size(); ++i) {
    if (i) out += ',';
    const auto& a = sel[i];
    if (!a.is_range) {
      out += std::to_string(a.start);
      continue;
    }
    out += std::to_string(a.start);
    out += ':';
    // An open stop is left blank, so range(3, kToEnd, 3) prints "3::3". An index prints as a bare
    // number and drops its axis.
    if (a.stop != AxisSelection::kToEnd) out += std::to_string(a.stop);
    out += ':';
    out += std::to_string(a.step);
  }
  return out;
}

struct Query {
  std::string name;
  std::vector<AxisSelection> selection;
};

// The oracle's arrays, in query order; `tool` is "select" (netCDF4) or
// "h5slice" (h5py).
inline std::vector<VariableArray> oracle(const std::filesystem::path& file, const std::vector<Query>& queries,
                                         const std::string& tool = "select") {
  // The query file is named after the data file, so each file gets its own.
  auto qpath = scratch() / (file.filename().string() + ".queries");
  {
    std::ofstream q(qpath);
    for (const auto& x : queries) q << x.name << ' ' << numpy_text(x.selection) << '\n';
  }
  // Each output line holds a comma-separated shape (or "-") and then the values, in query order.
  std::stringstream lines(gen(tool + " " + quote(file) + " " + quote(qpath)));
  std::vector<VariableArray> out;
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream ls(line);
    std::string shape, v;
    ls >> shape;
    VariableArray a;
    if (shape != "-") {
      std::stringstream ss(shape);
      std::string d;
      while (std::getline(ss, d, ',')) a.shape.push_back(std::stoull(d));
    }
    while (ls >> v) a.values.push_back(std::strtod(v.c_str(), nullptr));
    out.push_back(std::move(a));
  }
  EXPECT_EQ(out.size(), queries.size());
  return out;
}

// Bit for bit, any NaN matching any NaN.
inline bool same_double(double a, double b) {
  // a != a holds only for NaN, so any two NaNs match whatever their bits.
  if (a != a && b != b) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline void expect_same_array(const VariableArray& got, const VariableArray& want) {
  EXPECT_EQ(got.shape, want.shape);
  ASSERT_EQ(got.values.size(), want.values.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.values.size(); ++i)
    if (!same_double(got.values[i], want.values[i]) && bad++ < 5)
      ADD_FAILURE() << "value " << i << ": " << got.values[i] << " != " << want.values[i];
}

inline std::vector<AxisSelection> whole(std::size_t rank) { return std::vector<AxisSelection>(rank, AxisSelection::all()); }

}  // namespace hollowell::test
