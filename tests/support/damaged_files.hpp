#pragma once
// Cut and damaged copies of whole files, as an interrupted transfer or a
// bad disk leaves them: the fixtures of the refusals.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace test_support
