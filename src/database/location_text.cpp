// Location text normalisation: UTF-8 to GBK, split at TABs, repeats dropped.
//
// The buffers are sized for the largest text the source format allows: a raw
// text has at most 255 bytes, so with its NUL it fills at most 256; each
// UTF-8 byte yields at most one UTF-16 unit; the GBK form is used only when
// it fits in 256 bytes; and the area holds bytes of at most three fields.
#include "database/location_text.h"

#include <cstring>

#include "platform/codepage.h"

namespace ipconv {

char location_text_buffer[kLocationTextCapacity];
char16_t location_wide_buffer[kLocationTextCapacity];
char location_area_buffer[kLocationTextCapacity];

namespace {

constexpr int kFieldCount = 4;

// Converts the NUL-terminated text in `location_text_buffer` to GBK in
// place. Leaves the raw bytes there when it cannot decode, cannot encode, or
// the GBK form would not fit.
void convert_to_gbk() {
  const int units = utf8_to_utf16(location_text_buffer, nullptr, 0);
  if (units <= 0) return;
  if (utf8_to_utf16(location_text_buffer, location_wide_buffer,
                    static_cast<int>(kLocationTextCapacity)) <= 0) {
    return;
  }
  const int bytes = utf16_to_cp936(location_wide_buffer, nullptr, 0);
  if (bytes <= 0 || bytes > static_cast<int>(kLocationTextCapacity)) return;
  utf16_to_cp936(location_wide_buffer, location_text_buffer, bytes);
}

}  // namespace

void normalize_location_text(const std::uint8_t* raw, std::size_t length, IpRecord* record) {
  if (length >= kLocationTextCapacity) length = kLocationTextCapacity - 1;
  std::memcpy(location_text_buffer, raw, length);
  location_text_buffer[length] = '\0';

  convert_to_gbk();

  // Split at the first three TABs; a fourth TAB stays inside the last field.
  // A text with fewer TABs gets empty fields for the missing ones.
  char* fields[kFieldCount];
  int field_count = 1;
  fields[0] = location_text_buffer;
  char* cursor = location_text_buffer;
  while (field_count < kFieldCount) {
    char* tab = std::strchr(cursor, '\t');
    if (tab == nullptr) break;
    *tab = '\0';
    cursor = tab + 1;
    fields[field_count++] = cursor;
  }
  char* text_end = cursor + std::strlen(cursor);
  for (; field_count < kFieldCount; ++field_count) fields[field_count] = text_end;
  location_area_buffer[0] = '\0';

  // Drop every field equal to an earlier one; field 0 always stays.
  for (int p = 0; p < field_count - 1; ++p) {
    int q = p + 1;
    while (q < field_count) {
      if (std::strcmp(fields[q], fields[p]) == 0) {
        for (int k = q; k < field_count - 1; ++k) fields[k] = fields[k + 1];
        --field_count;
      } else {
        ++q;
      }
    }
  }

  std::size_t area_length = 0;
  for (int i = 1; i < field_count; ++i) {
    const std::size_t n = std::strlen(fields[i]);
    // Cannot trigger: the fields come from one text of at most 255 bytes.
    if (area_length + n >= kLocationTextCapacity) break;
    std::memcpy(location_area_buffer + area_length, fields[i], n);
    area_length += n;
  }
  location_area_buffer[area_length] = '\0';

  record->country = location_text_buffer;
  record->area = location_area_buffer;
}

}  // namespace ipconv
