// The bounded gzip inflater against files made by the gzip tool.
#include "base/gzip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

fs::path dir() { return test_support::scratch_dir("base_gzip"); }

// Runs a shell pipeline whose output is a gzip file at `name`.
std::string make(const std::string& name, const std::string& pipeline) {
  const fs::path p = dir() / name;
  const std::string cmd = pipeline + " > '" + p.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << " (needs gzip)";
  return test_support::read_file(p);
}

TEST(Gzip, InflatesWhatGzipWrote) {
  const std::string text = "station,valid,tmpf\nKDEN,2024-01-01 00:00,32.0\n";
  const std::string gz = make("one.gz", "printf 'station,valid,tmpf\\nKDEN,2024-01-01 00:00,32.0\\n' | gzip -9");
  ASSERT_TRUE(base::is_gzip(gz));
  auto out = base::gzip_inflate(gz, 1 << 20);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->view(), text);
}

TEST(Gzip, ConcatenatedMembersReadAsOneStream) {
  const std::string gz = make("two.gz", "(printf 'abc' | gzip; printf 'def' | gzip)");
  auto out = base::gzip_inflate(gz, 100);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->view(), "abcdef");
}

TEST(Gzip, EmptyMemberInflatesToNothing) {
  const std::string gz = make("empty.gz", "printf '' | gzip");
  auto out = base::gzip_inflate(gz, 0);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->size(), 0u);
}

TEST(Gzip, LimitIsInclusive) {
  // 300000 bytes spans several growth steps.
  const std::string gz = make("limit.gz", "head -c 300000 /dev/zero | tr '\\0' 'x' | gzip");
  auto exact = base::gzip_inflate(gz, 300000);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->size(), 300000u);
  EXPECT_EQ(exact->view().find_first_not_of('x'), std::string::npos);

  auto over = base::gzip_inflate(gz, 299999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, base::GzipError::Kind::TooLarge);
  EXPECT_EQ(over.error().display(), "inflated size exceeds 299999 bytes");
}

TEST(Gzip, BombIsRefusedAtTheLimit) {
  // 4 GiB of zeros in about 4 MiB (64 members of 64 MiB); refusing must not
  // inflate it all.
  make("bomb-member.gz", "head -c 67108864 /dev/zero | gzip -9");
  const std::string m = (dir() / "bomb-member.gz").string();
  const std::string gz = make("bomb.gz", "for i in $(seq 64); do cat '" + m + "'; done");
  ASSERT_LT(gz.size(), std::size_t{16} << 20);
  for (const std::string& bytes : {gz, test_support::read_file(m)}) {
    auto out = base::gzip_inflate(bytes, 1 << 20);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, base::GzipError::Kind::TooLarge);
  }
}

TEST(Gzip, DamagedStreamsAreNamed) {
  const std::string good = make("good.gz", "seq 1 20000 | gzip");
  struct Case {
    const char* name;
    std::string bytes;
    base::GzipError::Kind kind;
    const char* display;
  };
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // inside the CRC-32 trailer
  std::string bad_method = good;
  bad_method[2] = 7;  // compression method other than deflate
  const Case cases[] = {
      {"cut inside the data", good.substr(0, good.size() / 2), base::GzipError::Kind::Truncated,
       "truncated gzip data"},
      {"cut inside the trailer", good.substr(0, good.size() - 3), base::GzipError::Kind::Truncated,
       "truncated gzip data"},
      {"header only", good.substr(0, 10), base::GzipError::Kind::Truncated, "truncated gzip data"},
      {"check value", bad_crc, base::GzipError::Kind::Corrupt, "corrupt gzip data: incorrect data check"},
      {"method", bad_method, base::GzipError::Kind::Corrupt, "corrupt gzip data: unknown compression method"},
      {"not gzip", "plain text", base::GzipError::Kind::Corrupt, "corrupt gzip data: incorrect header check"},
      {"trailing bytes", good + "junk", base::GzipError::Kind::Corrupt,
       "corrupt gzip data: trailing bytes after gzip member"},
  };
  for (const auto& c : cases) {
    auto out = base::gzip_inflate(c.bytes, 1 << 20);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind, c.kind) << c.name;
    EXPECT_EQ(out.error().display(), c.display) << c.name;
  }
  EXPECT_FALSE(base::is_gzip("\x1f"));
  EXPECT_FALSE(base::is_gzip(""));
}

}  // namespace
