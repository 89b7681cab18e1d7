// UTF-8 -> UTF-16 -> code page 936 conversion.
#include "text/codepage.h"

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
      {"¥", "\xA3\xA4", "U+00A5 takes the look-alike form of U+FFE5"},
      {"㊀", "\xD2\xBB", "U+3280 takes the look-alike form of U+4E00"},
      {"\xEE\x80\x80", "\xAA\xA1", "U+E000, first private-use character"},
      {"\xEF\xA3\xB5", "\xFF", "U+F8F5 is the single byte 0xFF"},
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
  // The user-defined areas decode to private use; a lone lead byte is no character.
  EXPECT_EQ(cp936_to_utf8("\xAA\xA1\xFE\xFE\xA1\x40"), "\uE000\uE4C5\uE4C6");
  EXPECT_EQ(cp936_to_utf8(std::string("\xFF\x81", 2)), "\uF8F5\uFFFD");
}

// Every form decodes to a character: to the same one for an exact form, and
// for a look-alike to one whose exact form it is.
TEST(CodePage, RoundTripsEveryMappedCharacter) {
  int exact = 0;
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const char16_t wide[2] = {static_cast<char16_t>(cp), 0};
    char gbk[4];
    const int n = utf16_to_cp936(wide, gbk, 4);
    if (n == 2 && gbk[0] == '?') continue;
    int used;
    const char32_t back = cp936_decode(reinterpret_cast<const std::uint8_t*>(gbk), n - 1, &used);
    EXPECT_EQ(used, n - 1);
    if (back == cp) {
      ++exact;
      continue;
    }
    SCOPED_TRACE(static_cast<unsigned>(cp));
    ASSERT_NE(back, 0u);
    const char16_t again[2] = {static_cast<char16_t>(back), 0};
    char gbk_again[4];
    ASSERT_EQ(utf16_to_cp936(again, gbk_again, 4), n);
    EXPECT_STREQ(gbk_again, gbk);  // both conversions wrote their terminator
  }
  // 21,792 exact forms, and the 2,150 private-use characters that stand for
  // the user-defined areas.
  EXPECT_EQ(exact, 21792 + 2150);
}

}  // namespace
}  // namespace ipconv
