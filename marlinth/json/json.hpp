#pragma once
// PLACEHOLDER: the JSON component's public header is being written; this
// stub only fixes JsonError so that other modules can name it.
#include <cstdint>
#include <string>

namespace marlinth {

struct JsonError {
  std::string message;
  bool has_position = false;
  std::uint64_t line = 0, column = 0;
  std::string display() const;  // message, or "{message} at line {l} column {c}"
};

}  // namespace marlinth
