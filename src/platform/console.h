// Text for a person on standard output or standard error, shown readably
// wherever a person watches and kept byte for byte wherever a program reads.
//
//   a file or a pipe     the bytes as they are (GBK for ipconv, UTF-8 else)
//   a POSIX terminal     converted to the locale's character set when it is
//                        UTF-8, or GBK (GB18030, CP936); any other: as they are
//   a Windows console    UTF-16 through the console, whatever its code page
//
// The locale is read only to make this choice.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "text/text_encoding.h"

namespace ipconv {

// The character set a terminal of the locale character set `codeset` (as
// nl_langinfo(CODESET) names it) is shown in; kAsIs for any it cannot take.
enum class ConsoleCharset { kAsIs, kUtf8, kGbk };
ConsoleCharset console_charset_of_codeset(std::string_view codeset);

// The character set a locale name gives ("zh_CN.UTF-8@x" -> "UTF-8"), and
// that of the first of LC_ALL, LC_CTYPE and LANG that is set: what a
// terminal shows when the named locale is not installed and the C library
// cannot say.
std::string codeset_of_locale_name(std::string_view name);
std::string codeset_of_environment();

// Writes `text`, in `encoding`, to `stream` (stdout or stderr).
void console_write(std::FILE* stream, std::string_view text, TextEncoding encoding);

}  // namespace ipconv
