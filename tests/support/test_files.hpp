#pragma once
// Small file helpers shared by the program's tests.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace test_support {

// A per-test-group directory under the build tree, created on demand.
inline std::filesystem::path scratch_dir(const std::string& group) {
  std::filesystem::path dir = std::filesystem::path(MARLINTH_BINARY_DIR) / "test-scratch" / group;
  std::filesystem::create_directories(dir);
  return dir;
}

// A fresh directory under the system's temporary directory, removed with
// all it holds when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "marlinth") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  // Whether every entry of the directory is one of `kept`.
  bool empty_except(const std::vector<std::string>& kept) const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      bool known = false;
      for (const auto& k : kept) known = known || entry.path().filename() == k;
      if (!known) return false;
    }
    return true;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace test_support
