#pragma once
// Unit factors, written once so every reader converts with the same double.

namespace base {

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kKnotsToMetresPerSecond = 0.5144444444444445;

}  // namespace base
