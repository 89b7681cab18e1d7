// UTF-8 -> UTF-16 -> code page 936 conversion.
#include "platform/codepage.h"

#include <string>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

// Converts UTF-8 to code page 936 through both steps, as the normaliser does.
std::string to_gbk(const std::string& utf8) {
  char16_t wide[512];
  const int units = utf8_to_utf16(utf8.c_str(), nullptr, 0);
  EXPECT_EQ(utf8_to_utf16(utf8.c_str(), wide, 512), units);
  const int bytes = utf16_to_cp936(wide, nullptr, 0);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  EXPECT_EQ(utf16_to_cp936(wide, out.data(), bytes), bytes);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

TEST(CodePage, EncodesKnownCharacters) {
  struct Case {
    const char* utf8;
    const char* gbk;
    const char* note;
  } cases[] = {
      {"", "", "empty"},
      {"CN\tBJ\t", "CN\tBJ\t", "ASCII passes through"},
      {"中", "\xD6\xD0", "first byte 0xD6"},
      {"国", "\xB9\xFA", ""},
      {"€", "\x80", "euro is the single byte 0x80"},
      {"\xE4\xB8\x82", "\x81\x40", "U+4E02, first pair of the first lead row"},
      {"\xEF\xBF\xA5", "\xA3\xA4", "U+FFE5 fullwidth yen"},
      {"ꙮ", "?", "U+A66E outside the code page"},
      {"\xEF\xBF\xBD", "?", "U+FFFD itself has no form"},
      {"😀", "?", "astral character: one question mark"},
      {"a\xFF"
       "b",
       "a?b", "ill-formed byte becomes U+FFFD, then ?"},
      {"\xE4\xB8", "?", "truncated sequence at the end"},
      {"\xED\xA0\x80", "???", "encoded surrogate: three ill-formed bytes"},
      {"\xC0\xAF", "??", "overlong form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(to_gbk(c.utf8), c.gbk) << c.utf8;
  }
}

TEST(CodePage, CountsIncludeTheTerminatorAndSmallBuffersFail) {
  char16_t wide[8];
  EXPECT_EQ(utf8_to_utf16("", nullptr, 0), 1);
  EXPECT_EQ(utf8_to_utf16("ab😀", nullptr, 0), 5);  // 2 + surrogate pair + NUL
  EXPECT_EQ(utf8_to_utf16("abc", wide, 3), 0);     // no room for the NUL
  EXPECT_EQ(utf8_to_utf16("中国", wide, 8), 3);
  EXPECT_EQ(utf16_to_cp936(wide, nullptr, 0), 5);
  char out[4];
  EXPECT_EQ(utf16_to_cp936(wide, out, 4), 0);
}

TEST(CodePage, DecodesBackToUtf8) {
  EXPECT_EQ(cp936_to_utf8("\xD6\xD0\xB9\xFA"
                          "CN\x80"),
            "中国CN€");
  EXPECT_EQ(cp936_to_utf8(std::string("\xFF\x81", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every character the code page can encode decodes to itself.
TEST(CodePage, RoundTripsEveryMappedCharacter) {
  int mapped = 0;
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const char16_t wide[2] = {static_cast<char16_t>(cp), 0};
    char gbk[4];
    const int n = utf16_to_cp936(wide, gbk, 4);
    if (n == 2 && gbk[0] == '?') continue;
    ++mapped;
    int used;
    EXPECT_EQ(cp936_decode(reinterpret_cast<const std::uint8_t*>(gbk), n - 1, &used), cp);
    EXPECT_EQ(used, n - 1);
  }
  EXPECT_GT(mapped, 21000);
}

}  // namespace
}  // namespace ipconv
