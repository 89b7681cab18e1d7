// Messages shown readably on a terminal, and byte for byte elsewhere.
#include "platform/console.h"

#include <string>

#include "ipconv/messages.h"
#include "test_support.h"
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <sys/wait.h>
#endif

namespace ipconv {
namespace {

TEST(Console, CharacterSetOfTheLocale) {
  const struct {
    const char* codeset;
    ConsoleCharset charset;
  } cases[] = {
      {"UTF-8", ConsoleCharset::kUtf8},      {"utf8", ConsoleCharset::kUtf8},
      {"GBK", ConsoleCharset::kGbk},         {"GB18030", ConsoleCharset::kGbk},
      {"CP936", ConsoleCharset::kGbk},       {"cp936", ConsoleCharset::kGbk},
      {"gb2312", ConsoleCharset::kGbk},      {"ANSI_X3.4-1968", ConsoleCharset::kAsIs},
      {"ISO-8859-1", ConsoleCharset::kAsIs}, {"BIG5", ConsoleCharset::kAsIs},
      {"", ConsoleCharset::kAsIs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    EXPECT_EQ(console_charset_of_codeset(c.codeset), c.charset);
  }
}

#if !defined(_WIN32)
// Runs `program` in `dir` on a new pseudo-terminal with the locale variable
// `variable` set to `locale` and the others unset, presses Enter once it has
// printed its last message, and returns all the terminal showed.
std::string run_on_a_terminal(const std::filesystem::path& dir, const char* program,
                              const char* locale, const char* variable = "LC_ALL") {
  int terminal;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
    setenv(variable, locale, 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  bool pressed = false;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    shown.append(buffer, static_cast<std::size_t>(n));
    if (!pressed && shown.find("qqwry") == std::string::npos &&
        (shown.find("\xE5\xAE\x8C\xE6\x88\x90") != std::string::npos ||  // 完成 in UTF-8
         shown.find("\xCD\xEA\xB3\xC9") != std::string::npos)) {         // 完成 in GBK
      pressed = write(terminal, "\n", 1) == 1;
    }
  }
  close(terminal);
  int status;
  waitpid(pid, &status, 0);
  return shown;
}

TEST(Console, MessagesOnATerminalFollowTheLocale) {
  test::TempDir dir;
  dir.write("17monipdb.dat", test::worked_example_image());
  const std::string utf8 = run_on_a_terminal(dir.path, IPCONV_BINARY, "C.UTF-8");
  EXPECT_NE(utf8.find("正在转换中"), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("转换完成"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find(kMessageDone), std::string::npos);

  // A character set it cannot show gets the bytes as documented: GBK.
  const std::string plain = run_on_a_terminal(dir.path, IPCONV_BINARY, "C");
  EXPECT_NE(plain.find("\xD7\xAA\xBB\xBB\xCD\xEA\xB3\xC9"), std::string::npos) << plain;

  // A named locale that is not installed (common over SSH and in
  // containers): its name still says the character set.
  const struct {
    const char* variable;
    const char* locale;
    const char* shown;
  } missing[] = {
      {"LANG", "xx_YY.UTF-8", "转换完成"},
      {"LC_CTYPE", "xx_YY.utf8", "转换完成"},
      {"LC_ALL", "xx_YY.GB18030", "\xD7\xAA\xBB\xBB\xCD\xEA\xB3\xC9"},
      {"LANG", "xx_YY.gb2312@euro", "\xD7\xAA\xBB\xBB\xCD\xEA\xB3\xC9"},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.locale);
    const std::string shown = run_on_a_terminal(dir.path, IPCONV_BINARY, c.locale, c.variable);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  }
}
#endif

}  // namespace
}  // namespace ipconv
