// Text conversion between UTF-8, UTF-16 and code page 936 (GBK).
// The code page mapping is a generated table; see tools/gen_cp936_table.py.
#include "text/codepage.h"

#include <algorithm>
#include <cstdint>

namespace ipconv {
namespace {

#include "text/cp936_table.inc"

// Code page value of a BMP code point: 0 unmapped, below 0x100 one byte,
// otherwise lead << 8 | trail. One page lookup, one entry lookup.
inline std::uint16_t cp936_encode_unit(char16_t unit) {
  return kCp936EncodePages[kCp936EncodePageOf[unit >> 8]][unit & 0xFF];
}

inline bool in_range(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

// Decodes one UTF-8 character at `p` (which is NUL-terminated). Returns the
// code point, or U+FFFD for a maximal ill-formed subpart, and sets `*len` to
// the bytes consumed.
char32_t decode_utf8(const std::uint8_t* p, int* len) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  int need;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp;
  if (in_range(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no UTF-16 surrogates in UTF-8
  } else if (in_range(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *len = 1;
    return kReplacementCharacter;
  }
  int used = 1;
  for (int i = 0; i < need; ++i) {
    const std::uint8_t b = p[used];  // the NUL terminator fails every range
    if (!in_range(b, lo, hi)) {
      *len = used;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (b & 0x3F);
    ++used;
    lo = 0x80;
    hi = 0xBF;
  }
  *len = used;
  return cp;
}

}  // namespace

int utf8_to_utf16(const char* text, char16_t* out, int out_units) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  int count = 0;
  for (;;) {
    // ASCII runs, the TABs among them, take the short path.
    while (*p != 0 && *p < 0x80) {
      if (out != nullptr) {
        if (count >= out_units) return 0;
        out[count] = *p;
      }
      ++count;
      ++p;
    }
    int len;
    const char32_t cp = decode_utf8(p, &len);
    const int units = cp > 0xFFFF ? 2 : 1;
    if (out != nullptr) {
      if (count + units > out_units) return 0;
      if (units == 2) {
        out[count] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[count + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[count] = static_cast<char16_t>(cp);
      }
    }
    count += units;
    if (cp == 0) return count;
    p += len;
  }
}

int utf16_to_cp936(const char16_t* text, char* out, int out_bytes) {
  int count = 0;
  for (const char16_t* p = text;; ++p) {
    const char16_t unit = *p;
    std::uint16_t value;
    if (unit < 0x80) {
      value = unit;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A pair stands for one character beyond the code page: one '?'.
      if (unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ++p;
      value = kCp936DefaultChar;
    } else {
      value = cp936_encode_unit(unit);
      if (value == 0) value = kCp936DefaultChar;
    }
    const int bytes = value > 0xFF ? 2 : 1;
    if (out != nullptr) {
      if (count + bytes > out_bytes) return 0;
      if (bytes == 2) {
        out[count] = static_cast<char>(value >> 8);
        out[count + 1] = static_cast<char>(value & 0xFF);
      } else {
        out[count] = static_cast<char>(value);
      }
    }
    count += bytes;
    if (unit == 0) return count;
  }
}

char32_t cp936_decode(const std::uint8_t* p, std::size_t left, int* used) {
  const std::uint8_t lead = p[0];
  *used = 1;
  if (lead < 0x80) return lead;
  if (lead >= 0x81 && lead <= 0xFE && left >= 2 && p[1] >= 0x40 && p[1] <= 0xFE) {
    *used = 2;
    return kCp936DecodePairs[lead - 0x81][p[1] - 0x40];
  }
  return kCp936DecodeSingle[lead - 0x80];
}

std::size_t cp936_append_utf8(std::string_view text, std::string* out) {
  std::size_t replaced = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    if (*p < 0x80) {
      *out += static_cast<char>(*p++);
      --left;
      continue;
    }
    int used;
    char32_t cp = cp936_decode(p, left, &used);
    if (cp == 0) {
      cp = kReplacementCharacter;
      ++replaced;
    }
    if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    p += used;
    left -= static_cast<std::size_t>(used);
  }
  return replaced;
}

std::u16string cp936_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    int used;
    const char32_t cp = cp936_decode(p, left, &used);
    out += cp == 0 && *p != 0 ? kReplacementCharacter : static_cast<char16_t>(cp);
    p += used;
    left -= static_cast<std::size_t>(used);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  const std::string terminated(text);
  std::u16string out(terminated.size() + 1, u'\0');
  const int units = utf8_to_utf16(terminated.c_str(), out.data(), static_cast<int>(out.size()));
  out.resize(units > 0 ? static_cast<std::size_t>(units) - 1 : 0);
  return out;
}

std::string utf8_to_cp936(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  std::string out(2 * wide.size() + 1, '\0');
  const int bytes = utf16_to_cp936(wide.c_str(), out.data(), static_cast<int>(out.size()));
  out.resize(bytes > 0 ? static_cast<std::size_t>(bytes) - 1 : 0);
  return out;
}

bool cp936_is_well_formed(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left != 0) {
    int used;
    if (cp936_decode(p, left, &used) == 0 && *p != 0) return false;
    p += used;
    left -= static_cast<std::size_t>(used);
  }
  return true;
}

bool utf8_is_well_formed(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // decode_utf8 reads at most 4 bytes, and stops at any byte outside the
    // expected ranges; near the end it reads a copy ended by NULs.
    std::uint8_t tail[5] = {};
    const std::uint8_t* at = p;
    if (end - p < 4) {
      std::copy(p, end, tail);
      at = tail;
    }
    int len;
    const char32_t cp = decode_utf8(at, &len);
    if (cp == kReplacementCharacter && !(at[0] == 0xEF && at[1] == 0xBF && at[2] == 0xBD)) {
      return false;
    }
    p += len;
  }
  return true;
}

std::string cp936_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  cp936_append_utf8(text, &out);
  return out;
}

}  // namespace ipconv
