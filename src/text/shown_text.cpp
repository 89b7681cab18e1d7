// Texts as a person is shown them.
#include "text/shown_text.h"

#include "text/codepage.h"

namespace ipconv {

std::string quoted_text(std::string_view text, TextEncoding encoding) {
  const std::string utf8 = encoding == TextEncoding::kGbk ? cp936_to_utf8(text) : std::string(text);
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string shown_location(std::string_view country, std::string_view area, TextEncoding encoding) {
  return quoted_text(country, encoding) + " " + quoted_text(area, encoding);
}

}  // namespace ipconv
