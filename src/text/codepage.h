// Text conversion between UTF-8, UTF-16 and code page 936 (GBK).
//
// Both conversions take NUL-terminated input and convert the terminator too,
// so every count they return includes it. Called with no output buffer they
// only measure; called with one that is too small they return 0 and the
// buffer's content is unspecified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ipconv {

inline constexpr char16_t kReplacementCharacter = u'\uFFFD';
inline constexpr char kCp936DefaultChar = '?';

// Decodes NUL-terminated UTF-8 into UTF-16. Ill-formed sequences become
// U+FFFD, one per maximal ill-formed subpart, so decoding never fails for
// want of valid input; each input byte yields at most one code unit.
int utf8_to_utf16(const char* text, char16_t* out, int out_units);

// Encodes NUL-terminated UTF-16 in code page 936. A character without a form
// in the code page (U+FFFD and lone surrogates among them) becomes '?'; a
// surrogate pair becomes a single '?'.
int utf16_to_cp936(const char16_t* text, char* out, int out_bytes);

// Code point of one code page 936 character: a single byte, or a lead byte
// 0x81..0xFE followed by a trail byte. Returns 0 when the bytes do not form
// a character; `*used` is set to the bytes taken (1 or 2) either way.
char32_t cp936_decode(const std::uint8_t* p, std::size_t left, int* used);

// Code page 936 text as UTF-8, for showing stored texts on a terminal.
// Bytes that do not form a character come out as U+FFFD.
std::string cp936_to_utf8(std::string_view text);

// The same, appended to `*out`; returns how many U+FFFD it put in.
std::size_t cp936_append_utf8(std::string_view text, std::string* out);

// Code page 936 text as UTF-16, the same way.
std::u16string cp936_to_utf16(std::string_view text);

// UTF-8 text as UTF-16 and as code page 936, by the two conversions above.
// A NUL ends the text.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf8_to_cp936(std::string_view text);

// Whether `text` is well-formed UTF-8 (no ill-formed sequence, no
// surrogates, nothing above U+10FFFF).
bool utf8_is_well_formed(std::string_view text);

// Whether `text` is a sequence of whole code page 936 characters.
bool cp936_is_well_formed(std::string_view text);

}  // namespace ipconv
