#include "base/quote.hpp"

namespace base {

std::string quote(std::string_view s, QuoteForm form) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool debug = form == QuoteForm::Debug;
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == 0 && debug) {
          out += "\\0";
        } else if (c < 0x20 || (c == 0x7f && debug)) {
          out += "\\u{";
          if (c >> 4) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace base
