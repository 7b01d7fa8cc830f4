#include "marlinth/observe/identity.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "grelder/kdtree.hpp"

namespace marlinth {
namespace {

bool is_k_alias(std::string_view three, std::string_view four) {
  return three.size() == 3 && four.size() == 4 && four[0] == 'K' && four.substr(1) == three;
}

}  // namespace

bool match_station_identity(const Station& a, const Station& b) {
  const std::string_view ia = a.station_id, ib = b.station_id;
  if (!(ia == ib || is_k_alias(ia, ib) || is_k_alias(ib, ia))) return false;

  // One pair at a time: called once per observation row, so no list is built.
  const grelder::UnitVector u = grelder::unit_vector_from_lat_lon(a.lat, a.lon);
  const grelder::UnitVector v = grelder::unit_vector_from_lat_lon(b.lat, b.lon);
  const double dx = u.x - v.x, dy = u.y - v.y, dz = u.z - v.z;
  // Half the chord is the sine of half the central angle.
  const double half_chord = std::clamp(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz), -1.0, 1.0);
  const double distance = 2.0 * std::asin(half_chord) * grelder::EARTH_RADIUS_M;
  return distance <= kStationIdentityMaxMetres;  // false for NaN
}

}  // namespace marlinth
