// Atomic publication, the directory lock, publishable and headline rows,
// series keys, aggregates and series lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/test_json.hpp"
#include "support/test_files.hpp"
#include "marlinth/main/digest.hpp"
#include "marlinth/nightly/nightly.hpp"

namespace marlinth {
namespace {

namespace fs = std::filesystem;

using test_support::parse_json;

using test_support::read_file;

// Gives every test in this suite its own scratch directory under the "nightly-pieces" tag; each
// test that writes files builds one locally.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("nightly-pieces") {}
};

TEST(TemporarySibling, ReplacesTheLastExtension) {
  // When the last path component has no dot after its first character, ".tmp" is appended instead
  // of replacing anything. So ".hidden" and "d/.." keep their names, and a dot in a parent
  // directory such as "x.y/" is ignored.
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"out/nightly.json", "out/nightly.tmp"}, {"r1.json", "r1.tmp"},
      {"d/a.b.json", "d/a.b.tmp"},             {"d/.hidden", "d/.hidden.tmp"},
      {"d/plain", "d/plain.tmp"},              {"x.y/plain", "x.y/plain.tmp"},
      {"d/..", "d/...tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_sibling_path(c.target), c.expected) << c.target;
}

// The returned value is the SHA-256 hex of the exact bytes written. An unchanged file must keep
// its inode and modification time, so an identical publish is skipped rather than redone.
TEST(PublishJsonAtomically, WritesOnlyWhenTheBytesChange) {
  TempDir dir;
  const std::string target = (dir.path() / "doc.json").string();
  const JsonValue value = parse_json(R"({"b":[1,{"x":"a/\u00e9\n"}],"a":{},"c":[]})");
  // Canonical output uses two-space indentation and sorted keys (b,a,c becomes a,b,c). U+00E9 is
  // written as raw UTF-8 bytes, the newline is kept escaped, there is no trailing newline, and the
  // empty object and array stay on one line.
  const std::string text = "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"x\": \"a/\xc3\xa9\\n\"\n    }\n  ],\n  \"c\": []\n}";

  auto first = publish_json_atomically(target, value);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, sha256_hex(text));
  EXPECT_EQ(read_file(target), text);
  EXPECT_FALSE(fs::exists(dir.path() / "doc.tmp"));

  // A rename onto the target would give it a new inode, so equal inode and nanosecond mtime across
  // the second call show that nothing was written.
  struct stat before{};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  auto second = publish_json_atomically(target, value);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  struct stat after{};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  // Same JSON but other bytes (a trailing newline, other spacing) is rewritten.
  for (const std::string& variant : {text + "\n", std::string(R"({"a":{},"b":[1,{"x":"a/é\n"}],"c":[]})")}) {
    // The comparison is byte-for-byte against the canonical text, not a semantic JSON comparison.
    // Both variants parse to the same value, yet each is replaced with the canonical form.
    std::ofstream(target, std::ios::binary) << variant;
    ASSERT_TRUE(publish_json_atomically(target, value));
    EXPECT_EQ(read_file(target), text);
  }

  const std::string empty = (dir.path() / "empty.json").string();
  // An empty object publishes as the two bytes "{}" with no line breaks.
  ASSERT_TRUE(publish_json_atomically(empty, JsonValue::object()));
  EXPECT_EQ(read_file(empty), "{}");
}

