/*
 * Renders a ScoreboardError as text and builds errors that carry their own message.
 */
#include "marlinth/main/error.hpp"

#include <type_traits>

namespace marlinth {

std::string ScoreboardError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        // The string alternative is the error's own message. Every other alternative renders
        // itself.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) {
          return e;
        } else {
          return e.display();
        }
      },
      error_);
}

ScoreboardError scoreboard_error_from_str(std::string_view message) {
  // The in_place tag selects the private constructor, which stores the text as the string
  // alternative.
  return ScoreboardError(std::in_place, std::string(message));
}

ScoreboardError scoreboard_error_from_string(std::string message) {
  return ScoreboardError(std::in_place, std::move(message));
}

}  // namespace marlinth
