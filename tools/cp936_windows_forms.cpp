// cp936-windows-forms: prints the system's own code page 936 forms, for
// tools/gen_cp936_table.py, which runs it under Wine. One line per mapping:
//   E CCCC VVVV   WideCharToMultiByte(936, 0) gives value VVVV for U+CCCC
//                 (one byte below 0x100, else lead << 8 | trail)
//   D VVVV CCCC   MultiByteToWideChar(936, 0) gives U+CCCC for the byte
//                 (below 0x100) or the lead/trail pair VVVV
// What comes out as the default character '?' has no form and no line. Both
// calls take no flags, as the converter's own calls would: with
// MB_ERR_INVALID_CHARS, Wine refuses the single byte 0xFF (U+F8F5).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace {

constexpr UINT kCodePage = 936;

void print_encode_forms() {
  for (unsigned cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const wchar_t unit = static_cast<wchar_t>(cp);
    unsigned char out[8];
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(kCodePage, 0, &unit, 1, reinterpret_cast<char*>(out),
                                      sizeof out, nullptr, &used_default);
    if (n <= 0 || used_default || (n == 1 && out[0] == '?')) continue;
    if (n == 1) std::printf("E %04X %04X\n", cp, out[0]);
    if (n == 2) std::printf("E %04X %04X\n", cp, (out[0] << 8) | out[1]);
  }
}

void print_decode(const unsigned char* bytes, int size, unsigned value) {
  wchar_t out[4];
  const int n =
      MultiByteToWideChar(kCodePage, 0, reinterpret_cast<const char*>(bytes), size, out, 4);
  if (n == 1 && out[0] != L'?') std::printf("D %04X %04X\n", value, static_cast<unsigned>(out[0]));
}

void print_decode_forms() {
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    print_decode(&byte, 1, b);
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                     static_cast<unsigned char>(trail)};
      print_decode(pair, 2, (lead << 8) | trail);
    }
  }
}

}  // namespace

int main() {
  print_encode_forms();
  print_decode_forms();
  return 0;
}
