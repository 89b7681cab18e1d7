// Database files of either format, read range by range.
#include "check/database_file.h"

#include <utility>

#include "database/source_reader.h"

namespace ipconv {
namespace {

// Copies the source record at the file's current position into `range`. It returns false when
// source_get has no record there. database_next takes that as the end of a source file, because
// `*error` stays empty.
bool read_source_range(DatabaseFile* file, LocatedRange* range) {
  IpRecord record{};
  if (!source_get(file->source.get(), &record, file->position)) return false;
  range->start = record.start;
  range->end = record.end;
  range->country.assign(record.country);
  range->area.assign(record.area);
  return true;
}

// Reads the cursor's next range into the file's own output_range, then hands the texts to `range`.
// On false, the `*error` left by output_cursor_next tells the caller whether this was the end
// (empty) or damage.
bool read_output_range(DatabaseFile* file, LocatedRange* range, std::string* error) {
  OutputRange& read = file->output_range;
  if (!output_cursor_next(&file->output, &read, error)) return false;
  range->start = read.start;
  range->end = read.end;
  // Swapped, not copied: both keep their storage from one range to the next.
  range->country.swap(read.country);
  range->area.swap(read.area);
  return true;
}

}  // namespace

// Resets `*file` first, so nothing from an earlier open survives. The output format is tried
// first. The source format is tried only when it fails, and only for sizes that fit the reader's
// 32-bit length. A larger file fails with the output reader's error.
bool database_open(std::vector<std::uint8_t> bytes, DatabaseFile* file, std::string* error) {
  *file = DatabaseFile{};
  file->bytes = std::move(bytes);
  std::string output_error;
  if (output_cursor_open(file->bytes.data(), file->bytes.size(), &file->output, &output_error)) {
    file->kind = DatabaseKind::kOutput;
    return true;
  }
  if (file->bytes.size() <= UINT32_MAX) {
    // An empty vector may have no data pointer, so the reader gets an explicit null with length 0.
    file->source = ip_database_new(file->bytes.empty() ? nullptr : file->bytes.data(),
                                   static_cast<std::uint32_t>(file->bytes.size()), &source_ops);
    if (source_open(file->source.get())) {
      file->kind = DatabaseKind::kSource;
      return true;
    }
    // A source that does not open is dropped, so `*file` holds no half-opened handle.
    file->source.reset();
  }
  *error =
      "neither a source database (damaged or empty) nor an output database (" + output_error + ")";
  return false;
}

bool database_next(DatabaseFile* file, LocatedRange* range, std::string* error) {
  // Cleared first, so a false return with an empty `*error` always means the end.
  error->clear();
  if (file->kind == DatabaseKind::kSource ? !read_source_range(file, range)
                                          : !read_output_range(file, range, error)) {
    return false;
  }
  // `number` is the zero-based index of this range, used only in the message.
  const std::uint32_t number = file->position++;
  if (file->ended || range->start != file->next_start || range->end < range->start) {
    *error = "range " + std::to_string(number) + " (" + dotted_address(range->start) + "-" +
             dotted_address(range->end) + ") does not start where the one before it ended";
    return false;
  }
  file->ended = range->end == UINT32_MAX;
  file->next_start = range->end + 1;
  return true;
}

void append_dotted(std::string* out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 255;
    if (octet >= 100) *out += static_cast<char>('0' + octet / 100);
    if (octet >= 10) *out += static_cast<char>('0' + octet / 10 % 10);
    *out += static_cast<char>('0' + octet % 10);
    if (shift != 0) *out += '.';
  }
}

std::string dotted_address(std::uint32_t address) {
  std::string out;
  append_dotted(&out, address);
  return out;
}

// Compares the texts byte for byte and ignores where the ranges start and end.
bool same_location(const LocatedRange& a, const LocatedRange& b) {
  return a.country == b.country && a.area == b.area;
}

}  // namespace ipconv
