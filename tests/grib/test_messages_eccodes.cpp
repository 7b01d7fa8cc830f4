// Whole files written by ecCodes: every Section 0, 1, 4 and 5 field the
// parser keeps equals ecCodes' own key on the same message.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "grib/grib2/parser/messages.hpp"
#include "test_parse_support.hpp"

using namespace grib;

namespace {

// Maps an optional numeric field to a double, giving NaN when it is absent. NaN compares unequal
// to every number, so a key that the file lists for a field lacking that value fails the EXPECT_EQ
// in the caller.
double optional_value(const auto& v) { return v ? static_cast<double>(*v) : NAN; }

// Resolves a key name from the key file to the matching parsed value as a double. The prefixes
// "product." and "representation." tell apart the two template numbers.
double field_value(const Grib2Field& f, const std::string& name) {
  using Get = std::function<double(const Grib2Field&)>;
  // p and r are captureless lambdas that return references into the field's product and
  // representation parts. The getters below capture them by value ([=]) to keep each entry short.
  const auto& p = [](const Grib2Field& x) -> const ProductDefinition& { return x.product; };
  const auto& r = [](const Grib2Field& x) -> const DataRepresentation& { return x.representation; };
  // Static, so the table is built on the first call and reused for every message and key.
  static const std::map<std::string, Get> getters = {
      {"discipline", [](const Grib2Field& x) { return x.discipline; }},
      {"centre", [](const Grib2Field& x) { return x.identification.centre; }},
      {"subcentre", [](const Grib2Field& x) { return x.identification.subcentre; }},
      {"master_table_version", [](const Grib2Field& x) { return x.identification.master_table_version; }},
      {"local_table_version", [](const Grib2Field& x) { return x.identification.local_table_version; }},
      {"reference_time_significance",
       [](const Grib2Field& x) { return x.identification.reference_time_significance; }},
      {"production_status", [](const Grib2Field& x) { return x.identification.production_status; }},
      {"data_type", [](const Grib2Field& x) { return x.identification.data_type; }},
      {"reference_time", [](const Grib2Field& x) { return static_cast<double>(x.reference_time); }},
      {"product.template_number", [=](const Grib2Field& x) { return p(x).template_number; }},
      {"parameter_category", [=](const Grib2Field& x) { return p(x).parameter_category; }},
      {"parameter_number", [=](const Grib2Field& x) { return p(x).parameter_number; }},
      {"generating_process_type", [=](const Grib2Field& x) { return p(x).generating_process_type; }},
      {"background_process", [=](const Grib2Field& x) { return p(x).background_process; }},
      {"generating_process", [=](const Grib2Field& x) { return p(x).generating_process; }},
      {"time_unit", [=](const Grib2Field& x) { return p(x).time_unit; }},
      {"forecast_time", [=](const Grib2Field& x) { return p(x).forecast_time; }},
      {"first_surface_type", [=](const Grib2Field& x) { return p(x).first_surface_type; }},
      {"first_surface_value", [=](const Grib2Field& x) { return p(x).first_surface_value; }},
      {"second_surface_type", [=](const Grib2Field& x) { return p(x).second_surface_type; }},
      {"ensemble_type", [=](const Grib2Field& x) { return optional_value(p(x).ensemble_type); }},
      {"perturbation_number", [=](const Grib2Field& x) { return optional_value(p(x).perturbation_number); }},
      {"ensemble_size", [=](const Grib2Field& x) { return optional_value(p(x).ensemble_size); }},
      {"probability_number", [=](const Grib2Field& x) { return optional_value(p(x).probability_number); }},
      {"probability_count", [=](const Grib2Field& x) { return optional_value(p(x).probability_count); }},
      {"probability_type", [=](const Grib2Field& x) { return optional_value(p(x).probability_type); }},
      {"statistical_process", [=](const Grib2Field& x) { return optional_value(p(x).statistical_process); }},
      {"time_range_unit", [=](const Grib2Field& x) { return optional_value(p(x).time_range_unit); }},
      {"time_range_length", [=](const Grib2Field& x) { return optional_value(p(x).time_range_length); }},
      {"interval_end", [=](const Grib2Field& x) { return optional_value(p(x).interval_end); }},
      {"value_count", [=](const Grib2Field& x) { return r(x).value_count; }},
      {"representation.template_number", [=](const Grib2Field& x) { return r(x).template_number; }},
      {"reference_value", [=](const Grib2Field& x) { return r(x).reference_value; }},
      {"binary_scale", [=](const Grib2Field& x) { return r(x).binary_scale; }},
      {"decimal_scale", [=](const Grib2Field& x) { return r(x).decimal_scale; }},
      {"bits_per_value", [=](const Grib2Field& x) { return r(x).bits_per_value; }},
      {"original_type", [=](const Grib2Field& x) { return r(x).original_type; }},
      {"group_splitting", [=](const Grib2Field& x) { return r(x).group_splitting; }},
      {"missing_management", [=](const Grib2Field& x) { return r(x).missing_management; }},
      {"group_count", [=](const Grib2Field& x) { return r(x).group_count; }},
      {"group_width_reference", [=](const Grib2Field& x) { return r(x).group_width_reference; }},
      {"group_width_bits", [=](const Grib2Field& x) { return r(x).group_width_bits; }},
      {"group_length_reference", [=](const Grib2Field& x) { return r(x).group_length_reference; }},
      {"group_length_increment", [=](const Grib2Field& x) { return r(x).group_length_increment; }},
      {"last_group_length", [=](const Grib2Field& x) { return r(x).last_group_length; }},
      {"group_length_bits", [=](const Grib2Field& x) { return r(x).group_length_bits; }},
      {"spatial_order", [=](const Grib2Field& x) { return r(x).spatial_order; }},
      {"extra_descriptor_octets", [=](const Grib2Field& x) { return r(x).extra_descriptor_octets; }},
      {"ccsds_flags", [=](const Grib2Field& x) { return r(x).ccsds_flags; }},
      {"ccsds_block_size", [=](const Grib2Field& x) { return r(x).ccsds_block_size; }},
      {"ccsds_reference_interval", [=](const Grib2Field& x) { return r(x).ccsds_reference_interval; }},
      {"bitmap_present", [](const Grib2Field& x) { return x.bitmap ? 1.0 : 0.0; }},
      {"missing_count",
       [](const Grib2Field& x) {
         // Missing cells are the bitmap's size minus its present count. A field with no bitmap
         // counts 0 missing.
         return x.bitmap ? static_cast<double>(x.bitmap->size() - x.bitmap->present_count()) : 0.0;
       }},
  };
  // An unknown name records a non-fatal failure and returns NaN, so the caller's comparison also
  // fails and names the key.
  if (auto it = getters.find(name); it != getters.end()) return it->second(f);
  ADD_FAILURE() << "unknown field " << name;
  return NAN;
}

}  // namespace

