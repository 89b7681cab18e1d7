// Text for a person on a console stream: the choice of form, made once per
// stream; platform.h says what the stream is connected to.
#include "platform/console.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

struct StreamForm {
  bool known = false;
  ConsoleKind kind = ConsoleKind::kRedirected;
  ConsoleCharset charset = ConsoleCharset::kAsIs;
};

StreamForm& form_of(std::FILE* stream) {
  static StreamForm out_form;
  static StreamForm err_form;
  StreamForm& form = stream == stderr ? err_form : out_form;
  if (!form.known) {
    std::string codeset;
    form.kind = platform_console_kind(stream, &codeset);
    form.charset = console_charset_of_codeset(codeset);
    form.known = true;
  }
  return form;
}

void write_bytes(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

ConsoleCharset console_charset_of_codeset(std::string_view codeset) {
  // Names are compared without case, hyphens or underscores: "UTF-8",
  // "utf8", "GB18030", "gbk", "CP936".
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_')
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "UTF8") return ConsoleCharset::kUtf8;
  if (name == "GBK" || name == "GB18030" || name == "GB2312" || name == "CP936") {
    return ConsoleCharset::kGbk;
  }
  return ConsoleCharset::kAsIs;
}

std::string codeset_of_locale_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "";
  name.remove_prefix(dot + 1);
  return std::string(name.substr(0, name.find('@')));
}

std::string codeset_of_environment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return codeset_of_locale_name(value);
  }
  return "";
}

void console_write(std::FILE* stream, std::string_view text, TextEncoding encoding) {
  const StreamForm& form = form_of(stream);
  switch (form.kind) {
    case ConsoleKind::kRedirected:
      break;
    case ConsoleKind::kWideConsole: {
      const std::u16string wide =
          encoding == TextEncoding::kGbk ? cp936_to_utf16(text) : utf8_to_utf16(text);
      if (platform_console_write_wide(stream, wide)) return;
      break;
    }
    case ConsoleKind::kTerminal:
      if (form.charset == ConsoleCharset::kUtf8 && encoding == TextEncoding::kGbk) {
        write_bytes(stream, cp936_to_utf8(text));
        return;
      }
      if (form.charset == ConsoleCharset::kGbk && encoding == TextEncoding::kUtf8) {
        write_bytes(stream, utf8_to_cp936(text));
        return;
      }
      break;
  }
  write_bytes(stream, text);
}

}  // namespace ipconv
