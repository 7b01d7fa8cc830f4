#pragma once
// Cut and damaged copies of whole files, as an interrupted transfer or a
// bad disk leaves them: the fixtures of the refusals.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/test_files.hpp"

namespace test_support {

// The first `size` bytes of `from`, written to `to`.
inline void write_cut_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size) {
  const std::string bytes = read_file(from);
  std::ofstream(to, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(
                                                                                 std::min<std::uint64_t>(size, bytes.size())));
}

// A copy of a NetCDF-4 file with one byte changed in the checksummed object
// header of `object` (a path such as "T2" or "g/w"), by h5py's account of
// where that header lies.
inline void write_damaged_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                               const std::string& object) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  run_command(std::string(MARLINTH_PYTHON) + " " + MARLINTH_SOURCE_DIR + "/tests/support/damage_header.py '" +
                  to.string() + "' '" + object + "'",
              "needs python3-h5py");
}

// One broken form of a whole file: its first `cut` bytes, or, with `cut`
// 0, the whole file with the header of `object` damaged.
struct BrokenForm {
  std::string name;
  std::uint64_t cut = 0;
  std::string object;
};

inline void write_broken_copy(const std::filesystem::path& whole, const std::filesystem::path& to,
                              const BrokenForm& form) {
  if (form.cut) write_cut_copy(whole, to, form.cut);
  else write_damaged_copy(whole, to, form.object);
}

// The HDF5 reader's text of the form's fault, as a regular expression.
inline std::string hdf5_fault_text(const BrokenForm& form, std::uint64_t whole_size) {
  if (form.cut)
    return "truncated file: " + std::to_string(form.cut) + " bytes of the " + std::to_string(whole_size) +
           " its superblock states";
  return "/" + form.object + ": checksum mismatch: expected 0x[0-9a-f]{8}, got 0x[0-9a-f]{8}";
}

// The program run on one request file, as a user runs it.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

inline ProgramRun run_marlinth(const std::filesystem::path& request) {
  const std::string out = request.string() + ".stdout", err = request.string() + ".stderr";
  const std::string cmd = std::string(MARLINTH_BINARY_DIR) + "/marlinth/marlinth --request '" + request.string() +
                          "' > '" + out + "' 2> '" + err + "'";
  const int raw = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The program refuses `request` as a user sees it: exit status 1, nothing
// on standard output, the one line "marlinth: " and a text matching
// `message` (a regular expression) on standard error, and neither `output`
// nor its sidecar written.
inline void expect_refused_without_artifact(const std::filesystem::path& request, const std::filesystem::path& output,
                                            const std::string& message) {
  const std::string sidecar = output.string() + ".columns.zst";
  std::filesystem::remove(output);
  std::filesystem::remove(sidecar);
  const ProgramRun run = run_marlinth(request);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_match(run.err, std::regex("marlinth: " + message + "\n"))) << run.err;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(sidecar));
}

}  // namespace test_support
