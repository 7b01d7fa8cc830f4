#pragma once
// Whether two station records denote the same station: ids equal, or one a
// three-letter id and the other the same with an upper-case "K" in front,
// and the two positions within 5,000 m on the sphere.
#include "marlinth/records/records.hpp"

namespace marlinth {

inline constexpr double kStationIdentityMaxMetres = 5000.0;

bool match_station_identity(const Station& a, const Station& b);

}  // namespace marlinth
