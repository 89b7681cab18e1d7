// The code page layer against Windows' own conversion calls, which it stands
// in for: run on Windows (here, under Wine) only.
#include "text/codepage.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

std::string system_cp936(const wchar_t* text) {
  char out[16];
  const int n = WideCharToMultiByte(936, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return std::string(out, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string our_cp936(const char16_t* text) {
  char out[16];
  const int n = utf16_to_cp936(text, out, sizeof out);
  return std::string(out, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Every BMP code point, lone surrogates among them, encodes as Windows does.
TEST(CodePageWindows, EncodesEveryBmpCharacterAsTheSystem) {
  int differences = 0;
  for (char32_t cp = 1; cp <= 0xFFFF; ++cp) {
    const wchar_t system_text[2] = {static_cast<wchar_t>(cp), 0};
    const char16_t our_text[2] = {static_cast<char16_t>(cp), 0};
    const std::string expected = system_cp936(system_text);
    const std::string actual = our_cp936(our_text);
    if (actual != expected && ++differences <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
  EXPECT_EQ(differences, 0);
}

// The one documented difference: a surrogate pair, one character beyond the
// code page, is one '?' here; the system gives one per code unit.
TEST(CodePageWindows, SurrogatePairIsOneQuestionMark) {
  const char16_t pair[3] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(our_cp936(pair), std::string("?", 2));
}

void append_utf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Every well-formed UTF-8 sequence, U+0001 to U+10FFFF without the
// surrogates, decodes as the system decodes it; in runs of 1,024 characters.
// Ill-formed input is left out on purpose: there the layer keeps its own
// rule of one U+FFFD per maximal ill-formed subpart.
TEST(CodePageWindows, DecodesEveryWellFormedSequenceAsTheSystem) {
  constexpr char32_t kRun = 1024;
  std::vector<wchar_t> expected(2 * kRun + 1);
  std::vector<char16_t> actual(2 * kRun + 1);
  for (char32_t first = 1; first <= 0x10FFFF; first += kRun) {
    std::string text;
    for (char32_t cp = first; cp < first + kRun && cp <= 0x10FFFF; ++cp) {
      if (cp < 0xD800 || cp > 0xDFFF) append_utf8(cp, &text);
    }
    if (text.empty()) continue;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, expected.data(),
                                      static_cast<int>(expected.size()));
    const int m = utf8_to_utf16(text.c_str(), actual.data(), static_cast<int>(actual.size()));
    ASSERT_EQ(m, n) << "run from U+" << std::hex << static_cast<unsigned>(first);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(static_cast<unsigned>(actual[i]), static_cast<unsigned>(expected[i]))
          << "run from U+" << std::hex << static_cast<unsigned>(first) << ", unit " << i;
    }
  }
}

}  // namespace
}  // namespace ipconv
