// Database files of any format, told apart by their content.
#include "formats/database_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/address.h"
#include "base/bytes.h"
#include "csv/csv_reader.h"
#include "database/source_reader.h"
#include "mmdb/mmdb_reader.h"
#include "output/output_reader.h"
#include "platform/codepage.h"

namespace ipconv {
namespace {

constexpr std::size_t kHeadSize = 4096;

// A source whose header counts entries that fit in the file is taken for
// one; what breaks after that makes it damaged, not something else.
bool looks_like_source(const std::uint8_t* head, std::size_t head_size, std::uint64_t size) {
  if (head_size < kSourceHeaderSize) return false;
  const std::uint32_t header_word = load_be32(head);
  if (header_word < kSourceHeaderBase + kSourceEntrySize) return false;
  const std::uint64_t count = (header_word - kSourceHeaderBase) >> 3;
  return kSourceTableOffset + count * kSourceEntrySize <= size;
}

std::string damaged(const DatabaseFile* file, const std::string& why, const std::string& place) {
  std::string message =
      file->path + ": damaged " + database_format_name(file->format) + " file: " + why;
  if (!place.empty()) message += "\n  (" + place + ")";
  return message;
}

bool open_binary(DatabaseFile* file, const ReadOptions& options, std::string* error) {
  const std::uint8_t* data = file->image.data.get();
  const std::size_t size = file->image.size;
  std::string why;
  if (output_image_matches(data, size, &why)) {
    file->format = DatabaseFormat::kQqwry;
    file->encoding = TextEncoding::kGbk;
    file->db = output_reader_new(data, size);
    if (output_reader_open(file->db.get())) return true;
    *error = damaged(file, output_reader_error(file->db.get()), "");
    return false;
  }
  if (mmdb_image_matches(data, size)) {
    file->format = DatabaseFormat::kMmdb;
    file->encoding = TextEncoding::kUtf8;
    file->db = mmdb_reader_new(data, size, options);
    if (mmdb_reader_open(file->db.get())) return true;
    *error = damaged(file, mmdb_reader_error(file->db.get()), "");
    return false;
  }
  if (!why.empty()) {
    file->format = DatabaseFormat::kQqwry;
    *error = damaged(file, why, "");
    return false;
  }
  file->format = DatabaseFormat::kSource;
  file->encoding = TextEncoding::kGbk;
  file->db = ip_database_new(data, static_cast<std::uint32_t>(size), &source_ops);
  if (source_open(file->db.get())) return true;
  *error = damaged(file, source_failure_reason(file->db.get()), "");
  return false;
}

bool open_table(DatabaseFile* file, std::FILE* stream, std::string* error) {
  file->format = DatabaseFormat::kTable;
  file->encoding = TextEncoding::kUtf8;
  file->db = csv_reader_new(stream, file->path);
  if (csv_reader_open(file->db.get())) return true;
  *error = csv_reader_error(file->db.get());
  return false;
}

std::string not_a_database(const std::string& path) {
  return path +
         ": not a database (neither 17monipdb.dat, qqwry.dat, MaxMind DB, nor CSV or TSV with "
         "a header line)";
}

}  // namespace

const char* database_format_name(DatabaseFormat format) {
  switch (format) {
    case DatabaseFormat::kSource:
      return "17monipdb.dat";
    case DatabaseFormat::kQqwry:
      return "qqwry.dat";
    case DatabaseFormat::kTable:
      return "CSV";
    case DatabaseFormat::kMmdb:
      return "MaxMind DB";
  }
  return "";
}

bool database_file_open(const std::string& path, const ReadOptions& options, DatabaseFile* file,
                        std::string* error) {
  *file = DatabaseFile{};
  file->path = path;
  if (path == "-") return open_table(file, stdin, error);

  std::uint64_t size = 0;
  std::string why;
  file->stream = open_regular_file(path, &size, &why);
  if (file->stream == nullptr) {
    *error = path + ": " + why;
    return false;
  }
  std::uint8_t head[kHeadSize];
  const std::size_t head_size = std::fread(head, 1, sizeof head, file->stream.get());
  std::string qqwry_damage;
  bool binary = (head_size >= 8 &&
                 (output_image_matches(head, size, &qqwry_damage) || !qqwry_damage.empty())) ||
                looks_like_source(head, head_size, size);
  if (!binary) {
    // A MaxMind DB file has its metadata marker in its last 128 KiB.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kMmdbMetadataMaxSize);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    binary = std::fseek(file->stream.get(), static_cast<long>(size - tail_size), SEEK_SET) == 0 &&
             std::fread(tail.data(), 1, tail.size(), file->stream.get()) == tail.size() &&
             mmdb_image_matches(tail.data(), tail.size());
  }
  if (binary) {
    FileImage image;
    if (!file_image_read(file->stream.get(), size, &image, &why)) {
      *error = path + ": " + why;
      return false;
    }
    file->stream.reset();
    return database_file_open_image(path, std::move(image), options, file, error);
  }
  if (csv_header_recognised(std::string_view(reinterpret_cast<const char*>(head), head_size))) {
    std::fseek(file->stream.get(), 0, SEEK_SET);
    return open_table(file, file->stream.get(), error);
  }
  *error = not_a_database(path);
  return false;
}

bool database_file_open_image(const std::string& name, FileImage image, const ReadOptions& options,
                              DatabaseFile* file, std::string* error) {
  *file = DatabaseFile{};
  file->path = name;
  file->image = std::move(image);
  std::string why;
  const std::uint8_t* data = file->image.data.get();
  const std::size_t size = file->image.size;
  if ((size >= 8 && (output_image_matches(data, size, &why) || !why.empty())) ||
      mmdb_image_matches(data, size) || looks_like_source(data, size, size)) {
    return open_binary(file, options, error);
  }
  *error = not_a_database(name);
  return false;
}

bool database_file_get(DatabaseFile* file, IpRecord* record, std::string* error) {
  error->clear();
  if (ip_database_get(file->db.get(), record, file->position)) {
    ++file->position;
    return true;
  }
  switch (file->format) {
    case DatabaseFormat::kSource:
      break;  // checked whole when it opened
    case DatabaseFormat::kQqwry:
      if (!output_reader_error(file->db.get()).empty()) {
        *error = damaged(file, output_reader_error(file->db.get()),
                         output_reader_error_place(file->db.get()));
      }
      break;
    case DatabaseFormat::kTable:
      *error = csv_reader_error(file->db.get());
      break;
    case DatabaseFormat::kMmdb:
      if (!mmdb_reader_error(file->db.get()).empty()) {
        *error = damaged(file, mmdb_reader_error(file->db.get()), "");
      }
      break;
  }
  return false;
}

bool database_next(DatabaseFile* file, LocatedRange* range, std::string* error) {
  IpRecord record{};
  if (!database_file_get(file, &record, error)) return false;
  range->start = record.start;
  range->end = record.end;
  if (file->texts_as_utf8 && file->encoding == TextEncoding::kGbk) {
    range->country.clear();
    range->area.clear();
    cp936_append_utf8(record.country, &range->country);
    cp936_append_utf8(record.area, &range->area);
  } else {
    range->country.assign(record.country);
    range->area.assign(record.area);
  }
  if (file->ended || range->start != file->next_start) {
    *error = file->path + ": ranges that do not follow one another\n  (range " +
             std::to_string(file->position - 1) + ", " + dotted_address(range->start) + "-" +
             dotted_address(range->end) + ", does not start where the one before it ended)";
    return false;
  }
  file->ended = range->end == UINT32_MAX;
  file->next_start = range->end + 1;
  return true;
}

bool same_location(const LocatedRange& a, const LocatedRange& b) {
  return a.country == b.country && a.area == b.area;
}

}  // namespace ipconv
