// The bounded gzip inflater against files made by the gzip tool.
#include "base/gzip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

// Every gzip test writes its files into the same scratch folder.
fs::path dir() { return test_support::scratch_dir("base_gzip"); }

// Runs a shell pipeline whose output is a gzip file at `name`.
std::string make(const std::string& name, const std::string& pipeline) {
  const fs::path p = dir() / name;
  // The path is single-quoted so the shell takes it as one word.
  const std::string cmd = pipeline + " > '" + p.string() + "'";
  // A failing command is recorded but not fatal; the file is read back regardless, so a missing
  // gzip surfaces as later failures.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << " (needs gzip)";
  return test_support::read_file(p);
}

TEST(Gzip, InflatesWhatGzipWrote) {
  const std::string text = "station,valid,tmpf\nKDEN,2024-01-01 00:00,32.0\n";
  // The backslashes are doubled so the shell's printf receives \n and writes the same text as the
  // literal above.
  const std::string gz = make("one.gz", "printf 'station,valid,tmpf\\nKDEN,2024-01-01 00:00,32.0\\n' | gzip -9");
  ASSERT_TRUE(base::is_gzip(gz));
  auto out = base::gzip_inflate(gz, 1 << 20);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->view(), text);
}

TEST(Gzip, ConcatenatedMembersReadAsOneStream) {
  const std::string gz = make("two.gz", "(printf 'abc' | gzip; printf 'def' | gzip)");
  // Two complete gzip members back to back must inflate into one continuous output.
  auto out = base::gzip_inflate(gz, 100);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->view(), "abcdef");
}

TEST(Gzip, EmptyMemberInflatesToNothing) {
  const std::string gz = make("empty.gz", "printf '' | gzip");
  // A limit of zero still accepts this member, because its output of zero bytes does not exceed
  // the limit.
  auto out = base::gzip_inflate(gz, 0);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->size(), 0u);
}

TEST(Gzip, LimitIsInclusive) {
  // 300000 bytes spans several growth steps.
  const std::string gz = make("limit.gz", "head -c 300000 /dev/zero | tr '\\0' 'x' | gzip");
  // Output exactly at the limit passes; the call below, one byte short, must fail with TooLarge
  // and name the limit in its message.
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
  // Sixty-four copies of one member are concatenated byte for byte, giving a multi-member file.
  const std::string gz = make("bomb.gz", "for i in $(seq 64); do cat '" + m + "'; done");
  // Confirms the whole bomb is small on disk, so it is the inflated size that must trip the limit.
  ASSERT_LT(gz.size(), std::size_t{16} << 20);
  // Both the multi-member bomb and the single 64 MiB member must be refused under a 1 MiB limit.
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
  // A single byte is too short to hold the two-byte gzip signature.
  EXPECT_FALSE(base::is_gzip("\x1f"));
  EXPECT_FALSE(base::is_gzip(""));
}

}  // namespace

namespace {

// Room handed out in pieces of at most `step` bytes, up to `cap`.
class StepOutput final : public base::InflateOutput {
 public:
  StepOutput(std::size_t step, std::size_t cap) : step_(step), cap_(cap) {}
  // Returns an empty span once cap is reached. Otherwise it grows the buffer by at most step, up
  // to cap, and returns the room past the produced bytes: with step 1, each call adds one byte.
  std::span<std::uint8_t> more(std::size_t produced) override {
    if (bytes.size() >= cap_) return {};
    bytes.resize(std::min(cap_, bytes.size() + step_));
    return std::span<std::uint8_t>(bytes).subspan(produced);
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t step_, cap_;
};

TEST(InflateStream, ZlibStreamsThroughTheSharedLoop) {
  // zlib.compress(b"abc") followed by bytes a zlib stream never looks at.
  const std::vector<std::uint8_t> abc = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27, 0xff};
  struct Case {
    std::size_t take, step, cap;
    std::uint64_t limit;
    std::optional<base::InflateFailure::Kind> failure;
  };
  // In order: a trailing byte after the stream is ignored; the stream without it still inflates;
  // output room capped at 2 bytes fails TooLarge; a limit of 2 fails TooLarge; six bytes alone
  // fail Truncated.
  const Case cases[] = {
      {abc.size(), 1, 100, 100, std::nullopt},
      {abc.size() - 1, 64, 100, 100, std::nullopt},
      {abc.size(), 64, 2, 100, base::InflateFailure::Kind::TooLarge},
      {abc.size(), 64, 100, 2, base::InflateFailure::Kind::TooLarge},
      {6, 64, 100, 100, base::InflateFailure::Kind::Truncated},
  };
  for (const Case& c : cases) {
    StepOutput out(c.step, c.cap);
    auto made = base::inflate_stream(std::span(abc).first(c.take), base::DeflateWrapper::Zlib, c.limit, out);
    if (c.failure) {
      ASSERT_FALSE(made) << c.take << " " << c.cap;
      EXPECT_EQ(made.error().kind, *c.failure);
    } else {
      ASSERT_TRUE(made) << made.error().detail;
      // The returned value counts the bytes produced, so only that prefix of the buffer is
      // compared.
      EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(*made)), "abc");
    }
  }
  StepOutput out(64, 100);
  // Without its first byte the input no longer starts with a zlib header, so it must fail as
  // Corrupt.
  auto corrupt = base::inflate_stream(std::span(abc).subspan(1), base::DeflateWrapper::Zlib, 100, out);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind, base::InflateFailure::Kind::Corrupt);
}

}  // namespace
