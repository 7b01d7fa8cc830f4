#pragma once
// Failure of the program's zstd streams, with the library's own text.
#include <string>

namespace marlinth {

struct ZstdError {
  std::string message;
  std::string display() const { return message; }
};

}  // namespace marlinth
