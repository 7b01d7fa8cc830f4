// The request's "model": variant names only, with the registry's refusals.
#include <gtest/gtest.h>

#include <string>

#include "marlinth/extract/model_name.hpp"
#include "support/test_json.hpp"

namespace marlinth {
namespace {

using test_support::parse_json;

// Tail of every unknown-variant message. The messages are compared exactly, so this list must keep
// the registry's order and spelling, with each name in backticks.
const std::string kAllNames =
    "one of `Hrrr`, `HrrrAk`, `Gfs`, `Gdas`, `Gefs`, `Aigfs`, `Aigefs`, `Hgefs`, `EcmwfOpenData`, `Aifs`, `Rap`, "
    "`Nam`, `Hiresw`, `Href`, `Sref`, `Rtma`, `Urma`, `Nbm`, `Rrfs`, `RrfsA`, `RrfsPublic`, `Refs`, `RrfsFireWx`, "
    "`WrfGdex`";

// A bare string and a one-key object whose value is null both name a unit variant, and both must
// give the same model.
TEST(ModelRegistry, ReadsVariantNamesOnly) {
  struct Case {
    const char* json;
    ForecastModel model;
  };
  const Case cases[] = {
      {R"("Hrrr")", ForecastModel::Hrrr},
      {R"({"Hrrr": null})", ForecastModel::Hrrr},
      {R"("WrfGdex")", ForecastModel::WrfGdex},
      {R"("RrfsFireWx")", ForecastModel::RrfsFireWx},
      {R"({"Nbm": null})", ForecastModel::Nbm},
  };
  for (const auto& c : cases) {
    const auto m = parse_model_registry_name(parse_json(c.json));
    ASSERT_TRUE(m) << c.json;
    EXPECT_EQ(*m, c.model) << c.json;
  }
}

TEST(ModelRegistry, Refusals) {
  struct Case {
    const char* json;
    std::string message;
  };
  // Names must match case and spelling exactly, so lowercase or hyphenated forms are unknown. A
  // non-null payload is not a unit variant. Numbers, null and objects with two keys are the wrong
  // type for the enum.
  const Case cases[] = {
      {R"("hrrr")", "unknown variant `hrrr`, expected " + kAllNames},
      {R"("hrrr-ak")", "unknown variant `hrrr-ak`, expected " + kAllNames},
      {R"({"Gfz": null})", "unknown variant `Gfz`, expected " + kAllNames},
      {R"({"Gfs": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"(5)", "invalid type: integer `5`, expected enum ForecastModel"},
      {R"(null)", "invalid type: null, expected enum ForecastModel"},
      {R"({"Gfs": null, "Rap": null})", "invalid type: map, expected enum ForecastModel"},
  };
  for (const auto& c : cases) {
    const auto m = parse_model_registry_name(parse_json(c.json));
    // ASSERT_FALSE comes first because error() is only read from a failed result.
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().display(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace marlinth