// all.keys holds one line per parsed field, in file order, each a run of name=value pairs
// separated by whitespace.
TEST(MessagesFromEcCodes, EveryKeptFieldEqualsEcCodesKeys) {
  const std::filesystem::path dir = grib_test::generated("messages_fixtures.py");
  const auto fields = parse_grib2_messages(grib_test::read_bytes(dir / "all.grib2"));
  ASSERT_TRUE(fields) << fields.error().display();
  std::ifstream keys(dir / "all.keys");
  std::string line;
  // i indexes the key lines and the parsed fields together, so the nth line is checked against the
  // nth field.
  std::size_t i = 0;
  std::set<std::uint16_t> packings;
  while (std::getline(keys, line)) {
    // Stops before indexing past the parsed fields when the key file has more lines than there are
    // fields.
    ASSERT_LT(i, fields->size());
    const Grib2Field& f = (*fields)[i];
    SCOPED_TRACE("message " + std::to_string(i));
    std::istringstream in(line);
    std::string pair;
    while (in >> pair) {
      // Splits at the first '=': the name is what precedes it and the value what follows.
      // std::stod throws on a value that is not a number.
      const std::size_t eq = pair.find('=');
      const std::string name = pair.substr(0, eq);
      const double want = std::stod(pair.substr(eq + 1));
      // Exact equality with no tolerance, so every kept value must convert to exactly the number
      // read from the key file.
      EXPECT_EQ(field_value(f, name), want) << name;
    }
    if (f.bitmap) {
      // A bitmap carries one cell per grid point.
      EXPECT_EQ(f.bitmap->size(), f.grid.points);
    }
    packings.insert(f.representation.template_number);
    ++i;
  }
  // Together with the check at the top of the loop, the key lines and the parsed fields must agree
  // in count in both directions.
  EXPECT_EQ(i, fields->size());
  // The fixture file must use exactly these seven packing templates, so any packing added to or
  // lost from the fixtures fails here.
  EXPECT_EQ(packings, (std::set<std::uint16_t>{0, 2, 3, 4, 40, 41, 42}));
}
