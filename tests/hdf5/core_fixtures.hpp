/*
 * Runs the fixture script once per process, into a scratch directory named after the running test
 * program, and parses the text it returns into FixtureLine records held in a function-local
 * static. Each line is a tag and a file name; obj lines then give an object path, and all lines
 * end in key=value words. CoreFixtures finds lines by tag, file and path with linear scans.
 * FixtureLine reads a field as text, a number, a number list or a sorted name list, and a missing
 * field reads as an empty string.
 */
#pragma once
// The h5py-made fixtures of the reader core: generated once per test
// program into the scratch directory, with libhdf5's own description of
// every object (tests/hdf5/fixtures_core.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace hdf5::test {

struct FixtureLine {
  std::string tag, file, path;
  std::map<std::string, std::string> fields;

  const std::string& at(const std::string& k) const {
    // This one shared empty string is returned for any missing key, so at() can always hand back a
    // reference. num on a missing key passes that empty text to stoull, which throws.
    static const std::string none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  bool has(const std::string& k) const { return fields.count(k) != 0; }
  std::uint64_t num(const std::string& k) const { return std::stoull(at(k)); }
  std::vector<std::uint64_t> list(const std::string& k) const {
    std::vector<std::uint64_t> out;
    const std::string& v = at(k);
    // An absent field, an empty one and a lone '-' all mean an empty list; otherwise "3,4,5" gives
    // {3, 4, 5}.
    if (v.empty() || v == "-") return out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoull(item));
    return out;
  }
  // A comma-separated list of names, sorted.
  std::vector<std::string> names(const std::string& k) const {
    std::vector<std::string> out;
    const std::string& v = at(k);
    if (v.empty() || v == "-") return out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(item);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Spaces were written as '~'.
  std::string text(const std::string& k) const {
    std::string v = at(k);
    for (char& ch : v)
      if (ch == '~') ch = ' ';
    return v;
  }
};

struct CoreFixtures {
  std::filesystem::path dir;
  std::vector<FixtureLine> lines;

  std::string path(const std::string& file) const { return (dir / file).string(); }
  // The pointers point into lines, so they stay valid as long as this CoreFixtures does; for the
  // static from core_fixtures, that is the whole run.
  std::vector<const FixtureLine*> objects(const std::string& file) const {
    std::vector<const FixtureLine*> out;
    for (const auto& l : lines)
      if (l.tag == "obj" && l.file == file) out.push_back(&l);
    return out;
  }
  const FixtureLine* object(const std::string& file, const std::string& p) const {
    for (const auto& l : lines)
      if (l.tag == "obj" && l.file == file && l.path == p) return &l;
    return nullptr;
  }
  const FixtureLine* file_line(const std::string& file) const {
    for (const auto& l : lines)
      if (l.tag == "file" && l.file == file) return &l;
    return nullptr;
  }
};

inline const CoreFixtures& core_fixtures() {
  // The static is initialised by a lambda, so the script runs at most once, on the first call, and
  // C++ makes that initialisation thread-safe.
  static const CoreFixtures fx = [] {
    CoreFixtures f;
    // Adding the program's short name keeps different test programs from writing fixtures into the
    // same directory.
    f.dir = test_support::scratch_dir("hdf5_core_fixtures_" + std::string(program_invocation_short_name));
    const std::string script = std::string(MARLINTH_SOURCE_DIR) + "/tests/hdf5/fixtures_core.py";
    const std::string text = test_support::run_command(std::string(MARLINTH_PYTHON) + " " + script + " " + f.dir.string(),
                                                       "fixtures_core.py needs python3-h5py and hdf5-tools (h5jam)");
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
      std::stringstream ls(line);
      FixtureLine l;
      // The first two words are always tag and file; only obj lines carry a path before the
      // fields.
      ls >> l.tag >> l.file;
      if (l.tag == "obj") ls >> l.path;
      std::string kv;
      while (ls >> kv) {
        const auto eq = kv.find('=');
        // Words without '=' are dropped. The value is everything after the first '=', so "a=b=c"
        // stores key a with value "b=c", and a repeated key keeps its last value.
        if (eq != std::string::npos) l.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      f.lines.push_back(std::move(l));
    }
    return f;
  }();
  return fx;
}

}  // namespace hdf5::test
