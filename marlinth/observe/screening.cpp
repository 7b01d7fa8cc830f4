/*
 * Screens observed values by fixed bounds per variable, then drops a dewpoint above the
 * temperature; the two overloads do the same to a map or to a list of pairs.
 */
#include <cmath>
#include <iterator>

#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

bool plausible(std::string_view name, double v) { return plausible_range(name).holds(v); }

}  // namespace

PlausibleRange plausible_range(std::string_view name) {
  if (name == "temperature_2m" || name == "temperature_2m_raw" || name == "dewpoint_2m") return {233.15, 328.15};
  if (name == "wind_speed_10m") return {0.0, 75.0};
  if (name == "pressure_surface") return {30000.0, 110000.0};
  // Any other name gets infinite bounds, so only a value that is not finite fails.
  return {};
}

void drop_implausible_values(std::map<std::string, double>& values) {
  // Screening first means only a temperature that passed its bounds can remove a dewpoint.
  std::erase_if(values, [](const auto& entry) { return !plausible(entry.first, entry.second); });
  const auto t = values.find("temperature_2m");
  const auto d = values.find("dewpoint_2m");
  if (t != values.end() && d != values.end() && d->second > t->second) values.erase(d);
}

void drop_implausible_values(ValueList& values) {
  std::erase_if(values, [](const auto& entry) { return !plausible(entry.first, entry.second); });
  // With repeated names, the last of each is compared and erased.
  auto t = values.end(), d = values.end();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->first == "temperature_2m") t = it;
    if (it->first == "dewpoint_2m") d = it;
  }
  if (t != values.end() && d != values.end() && d->second > t->second) values.erase(d);
}

}  // namespace marlinth
