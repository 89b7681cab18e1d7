// Location text normalisation: UTF-8 to GBK, split at TABs, repeats dropped.
//
// The buffers are sized for the largest text the source format allows: a raw
// text has at most 255 bytes, so with its NUL it fills at most 256; each
// UTF-8 byte yields at most one UTF-16 unit; the GBK form is used only when
// it fits in 256 bytes; and the area holds bytes of at most three fields.
#include "17monipdb/location_text.h"

#include <cstring>

#include "text/codepage.h"

namespace ipconv {

char location_text_buffer[kLocationTextCapacity];
char16_t location_wide_buffer[kLocationTextCapacity];
char location_area_buffer[kLocationTextCapacity];

namespace {

constexpr int kTextFields = 4;
constexpr int kCapacity = static_cast<int>(kLocationTextCapacity);

struct TextField {
  const char* text;
  std::size_t length;
};

// Converts the NUL-terminated text of `length` bytes in location_text_buffer
// to GBK in place and returns its new length. Leaves the raw bytes when the
// text cannot be decoded or encoded, or its GBK form would not fit.
std::size_t convert_to_gbk(std::size_t length) {
  // The wide buffer holds every decodable text (one unit per byte at most),
  // so decoding straight into it answers the size question too.
  const int units = utf8_to_utf16(location_text_buffer, location_wide_buffer, kCapacity);
  if (units <= 0) return length;
  // A unit takes at most 2 bytes in the code page: measure only when that
  // bound does not already show that the text fits.
  if (2 * units > kCapacity) {
    const int bytes = utf16_to_cp936(location_wide_buffer, nullptr, 0);
    if (bytes <= 0 || bytes > kCapacity) return length;
  }
  const int bytes = utf16_to_cp936(location_wide_buffer, location_text_buffer, kCapacity);
  return static_cast<std::size_t>(bytes - 1);
}

// The raw text of the previous call. Neighbouring records very often carry
// the same text, and then the buffers already hold exactly what this call
// would write into them, so the call stops after the comparison.
char previous_raw[kLocationTextCapacity];
std::size_t previous_length = kLocationTextCapacity;  // matches no text at start

bool same_field(const TextField& a, const TextField& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

}  // namespace

void normalize_location_text(const std::uint8_t* raw, std::size_t length, IpRecord* record) {
  if (length >= kLocationTextCapacity) length = kLocationTextCapacity - 1;
  record->country = location_text_buffer;
  record->area = location_area_buffer;
  if (length == previous_length && (length == 0 || std::memcmp(raw, previous_raw, length) == 0)) {
    return;
  }
  if (length != 0) {  // an empty text may come without any bytes behind it
    std::memcpy(previous_raw, raw, length);
    std::memcpy(location_text_buffer, raw, length);
  }
  previous_length = length;

  location_text_buffer[length] = '\0';
  // A NUL inside the raw text ends it.
  length = std::strlen(location_text_buffer);
  length = convert_to_gbk(length);

  // Split at the first three TABs; a fourth TAB stays inside the last field.
  // A text with fewer TABs gets empty fields for the missing ones.
  TextField fields[kTextFields];
  char* cursor = location_text_buffer;
  char* const text_end = location_text_buffer + length;
  int field_count = 0;
  while (field_count < kTextFields - 1) {
    char* tab =
        static_cast<char*>(std::memchr(cursor, '\t', static_cast<std::size_t>(text_end - cursor)));
    if (tab == nullptr) break;
    *tab = '\0';
    fields[field_count++] = {cursor, static_cast<std::size_t>(tab - cursor)};
    cursor = tab + 1;
  }
  fields[field_count++] = {cursor, static_cast<std::size_t>(text_end - cursor)};
  for (; field_count < kTextFields; ++field_count) fields[field_count] = {text_end, 0};

  // Drop every field equal to an earlier one; field 0 always stays.
  for (int p = 0; p < field_count - 1; ++p) {
    int q = p + 1;
    while (q < field_count) {
      if (same_field(fields[q], fields[p])) {
        for (int k = q; k < field_count - 1; ++k) fields[k] = fields[k + 1];
        --field_count;
      } else {
        ++q;
      }
    }
  }

  // The fields come from one text of at most 255 bytes, so the area fits.
  std::size_t area_length = 0;
  for (int i = 1; i < field_count; ++i) {
    std::memcpy(location_area_buffer + area_length, fields[i].text, fields[i].length);
    area_length += fields[i].length;
  }
  location_area_buffer[area_length] = '\0';

  // Written as it is, such a text would read as a redirect in qqwry.dat.
  mask_leading_mode_byte(location_text_buffer);
  mask_leading_mode_byte(location_area_buffer);
}

}  // namespace ipconv
