#pragma once
// The bilinear sample of one cell, shared by the forecast lattice and the
// MRMS reader so that both sample alike.
#include <optional>
#include <span>

#include "marlinth/support/interpolator.hpp"

namespace marlinth {

// The weighted corner sum; for "reflectivity" (held linear) the dBZ of it.
std::optional<double> corner_sample(const BilinearCell& cell, std::span<const double> values, bool reflectivity);

}  // namespace marlinth
