#pragma once
// Small file helpers shared by the program's tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// A per-test-group directory under the build tree, created on demand.
inline std::filesystem::path scratch_dir(const std::string& group) {
  std::filesystem::path dir = std::filesystem::path(MARLINTH_BINARY_DIR) / "test-scratch" / group;
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace test_support
