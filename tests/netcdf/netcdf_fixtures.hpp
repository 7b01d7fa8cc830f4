/*
 * Builds netCDF fixtures at run time and reads back a reference description of them. ncgen turns
 * CDL text into a binary file in the scratch directory. oracle then runs a Python script on that
 * file and parses its tagged output lines into an Oracle: dim lines fill the dimension list, a var
 * line creates an OracleVariable and records its name in order, and later val and txt lines append
 * to the variable they name. same_double compares decoded numbers against the oracle's values bit
 * for bit, except that any two NaNs count as equal.
 */
#pragma once
// Classic files written at test time by ncgen, and netCDF-C's own view of
// them through python3-netcdf4 (fixtures/oracle.py).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace netcdf::test {

using test_support::run_command;

// ncgen -k KIND over the CDL text; the file lands in the scratch directory.
inline std::filesystem::path ncgen(const std::string& cdl, const std::string& kind, const std::string& stem) {
  // The CDL source and the generated file share the stem, and the output name also carries the
  // kind, so one CDL text can be generated in several kinds side by side.
  auto dir = test_support::scratch_dir("netcdf");
  auto cdl_path = dir / (stem + ".cdl");
  auto nc_path = dir / (stem + "_" + kind + ".nc");
  {
    std::FILE* f = std::fopen(cdl_path.c_str(), "wb");
    std::fwrite(cdl.data(), 1, cdl.size(), f);
    std::fclose(f);
  }
  // Both paths are single-quoted for the shell, and stderr is merged so that ncgen's diagnostics
  // reach the failure message below.
  std::string cmd = "ncgen -k " + kind + " -o '" + nc_path.string() + "' '" + cdl_path.string() + "' 2>&1";
  std::string out = run_command(cmd);
  // Failure is judged by whether the output file exists, not by the command's text. The path is
  // returned either way, so later opens of it fail on their own.
  if (!std::filesystem::exists(nc_path)) ADD_FAILURE() << "ncgen failed (package netcdf-bin): " << out;
  return nc_path;
}

struct OracleVariable {
  std::string dtype;
  std::vector<std::string> dims;
  std::vector<std::uint64_t> shape;
  std::vector<double> values;
  std::vector<std::string> texts;
};

struct Oracle {
  // Each entry holds the name, the length and whether the dimension is unlimited, in the order the
  // dim lines arrive.
  std::vector<std::tuple<std::string, std::uint64_t, bool>> dims;
  // Variable names in the order their var lines appear, because the map below keeps them sorted by
  // name instead.
  std::vector<std::string> order;
  std::map<std::string, OracleVariable> vars;
};

// A lone "-" stands for an empty list, giving a token that survives the whitespace split of the
// line where an empty field could not be read.
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  if (s == "-") return out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  return out;
}

// Turns each pair of hex digits into one byte, so texts holding spaces survive the
// whitespace-split line. "-" means empty, and an odd final digit is ignored. For example, "4142"
// gives "AB".
inline std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline Oracle oracle(const std::filesystem::path& nc) {
  std::string cmd = std::string(MARLINTH_PYTHON) + " '" + MARLINTH_SOURCE_DIR + "/tests/netcdf/fixtures/oracle.py' '" +
                    nc.string() + "'";
  std::stringstream lines(run_command(cmd));
  Oracle o;
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream ls(line);
    std::string tag, name;
    // Every line starts with a tag and a name. For val and txt lines, the name selects the
    // variable whose values follow.
    ls >> tag >> name;
    if (tag == "dim") {
      std::uint64_t len;
      int unlimited;
      ls >> len >> unlimited;
      o.dims.emplace_back(name, len, unlimited != 0);
    } else if (tag == "var") {
      std::string dtype, dims, shape;
      ls >> dtype >> dims >> shape;
      OracleVariable v;
      v.dtype = dtype;
      v.dims = split(dims, ',');
      for (const auto& s : split(shape, ',')) v.shape.push_back(std::stoull(s));
      o.order.push_back(name);
      o.vars[name] = v;
    } else if (tag == "val") {
      // Reads every remaining token. strtod accepts forms such as nan and inf, and turns an
      // unparsable token into 0. operator[] creates the variable if no var line named it first.
      std::string x;
      while (ls >> x) o.vars[name].values.push_back(std::strtod(x.c_str(), nullptr));
    } else if (tag == "txt") {
      std::string x;
      while (ls >> x) o.vars[name].texts.push_back(unhex(x));
    }
  }
  return o;
}

// Bit for bit, any NaN matching any NaN.
inline bool same_double(double a, double b) {
  // a != a holds only for NaN, so two NaNs compare equal whatever their sign or payload.
  if (a != a && b != b) return true;
  // Otherwise the bit patterns must match exactly, which tells 0.0 from -0.0 where == would not.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace netcdf::test
