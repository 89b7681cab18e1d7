// Texts as a person is shown them: quoted, so that each one's start and
// end can be seen, and in UTF-8 whatever the file holds.
#pragma once

#include <string>
#include <string_view>

#include "text/text_encoding.h"

namespace ipconv {

// A text in double quotes, with '"', '\' and control characters escaped
// ("\n", "\t", "\x01"), converted to UTF-8 from `encoding`.
std::string quoted_text(std::string_view text, TextEncoding encoding);

// Country and area, each quoted.
std::string shown_location(std::string_view country, std::string_view area, TextEncoding encoding);

}  // namespace ipconv
