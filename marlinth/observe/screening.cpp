#include <cmath>
#include <iterator>

#include "marlinth/observe/observe.hpp"

namespace marlinth {

namespace {

bool plausible(std::string_view name, double v) {
  if (!std::isfinite(v)) return false;
  if (name == "temperature_2m" || name == "temperature_2m_raw" || name == "dewpoint_2m") {
    return v >= 233.15 && v <= 328.15;
  }
  if (name == "wind_speed_10m") return v >= 0.0 && v <= 75.0;
  if (name == "pressure_surface") return v >= 30000.0 && v <= 110000.0;
  return true;
}

}  // namespace

void drop_implausible_values(std::map<std::string, double>& values) {
  std::erase_if(values, [](const auto& entry) { return !plausible(entry.first, entry.second); });
  const auto t = values.find("temperature_2m");
  const auto d = values.find("dewpoint_2m");
  if (t != values.end() && d != values.end() && d->second > t->second) values.erase(d);
}

void drop_implausible_values(ValueList& values) {
  std::erase_if(values, [](const auto& entry) { return !plausible(entry.first, entry.second); });
  auto t = values.end(), d = values.end();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->first == "temperature_2m") t = it;
    if (it->first == "dewpoint_2m") d = it;
  }
  if (t != values.end() && d != values.end() && d->second > t->second) values.erase(d);
}

}  // namespace marlinth
