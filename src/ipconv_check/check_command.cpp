// What the commands of ipconv-check share.
#include "ipconv_check/check_command.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/console.h"

namespace ipconv {

void check_print(std::string_view text) { console_write(stdout, text, TextEncoding::kUtf8); }

int check_fail(const std::string& message) {
  std::fflush(stdout);
  console_write(stderr, "ipconv-check: " + message + "\n", TextEncoding::kUtf8);
  return kExitUnusable;
}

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

namespace {
ReadOptions chosen_texts;  // from the command line
}  // namespace

void check_choose_texts(const ReadOptions& options) { chosen_texts = options; }

const ReadOptions& check_chosen_texts() { return chosen_texts; }

bool check_open(const std::string& path, DatabaseFile* file) {
  std::string error;
  if (database_file_open(path, chosen_texts, file, &error)) return true;
  check_fail(error);
  return false;
}

}  // namespace ipconv
