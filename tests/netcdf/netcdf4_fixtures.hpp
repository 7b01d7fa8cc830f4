/*
 * Builds NetCDF-4 fixture files by running Python scripts, and parses a reference dump of a file's
 * group tree for comparison. Both fixture helpers pass the output path as the first argument and
 * add a non-fatal failure when no file appears. oracle4 reads one tagged record per line and fills
 * an Oracle4 keyed by full group path; parent groups collect child paths in the order their lines
 * arrive.
 */
#pragma once
// NetCDF-4 files written at test time (ncgen, python3-netcdf4, h5py) and
// netCDF-C's view of their whole group tree (fixtures/oracle4.py).
#include <map>
#include <string>
#include <vector>

#include "netcdf_fixtures.hpp"

namespace netcdf::test {

struct Oracle4Variable {
  std::string dtype;
  std::vector<std::string> dims;
  std::vector<std::uint64_t> shape;
  std::vector<std::pair<std::string, std::string>> attributes;  // name, "kind v1 v2 ..."
  std::vector<double> values;
  std::vector<std::string> texts;
};

struct Oracle4Group {
  std::vector<std::tuple<std::string, std::uint64_t, bool>> dims;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Holds variable names in the order of their var lines, since vars is sorted by name.
  std::vector<std::string> order;
  std::map<std::string, Oracle4Variable> vars;
  std::vector<std::string> children;  // full paths, in order
};

using Oracle4 = std::map<std::string, Oracle4Group>;

// extra is appended unquoted, so it can carry several arguments. The path is returned even when
// the script failed.
inline std::filesystem::path python_fixture(const std::string& script, const std::string& out_name,
                                            const std::string& extra = "") {
  auto out = test_support::scratch_dir("netcdf") / out_name;
  run_command(std::string(MARLINTH_PYTHON) + " '" + MARLINTH_SOURCE_DIR + "/tests/netcdf/fixtures/" + script + "' '" +
              out.string() + "' " + extra + " 2>&1");
  if (!std::filesystem::exists(out)) ADD_FAILURE() << script << " failed (packages python3-netcdf4, python3-h5py)";
  return out;
}

// Runs python code with the output path as sys.argv[1].
inline std::filesystem::path python_inline(const std::string& code, const std::string& out_name) {
  auto dir = test_support::scratch_dir("netcdf");
  auto script = dir / (out_name + ".py");
  {
    std::FILE* f = std::fopen(script.c_str(), "wb");
    std::fwrite(code.data(), 1, code.size(), f);
    std::fclose(f);
  }
  auto out = dir / out_name;
  // Removing the file first makes the existence check reflect this run only.
  std::filesystem::remove(out);
  std::string log = run_command(std::string(MARLINTH_PYTHON) + " '" + script.string() + "' '" + out.string() + "' 2>&1");
  if (!std::filesystem::exists(out)) ADD_FAILURE() << "python fixture failed: " << log;
  return out;
}

inline Oracle4 oracle4(const std::filesystem::path& nc) {
  std::string cmd = std::string(MARLINTH_PYTHON) + " '" + MARLINTH_SOURCE_DIR + "/tests/netcdf/fixtures/oracle4.py' '" +
                    nc.string() + "'";
  std::stringstream lines(run_command(cmd));
  Oracle4 o;
  std::string line;
  // Drops the single space after the last read token, so attribute text keeps any inner spacing.
  auto rest_of = [](std::stringstream& ls) {
    std::string rest;
    std::getline(ls, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
  };
  while (std::getline(lines, line)) {
    std::stringstream ls(line);
    std::string tag, path;
    ls >> tag >> path;
    if (tag == "grp") {
      o[path];
      if (path != "/") {
        // The parent is everything before the last slash: /a/b gives /a, and /a gives the empty
        // string, which maps to the root.
        std::string parent = path.substr(0, path.rfind('/'));
        o[parent.empty() ? "/" : parent].children.push_back(path);
      }
    } else if (tag == "dim") {
      std::string name;
      std::uint64_t len;
      int unlimited;
      ls >> name >> len >> unlimited;
      o[path].dims.emplace_back(name, len, unlimited != 0);
    } else if (tag == "var") {
      std::string name, dtype, dims, shape;
      ls >> name >> dtype >> dims >> shape;
      Oracle4Variable v;
      v.dtype = dtype;
      v.dims = split(dims, ',');
      for (const auto& s : split(shape, ',')) v.shape.push_back(std::stoull(s));
      o[path].order.push_back(name);
      o[path].vars[name] = v;
    } else if (tag == "att") {
      std::string var, name;
      ls >> var >> name;
      auto entry = std::make_pair(name, rest_of(ls));
      // A variable name of - marks a group attribute.
      if (var == "-") o[path].attributes.push_back(entry);
      else o[path].vars[var].attributes.push_back(entry);
    } else if (tag == "val") {
      std::string name, x;
      ls >> name;
      while (ls >> x) o[path].vars[name].values.push_back(std::strtod(x.c_str(), nullptr));
    } else if (tag == "txt") {
      std::string name, x;
      ls >> name;
      while (ls >> x) o[path].vars[name].texts.push_back(unhex(x));
    }
  }
  return o;
}

inline std::string hex_of(const std::string& s) {
  // Writes two lowercase hex digits per byte, high nibble first: "A" (0x41) gives "41". An empty
  // input gives "-", so it still forms one token.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out.empty() ? "-" : out;
}

}  // namespace netcdf::test
