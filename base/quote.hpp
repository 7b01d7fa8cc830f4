#pragma once
// A text quoted and escaped for a structured message.
#include <string>
#include <string_view>

namespace base {

enum class QuoteForm {
  // \" \\ \n \r \t \0, other controls and DEL as \u{hex}.
  Debug,
  // As Debug, but NUL as \u{0} and DEL left as it is: the GRIB messages.
  ControlsOnly,
};

[[nodiscard]] std::string quote(std::string_view s, QuoteForm form = QuoteForm::Debug);

}  // namespace base
