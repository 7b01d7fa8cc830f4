// Files replaced whole: through a temporary beside the target, renamed over
// it only when complete, and several at once or none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplacingFile, TheTargetChangesOnlyOnCommit) {
  test_support::TempDir dir("replacing");
  const std::string target = dir.file("out.json");
  write_text(target, "old");
  {
    auto file = base::ReplacingFile::create(target);
    ASSERT_TRUE(file);
    const std::string temporary = file->temporary();
    EXPECT_EQ(fs::path(temporary).parent_path(), dir.path());
    EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".out.json.")) << temporary;
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("text"));
    EXPECT_EQ(read_file(target), "old");
    // Two writers of one target never share a temporary.
    auto second = base::ReplacingFile::create(target);
    ASSERT_TRUE(second);
    EXPECT_NE(second->temporary(), temporary);
  }
  // Neither was committed: both temporaries went with them.
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.json"});

  ASSERT_TRUE(base::write_file(target, "new text"));
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.json"});
  // The mode is what an in-place write gave a new file: 0644 under the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  // A file replaced keeps its mode, as it did when it was truncated.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(base::write_file(target, "private"));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A long name still leaves room for its temporary.
  const std::string long_name = dir.file(std::string(250, 'n'));
  ASSERT_TRUE(base::write_file(long_name, "long"));
  EXPECT_EQ(read_file(long_name), "long");

  // A link keeps pointing at the file it names, which is replaced; a device
  // is written as it stands, never replaced.
  fs::create_directories(dir.path() / "real");
  write_text(dir.path() / "real" / "file", "old");
  fs::create_symlink("real/file", dir.path() / "link");
  ASSERT_TRUE(base::write_file(dir.file("link"), "through"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "real" / "file"), "through");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"file"});
  ASSERT_TRUE(base::write_file("/dev/null", "nothing"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  auto missing = base::write_file(dir.file("no/such/dir/out.json"), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(base::write_file("", "x").error().code, ENOENT);
}

// Files committed together: when a later one cannot be renamed, the earlier
// ones are put back, an old file as it stood and a new name removed.
TEST(ReplacingFile, CommittedTogetherOrNotAtAll) {
  struct Case {
    const char* name;
    bool first_existed;
    bool second_blocked;  // the second target is a directory
  } cases[] = {
      {"both in place", true, false},
      {"first put back", true, true},
      {"first removed again", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("together");
    const std::string first = dir.file("a.json.columns.zst"), second = dir.file("a.json");
    if (c.first_existed) write_text(first, "old first");
    auto a = base::ReplacingFile::create(first);
    auto b = base::ReplacingFile::create(second);
    ASSERT_TRUE(a && b);
    // A directory that turns up at the second name once its writer is open.
    if (c.second_blocked) fs::create_directories(fs::path(second) / "inside");
    std::vector<std::string> before;
    for (const std::string& name : names_in(dir.path())) {
      if (!name.ends_with(".tmp")) before.push_back(name);
    }

    ASSERT_TRUE(a->write("new first"));
    ASSERT_TRUE(b->write("new second"));
    base::ReplacingFile* const files[] = {&*a, &*b};
    auto committed = base::commit_together(files);
    a = base::ReplacingFile();
    b = base::ReplacingFile();
    if (!c.second_blocked) {
      ASSERT_TRUE(committed) << committed.error().display();
      EXPECT_EQ(read_file(first), "new first");
      EXPECT_EQ(read_file(second), "new second");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "a.json.columns.zst"}));
      continue;
    }
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, EISDIR);
    EXPECT_EQ(names_in(dir.path()), before);
    if (c.first_existed) {
      EXPECT_EQ(read_file(first), "old first");
    }
    EXPECT_TRUE(fs::is_directory(fs::path(second) / "inside"));
  }
}

}  // namespace