TEST(PublishJsonAtomically, StaleTemporaryIsOverwrittenAndFailedRenameKeepsTheTarget) {
  TempDir dir;
  // A leftover temporary from an interrupted run holds truncated text. Publishing must replace it
  // rather than append to it or fail on it.
  std::ofstream(dir.path() / "nightly.tmp") << "half a docu";
  const std::string target = (dir.path() / "nightly.json").string();
  ASSERT_TRUE(publish_json_atomically(target, parse_json(R"({"k":1})")));
  EXPECT_EQ(read_file(target), "{\n  \"k\": 1\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "nightly.tmp"));

  // A non-empty directory cannot be renamed over: the error comes back and
  // the temporary file holds the whole new text.
  fs::create_directories(dir.path() / "blocked.json" / "inside");
  // The target is a directory with a child, so the final rename step fails.
  auto r = publish_json_atomically((dir.path() / "blocked.json").string(), parse_json(R"({"k":2})"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().display().empty());
  EXPECT_EQ(read_file(dir.path() / "blocked.tmp"), "{\n  \"k\": 2\n}");
  // The failed publish leaves the existing directory and its contents in place.
  EXPECT_TRUE(fs::is_directory(dir.path() / "blocked.json" / "inside"));
}

TEST(NightlyLock, ExclusiveWithinOneProcessAndReleasedOnClose) {
  TempDir dir;
  const std::string path = (dir.path() / ".nightly.lock").string();
  // The lock file already exists with content, which lets the test check below that acquiring it
  // does not truncate it.
  std::ofstream(path) << "kept";
  {
    auto held = NightlyLock::acquire(path);
    ASSERT_TRUE(held);
    // The second acquire is made from the same process while the first handle is still alive, and
    // it must be refused. A lock that only excluded other processes would fail this check.
    auto second = NightlyLock::acquire(path);
    ASSERT_FALSE(second);
    // The message is a fixed prefix followed by the system's wording for the error.
    EXPECT_EQ(second.error().display(),
              "another nightly writer holds the output directory: lock acquisition failed because the "
              "operation would block");
  }
  // Leaving the scope destroys the first handle, which releases the lock so it can be taken again.
  EXPECT_TRUE(NightlyLock::acquire(path));
  EXPECT_EQ(read_file(path), "kept");  // never truncated
  // The contention error can be built from any errno. With EIO the system wording reads "due to
  // I/O error" rather than "because ...".
  EXPECT_EQ(nightly_lock_contention_error(EIO).display(),
            "another nightly writer holds the output directory: lock acquisition failed due to I/O error");
}

// Only this fixed family of variable and metric pairs is publishable. Matching is exact and
// case-sensitive, and non-object rows are rejected.
TEST(PublishableRows, FixedFamilyOnly) {
  struct Case {
    const char* row;
    bool publishable;
  } cases[] = {
      {R"({"variable":"t2","metric":"rmse"})", true},
      {R"({"variable":"td2","metric":"bias"})", true},
      {R"({"variable":"t2","metric":"mae"})", false},
      {R"({"variable":"t2_raw","metric":"rmse"})", false},
      {R"({"variable":"wind10","metric":"rmse","nativeVariable":"wind_speed_10m"})", true},
      {R"({"variable":"wind10","metric":"rmse","nativeVariable":"u_wind_10m"})", false},
      {R"({"variable":"wind10","metric":"bias"})", false},
      {R"({"variable":"precipitation","metric":"ets","windowMinutes":60,"threshold":25.0})", true},
      {R"({"variable":"precipitation","metric":"ets","windowMinutes":360})", true},
      {R"({"variable":"precipitation","metric":"ets","windowMinutes":180})", false},
      {R"({"variable":"precipitation","metric":"ets","windowMinutes":60.0})", false},
      {R"({"variable":"precipitation","metric":"frequency_bias","windowMinutes":60})", false},
      {R"({"variable":"reflectivity","metric":"fss","threshold":40.0,"scaleKm":3})", true},
      {R"({"variable":"reflectivity","metric":"ets"})", false},
      {R"(["t2","rmse"])", false},
      {R"({"variable":"T2","metric":"rmse"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_publishable_metric_row(parse_json(c.row)), c.publishable) << c.row;
}

// Headline entries use snake_case keys (window_minutes, scale_km), while rows use camelCase
// (windowMinutes, scaleKm). Matching maps one onto the other.
TEST(Headline, DefaultListAndMatching) {
  const JsonValue defaults = default_headline_metrics();
  EXPECT_EQ(to_json_compact(defaults),
            R"([{"metric":"rmse","variable":"t2"},{"metric":"bias","variable":"t2"},)"
            R"({"metric":"rmse","variable":"td2"},{"metric":"bias","variable":"td2"},)"
            R"({"metric":"rmse","variable":"wind10"},{"metric":"bias","variable":"wind10"},)"
            R"({"metric":"ets","threshold":1.0,"variable":"precipitation","window_minutes":60},)"
            R"({"metric":"ets","threshold":5.0,"variable":"precipitation","window_minutes":360},)"
            R"({"metric":"fss","scale_km":25.0,"threshold":30.0,"variable":"reflectivity"}])");
  struct Case {
    const char* headline;  // null: the default list
    const char* row;
    bool matches;
  } cases[] = {
      {nullptr, R"({"variable":"t2","metric":"rmse","threshold":null})", true},
      {nullptr, R"({"variable":"precipitation","metric":"ets","windowMinutes":60,"threshold":1})", true},
      {nullptr, R"({"variable":"precipitation","metric":"ets","windowMinutes":60,"threshold":5.0})", false},
      {nullptr, R"({"variable":"precipitation","metric":"ets","windowMinutes":360,"threshold":5.0})", true},
      {nullptr, R"({"variable":"reflectivity","metric":"fss","threshold":30.0,"scaleKm":25})", true},
      {nullptr, R"({"variable":"reflectivity","metric":"fss","threshold":30.0,"scaleKm":10.0})", false},
      {"[]", R"({"variable":"t2","metric":"rmse"})", false},
      {R"({"variable":"t2","metric":"rmse"})", R"({"variable":"t2","metric":"rmse"})", false},
      {R"([{"variable":"p","metric":"ets","window_minutes":60.0}])",
       R"({"variable":"p","metric":"ets","windowMinutes":60})", false},
      {R"([{"variable":"p","metric":"ets","window_minutes":null,"threshold":1}])",
       R"({"variable":"p","metric":"ets","windowMinutes":60,"threshold":1.0})", true},
      {R"([{"variable":"p","metric":"ets","threshold":1}])",
       R"({"variable":"p","metric":"ets","threshold":"1"})", false},
      {R"([{"variable":"p"}])", R"({"variable":"p"})", true},  // absent metric equals absent metric
      {R"([7, {"variable":"x","metric":"y"}])", R"({"variable":"x","metric":"y"})", true},
  };
  for (const auto& c : cases) {
    const JsonValue headline = c.headline ? parse_json(c.headline) : defaults;
    EXPECT_EQ(matches_headline(headline, parse_json(c.row)), c.matches) << c.row;
  }
}

// Accepted identifiers here are 1 to 128 bytes of ASCII letters, digits, hyphen and underscore.
// Dots, slashes, backslashes, colons, spaces and non-ASCII bytes are all rejected, as are the
// empty string and 129 bytes.
TEST(SafeRunIdentifier, BytesOfAFileNameOnly) {
  struct Case {
    std::string text;
    bool safe;
  } cases[] = {
      {"r20260310", true}, {"A-b_9", true},          {std::string(128, 'a'), true},
      {"", false},         {std::string(129, 'a'), false}, {"r1.json", false},
      {"a/b", false},      {"a b", false},           {"caf\xc3\xa9", false},
      {"..", false},       {"a\\b", false},          {"a:b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_run_identifier(c.text), c.safe) << c.text;
}

// The key is a compact JSON array of nine slots. Variable, windowMinutes, metric and units are
// copied as they are, whatever their type. The remaining five numeric fields become doubles, and
// any non-number becomes null.
TEST(SeriesKey, NumbersAsDoublesDescriptionCopied) {
  struct Case {
    const char* row;
    const char* key;
  } cases[] = {
      {R"({"variable":"t2","windowMinutes":0,"metric":"rmse","units":"K"})",
       R"(["t2",0,"rmse","K",null,null,null,null,null])"},
      {R"({"variable":"p","windowMinutes":60,"metric":"ets","threshold":1,"scaleKm":25,"windowHeightKm":-2})",
       R"(["p",60,"ets",null,1.0,25.0,-2.0,null,null])"},
      {R"({"variable":"p","windowMinutes":60.0,"metric":"ets","threshold":"1","windowWidthMaxKm":0.5})",
       R"(["p",60.0,"ets",null,null,null,null,null,0.5])"},
      {R"({"variable":{"a":1},"metric":["x"],"windowHeightKm":null,"windowWidthMinKm":true})",
       R"([{"a":1},null,["x"],null,null,null,null,null,null])"},
      {"[1,2]", "[null,null,null,null,null,null,null,null,null]"},
  };
  for (const auto& c : cases) {
    auto key = metric_series_key(parse_json(c.row));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, c.key) << c.row;
  }
}

// Builds Stats with only the count and the three error sums set; every other field keeps its
// default.
Stats continuous(std::uint64_t n, double error, double absolute, double squared) {
  Stats s;
  s.count = n;
  s.sumError = error;
  s.sumAbsoluteError = absolute;
  s.sumSquaredError = squared;
  return s;
}

TEST(MetricAggregate, PoolsSumsAndKeepsTheFirstDescription) {
  MetricAggregate a;
  const JsonValue first = parse_json(R"({"variable":"t2","metric":"rmse","units":"K","threshold":1,"windowMinutes":0})");
  const JsonValue later = parse_json(R"({"variable":"t2","metric":"rmse","units":"C","threshold":1.0})");
  // The forecast sums pool to count 4, sumError 2, |e| 4 and e² 8, so forecast RMSE is sqrt(8/4) =
  // 1.41421. The comparator sums pool to count 4 and e² 4, giving sqrt(4/4) = 1.0.
  add_to_metric_aggregate(a, first, continuous(2, 2.0, 2.0, 8.0), continuous(2, -1.0, 1.0, 2.0), "r1", 3600);
  add_to_metric_aggregate(a, later, continuous(2, 0.0, 2.0, 0.0), continuous(2, -1.0, 1.0, 2.0), "r1", 3600);
  EXPECT_EQ(a.forecast.count, 4u);
  // The description comes from the first row added: units stay K, not C, and threshold stays the
  // integer 1.
  EXPECT_EQ(a.spec, first);
  // Both additions share run "r1" and lead 3600, so run_count and lead_count are each 1 while n is
  // 4.
  EXPECT_EQ(to_json_compact(metric_aggregate_to_json(a)),
            R"({"comparator":1.0,"comparator_stats":{"count":4,"sumAbsoluteError":2.0,"sumError":-2.0,)"
            R"("sumSquaredError":4.0},"forecast":1.4142135623730951,"forecast_stats":{"count":4,)"
            R"("sumAbsoluteError":4.0,"sumError":2.0,"sumSquaredError":8.0},"lead_count":1,"metric":"rmse",)"
            R"("n":4,"neighborhood_height_km":null,"neighborhood_width_max_km":null,)"
            R"("neighborhood_width_min_km":null,"run_count":1,"scale_km":null,"threshold":1,"units":"K",)"
            R"("variable":"t2","window_minutes":0})");

  MetricAggregate unnamed;  // no text metric, undefined values: null, not a guess
  // A metric that is not a string leaves both scores null, even though the stats hold data.
  add_to_metric_aggregate(unnamed, parse_json(R"({"metric":5})"), continuous(1, 1, 1, 1), continuous(1, 1, 1, 1), "r", 0);
  const JsonValue o = metric_aggregate_to_json(unnamed);
  EXPECT_TRUE(o.find("forecast")->is_null());
  EXPECT_TRUE(o.find("comparator")->is_null());
}

TEST(AggregateLists, OrderedByGroupThenKey) {
  DomainAggregates per_run;
  const JsonValue row = parse_json(R"({"variable":"t2","metric":"bias"})");
  const Stats s = continuous(1, 0.5, 0.5, 0.25);
  add_to_metric_aggregate(per_run[{"d02", "a"}], row, s, s, "r1", 0);
  add_to_metric_aggregate(per_run[{"d01", "b"}], row, s, s, "r1", 0);
  add_to_metric_aggregate(per_run[{"d01", "a"}], row, s, s, "r1", 0);
  // Entries are sorted by group (d01 a, d01 b, d02 a) whatever the insertion order. Each entry is
  // the 16 aggregate keys plus "domain", giving 17.
  const JsonArray list = domain_metric_aggregates_to_json(per_run);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("domain")->as_string(), "d01");
  EXPECT_EQ(list[2].find("domain")->as_string(), "d02");
  EXPECT_EQ(list[0].as_object().size(), 17u);

  TemplateAggregates templates;
  add_to_metric_aggregate(templates[{"wrf", "d01", "a"}], row, s, s, "r1", 0);
  const JsonArray tl = template_metric_aggregates_to_json(templates);
  ASSERT_EQ(tl.size(), 1u);
  EXPECT_EQ(tl[0].find("template")->as_string(), "wrf");
  // Template entries carry both "template" and "domain", giving 18 keys.
  EXPECT_EQ(tl[0].as_object().size(), 18u);
  EXPECT_TRUE(domain_metric_aggregates_to_json({}).empty());
}

TEST(Series, ParallelArraysInAxisOrder) {
  const JsonValue row = parse_json(R"({"variable":"t2","metric":"rmse","threshold":1})");
  LeadSeriesMap leads;
  // Only one group value is supplied, so only the first label, "domain", appears in the output and
  // "extra" is dropped.
  auto& axis = leads[SeriesGroup{{"d01"}, "k"}];
  // The lead at 86400 is added first, but the arrays come out in ascending lead order. At 3600,
  // two runs of count 2 pool to n 4 and run_count 2, with forecast sqrt(16/4) = 2.0. At 86400,
  // forecast is sqrt(9/1) = 3.0.
  add_to_metric_aggregate(axis[86400], row, continuous(1, 3, 3, 9), continuous(1, 1, 1, 1), "r2", 86400);
  add_to_metric_aggregate(axis[3600], row, continuous(2, 2, 2, 8), continuous(2, 0, 0, 0), "r1", 3600);
  add_to_metric_aggregate(axis[3600], row, continuous(2, 2, 2, 8), continuous(2, 0, 0, 0), "r2", 3600);
  leads[SeriesGroup{{"d00"}, "k"}];  // an empty axis map yields nothing
  const JsonArray list = lead_series(leads, {"domain", "extra"});
  ASSERT_EQ(list.size(), 1u);
  // Series entries hold parallel arrays of scores, n and run_count, plus the shared description.
  // They carry no stats objects and no lead_count.
  EXPECT_EQ(to_json_compact(list[0]),
            R"({"comparator":[0.0,1.0],"domain":"d01","forecast":[2.0,3.0],)"
            R"("lead_seconds":[3600,86400],"metric":"rmse","n":[4,1],"neighborhood_height_km":null,)"
            R"("neighborhood_width_max_km":null,"neighborhood_width_min_km":null,"run_count":[2,1],)"
            R"("scale_km":null,"threshold":1,"units":null,"variable":"t2","window_minutes":null})");

  DaySeriesMap days;
  // Day keys are strings and are sorted as text, so the later-added earlier day comes first. Its
  // forecast is sqrt(4/1) = 2.0, against 1.0 for the other day.
  add_to_metric_aggregate(days[SeriesGroup{{"wrf", "d01"}, "k"}]["2026-03-02"], row, continuous(1, 1, 1, 1),
                          continuous(1, 1, 1, 1), "r", 0);
  add_to_metric_aggregate(days[SeriesGroup{{"wrf", "d01"}, "k"}]["2026-03-01"], row, continuous(1, 1, 1, 4),
                          continuous(1, 1, 1, 1), "r", 0);
  const JsonArray day_list = template_day_series(days);
  ASSERT_EQ(day_list.size(), 1u);
  EXPECT_EQ(to_json_compact(*day_list[0].find("days")), R"(["2026-03-01","2026-03-02"])");
  EXPECT_EQ(to_json_compact(*day_list[0].find("forecast")), "[2.0,1.0]");
  EXPECT_EQ(day_list[0].find("template")->as_string(), "wrf");
  // A day entry has "days" in place of "lead_seconds" plus a "template" key, one more key than the
  // lead entry's 15.
  EXPECT_EQ(day_list[0].as_object().size(), 16u);
  EXPECT_EQ(list[0].as_object().size(), 15u);
}

}  // namespace
}  // namespace marlinth
