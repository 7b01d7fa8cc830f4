#pragma once
// Renderings shared by the text and value readers of the JSON component.
#include <cstdint>
#include <string>
#include <string_view>

namespace marlinth::json_detail {

std::string what_string(std::string_view s);
std::string what_u64(std::uint64_t n);
std::string what_i64(std::int64_t n);
std::string what_f64(double x);

}  // namespace marlinth::json_detail
