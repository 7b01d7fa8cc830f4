// Python's json module and float() as oracles: the layouts of the writers
// and correctly rounded reading of number literals.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "marlinth/json/json.hpp"
#include "support/run_command.hpp"

namespace marlinth {
namespace {

// Writes the input and the script to separate mkstemp files, runs MARLINTH_PYTHON with the script
// path and then the input path, returns the command's output, and deletes both files afterwards.
std::string run_python(const std::string& script, const std::string& input) {
  char in_path[] = "/tmp/marlinth_json_oracle_XXXXXX";
  const int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  {
    // The file is rewritten through its path. The mkstemp descriptor is used only to reserve the
    // name and is then closed.
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  close(fd);
  char py_path[] = "/tmp/marlinth_json_oracle_py_XXXXXX";
  const int pfd = mkstemp(py_path);
  {
    std::ofstream f(py_path, std::ios::binary);
    f << script;
  }
  close(pfd);
  // Neither temp template contains spaces, so the two paths can be joined into the command
  // unquoted.
  const std::string cmd = std::string(MARLINTH_PYTHON) + " " + py_path + " " + in_path;
  std::string out = test_support::run_command(cmd);
  std::remove(in_path);
  std::remove(py_path);
  return out;
}

// Random documents whose floats lie where Python's repr and the float format
// agree (plain notation), so that Python can write the expected bytes.
JsonValue random_value(std::mt19937_64& rng, int depth) {
  // Beyond depth 3, only picks 0–5 (scalars and strings) remain, so arrays and objects stop
  // nesting there.
  const int pick = static_cast<int>(rng() % (depth > 3 ? 6 : 8));
  switch (pick) {
    case 0: return JsonValue();
    case 1: return JsonValue::boolean(rng() & 1);
    // Shifting by a random 0–63 bits spreads unsigned values across every magnitude, from 0 up to
    // the full 64-bit range.
    case 2: return JsonValue::u64(rng() >> (rng() % 64));
    // A shift of 1–63 caps the value at 2^63 − 1. Negating it and subtracting 1 gives a range of
    // -2^63 to -1, so the value is always negative and always fits in i64.
    case 3: return JsonValue::i64(-static_cast<std::int64_t>(rng() >> (1 + rng() % 63)) - 1);
    case 4: {
      std::uniform_real_distribution<double> mant(1, 10);
      // With the exponent in -4..14 and the mantissa in [1, 10), magnitudes run from 1e-4 up to
      // just below 1e16.
      const int e = static_cast<int>(rng() % 19) - 4;  // 1e-4 .. 1e15
      return JsonValue::f64((rng() & 1 ? -1 : 1) * mant(rng) * std::pow(10.0, e));
    }
    case 5: {
      static const char* pieces[] = {"a", "Z", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f", "\x7f",
                                     "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "k9", "K10"};
      std::string s;
      // Each string joins 0–5 pieces drawn from the 16 entries, mixing escapes, control bytes and
      // multi-byte UTF-8 sequences.
      for (int n = static_cast<int>(rng() % 6); n > 0; --n) s += pieces[rng() % 16];
      return JsonValue(std::move(s));
    }
    case 6: {
      JsonArray a;
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return JsonValue(std::move(a));
    }
    default: {
      JsonObject o;
      // A throwaway depth-5 value, which is always a scalar or a string, only decides the key's
      // form. Keys repeat often, and insert_or_assign keeps the last value for each.
      for (int n = static_cast<int>(rng() % 4); n > 0; --n)
        o.insert_or_assign(random_value(rng, 5).is_string() ? std::string("k") + std::to_string(rng() % 20)
                                                            : std::string("\xC3\xA9") + std::to_string(rng() % 3),
                           random_value(rng, depth + 1));
      return JsonValue(std::move(o));
    }
  }
}

TEST(JsonOracle, WritersMatchPythonLayouts) {
  std::mt19937_64 rng(7);
  std::string input, expected;
  for (int i = 0; i < 300; ++i) {
    const JsonValue v = random_value(rng, 0);
    // Python reloads the compact line and re-dumps it twice with sorted keys and non-ASCII kept.
    // The expected text therefore holds only if both writers emit keys in sorted order. A 0x1E
    // line separates documents.
    input += to_json_compact(v) + "\n";
    expected += to_json_compact(v) + "\n" + to_json_indented(v) + "\n\x1e\n";
  }
  const std::string script =
      "import json, sys\n"
      "out = []\n"
      "for line in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
      "    v = json.loads(line)\n"
      "    out.append(json.dumps(v, separators=(',', ':'), sort_keys=True, ensure_ascii=False))\n"
      "    out.append(json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False))\n"
      "    out.append('\\x1e')\n"
      "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode('utf-8'))\n";
  // The whole output is compared as one string, so any difference in layout, escaping or number
  // form fails the test.
  EXPECT_EQ(run_python(script, input), expected);
}

TEST(JsonOracle, NumberLiteralsReadCorrectlyRounded) {
  // Python writes literals of many shapes and the bits float() gives them.
  const std::string script =
      "import random, struct, sys\n"
      "r = random.Random(11)\n"
      "for _ in range(4000):\n"
      "    k = r.randrange(5)\n"
      "    if k == 0: s = repr(struct.unpack('<d', struct.pack('<Q', r.getrandbits(63)))[0])\n"
      "    elif k == 1: s = ''.join(r.choice('0123456789') for _ in range(r.randrange(17, 40)))\n"
      "    elif k == 2: s = '%d.%se%d' % (r.randrange(1, 10), ''.join(r.choice('0123456789') for _ in range(r.randrange(1, 30))), r.randrange(-330, 309))\n"
      "    elif k == 3: s = '0.' + '0' * r.randrange(0, 20) + str(r.randrange(1, 10**18))\n"
      "    else: s = '%.17g' % r.uniform(-1e6, 1e6)\n"
      "    if 'inf' in s or 'nan' in s: continue\n"
      "    s = s.lstrip('-').lstrip('0') or '0'\n"
      "    if s[0] in '.eE': s = '0' + s\n"
      "    if r.randrange(2): s = '-' + s\n"
      "    x = float(s)\n"
      "    print(s, 'inf' if abs(x) == float('inf') else struct.unpack('<Q', struct.pack('<d', x))[0])\n";
  // The script reads no input file, so an empty input is enough.
  std::istringstream lines(run_python(script, ""));
  std::string literal, bits_text;
  int checked = 0;
  // Each output line is a literal and its IEEE bits, or "inf" on overflow. None of the generated
  // literals contain spaces, so plain stream extraction splits them correctly.
  while (lines >> literal >> bits_text) {
    auto v = parse_json_text(literal);
    // A literal that float() rounds to infinity must be rejected with exactly this message rather
    // than read as infinity.
    if (bits_text == "inf") {
      ASSERT_FALSE(v.has_value()) << literal;
      EXPECT_EQ(v.error().message, "number out of range") << literal;
      continue;
    }
    const std::uint64_t bits = std::stoull(bits_text);
    ASSERT_TRUE(v.has_value()) << literal << ": " << v.error().display();
    auto x = v->number_as_f64();
    ASSERT_TRUE(x.has_value());
    // Integer kinds convert to the nearest double like float() does.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*x), bits) << literal;
    ++checked;
  }
  // Random 63-bit patterns with all exponent bits set give inf or nan and are skipped, so somewhat
  // fewer than 4000 literals get checked.
  EXPECT_GT(checked, 3000);
}

}  // namespace
}  // namespace marlinth
