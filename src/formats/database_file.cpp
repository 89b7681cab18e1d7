// Database files of any format, told apart by their content.
#include "formats/database_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "address/address.h"
#include "formats/format_list.h"
#include "text/codepage.h"
#include "text/text.h"

namespace ipconv {
namespace {

// "PATH: damaged FORMAT file: WHY", with where on a second line; a sound
// file whose options ask for what it lacks is not called damaged.
std::string problem_message(const DatabaseFile* file, const ReadProblem& problem) {
  if (problem.whole) return problem.why;
  if (file->format->open_stream != nullptr) return problem.why;  // "NAME:LINE: ..." already
  if (file->format->lines) {                                     // "PATH:LINE: why"
    return file->path + ":" + (problem.place.empty() ? "" : problem.place + ":") + " " +
           problem.why;
  }
  if (!problem.damaged) return file->path + ": " + problem.why;
  std::string message = file->path + ": damaged " + file->format->name + " file: " + problem.why;
  if (!problem.place.empty()) message += "\n  (" + problem.place + ")";
  return message;
}

// Opens the image as `format`; false with `*error` when its reader refuses it.
bool open_whole(DatabaseFile* file, const Format& format, const ReadOptions& given,
                std::string* error) {
  file->format = &format;
  file->encoding = format.encoding;
  ReadOptions options = given;
  options.name = file->path;
  ReadProblem problem;
  if (format.open(file->image.data.get(), file->image.size, options, &file->db, &problem)) {
    return true;
  }
  file->options_refused = !problem.damaged;
  *error = problem_message(file, problem);
  return false;
}

bool open_table(DatabaseFile* file, std::FILE* stream, const ReadOptions& options,
                std::string* error) {
  const Format& format = table_format();
  file->format = &format;
  file->encoding =
      options.values.get("--encoding") == "gbk" ? TextEncoding::kGbk : TextEncoding::kUtf8;
  ReadProblem problem;
  if (format.open_stream(stream, file->path, options, &file->db, &problem)) return true;
  *error = problem.why;
  return false;
}

std::string not_a_database(const std::string& path) {
  return path + ": not a database (none of " + probed_format_names() +
         "; name the columns of a table without a header line with --columns)";
}

// Whether the user's words make the file a table: columns named for it, or
// a name that ends as a table's does (.csv, .tsv).
bool named_a_table(const std::string& path, const ReadOptions& options) {
  return options.values.has("--columns") || format_of_output_name(path).open_stream != nullptr;
}

// The format the probes choose; false with `*error` when none is sure. A
// table named by the user's words is a candidate with that evidence.
bool choose_format(const std::string& path, const ProbeInput& input, int table_evidence,
                   const Format** chosen, int* score, std::string* error) {
  ProbeResult result = probe_formats(input);
  if (table_evidence > result.score) result = {&table_format(), nullptr, table_evidence};
  if (result.best == nullptr) {
    // A file of a format that is not read, which a format knows, is named.
    for (const Format* format : all_formats()) {
      if (format->not_read == nullptr) continue;
      const std::string why = format->not_read(input);
      if (!why.empty()) {
        *error = path + ": " + why;
        return false;
      }
    }
    *error = not_a_database(path);
    return false;
  }
  if (result.tied != nullptr) {
    *error = path + ": not a database that can be told for sure: it could be " + result.best->name +
             " or " + result.tied->name;
    return false;
  }
  *chosen = result.best;
  *score = result.score;
  return true;
}

// Opens the image as the chosen format; a format chosen on weak evidence
// that its reader refuses makes the file not a database.
bool open_chosen(DatabaseFile* file, const Format& chosen, int score, const ReadOptions& options,
                 std::string* error) {
  if (open_whole(file, chosen, options, error)) return true;
  if (score < kProbeConfident) {
    const std::string prefix = file->path + ": damaged " + chosen.name + " file: ";
    if (error->compare(0, prefix.size(), prefix) == 0) {
      *error = file->path + ": not a database, or a damaged " + chosen.name +
               " file: " + error->substr(prefix.size());
    }
  }
  return false;
}

}  // namespace

const char* database_file_format_name(const DatabaseFile* file) {
  return file->format->name_of != nullptr ? file->format->name_of(file->db.get())
                                          : file->format->name;
}

bool database_file_open(const std::string& path, const ReadOptions& options, DatabaseFile* file,
                        std::string* error) {
  *file = DatabaseFile{};
  file->path = path;
  if (path == "-") return open_table(file, stdin, options, error);

  std::uint64_t size = 0;
  std::string why;
  bool regular;
  file->stream = open_input_file(utf8_path(path), &size, &regular, &why);
  if (file->stream == nullptr) {
    *error = path + ": " + why;
    return false;
  }
  // A pipe or a device cannot be probed and read again: it is read as a
  // table as it comes, as standard input is.
  if (!regular) return open_table(file, file->stream.get(), options, error);
  // The probes see the head and the tail.
  std::FILE* stream = file->stream.get();
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kProbeHeadSize)));
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kProbeTailSize);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (std::fread(head.data(), 1, head.size(), stream) != head.size() ||
      std::fseek(stream, static_cast<long>(size - tail_size), SEEK_SET) != 0 ||
      std::fread(tail.data(), 1, tail.size(), stream) != tail.size()) {
    *error = path + ": could not be read";
    return false;
  }
  const Format* chosen;
  int score;
  const ProbeInput input{head.data(), head.size(), tail.data(), tail.size(), size};
  const int table_evidence = named_a_table(path, options) ? kProbeNamed : 0;
  if (!choose_format(path, input, table_evidence, &chosen, &score, error)) return false;
  if (chosen->open_stream != nullptr) {
    std::fseek(stream, 0, SEEK_SET);
    return open_table(file, stream, options, error);
  }
  FileImage image;
  if (!file_image_read(stream, size, &image, &why)) {
    *error = path + ": " + why;
    return false;
  }
  file->stream.reset();
  file->image = std::move(image);
  return open_chosen(file, *chosen, score, options, error);
}

bool database_file_open_image(const std::string& name, FileImage image, const ReadOptions& options,
                              DatabaseFile* file, std::string* error) {
  *file = DatabaseFile{};
  file->path = name;
  file->image = std::move(image);
  const std::uint8_t* data = file->image.data.get();
  const std::size_t size = file->image.size;
  const std::size_t tail_size = std::min(size, kProbeTailSize);
  const ProbeInput input{data, std::min(size, kProbeHeadSize), data + size - tail_size, tail_size,
                         size};
  const Format* chosen;
  int score;
  if (!choose_format(name, input, 0, &chosen, &score, error)) return false;
  if (chosen->open_stream != nullptr) {
    *error = not_a_database(name);  // tables are read from files and streams
    return false;
  }
  return open_chosen(file, *chosen, score, options, error);
}

bool database_file_get(DatabaseFile* file, IpRecord* record, std::string* error) {
  error->clear();
  if (ip_database_get(file->db.get(), record, file->position)) {
    ++file->position;
    return true;
  }
  *error = database_file_error(file);
  return false;
}

std::string database_file_error(const DatabaseFile* file) {
  if (file->layers != nullptr || file->db == nullptr) return "";  // laid out, or not open
  const ReadProblem problem = read_problem_of(file->db.get());
  return problem.why.empty() ? "" : problem_message(file, problem);
}

bool database_file_lay_out(DatabaseFile* file, std::string* error) {
  if (!file->format->lines) return true;
  auto map = std::make_unique<LayerMap>();
  IpRecord record{};
  while (database_file_get(file, &record, error)) {
    if (database_file_covers(file, record)) layer_map_add_record(map.get(), record, file->encoding);
  }
  if (!error->empty()) return false;
  layer_map_commit(map.get());
  file->db = layer_map_database(map.get(), file->encoding);
  file->layers = std::move(map);
  file->stream.reset();
  file->position = 0;
  return true;
}

bool database_file_searchable(const DatabaseFile* file) {
  return file->layers != nullptr || (file->db != nullptr && file->db->ops->find != nullptr);
}

bool database_file_find(DatabaseFile* file, const IpAddress& address, IpRecord* record) {
  if (!database_file_searchable(file)) return false;
  if (file->layers != nullptr) {
    *record = IpRecord{};
    return layer_map_find(file->layers.get(), address.family, address.value, record, &file->found);
  }
  return ip_database_find(file->db.get(), record, address.family, address.value) &&
         database_file_covers(file, *record);
}

bool database_file_has_data(const DatabaseFile* file) {
  return file->db->has_data;
}

bool database_file_covers(const DatabaseFile* file, const IpRecord& record) {
  return database_file_has_data(file) && record_has_location(record);
}

bool database_next(DatabaseFile* file, LocatedRange* range, std::string* error) {
  IpRecord record{};
  if (!database_file_get(file, &record, error)) return false;
  range->family = record_family(record);
  range->start = record_start(record);
  range->end = record_end(record);
  if (record.text_key != kUnknownTexts && record.text_key == range->text_key &&
      range->keyed_by == file) {
    // The texts it holds already.
  } else if (file->texts_as_utf8 && file->encoding == TextEncoding::kGbk) {
    range->country.clear();
    range->area.clear();
    cp936_append_utf8(record.country, &range->country);
    cp936_append_utf8(record.area, &range->area);
  } else {
    range->country.assign(record.country);
    range->area.assign(record.area);
  }
  range->text_key = record.text_key;
  range->keyed_by = file;
  // IPv6 follows the whole of IPv4, or comes alone.
  if (range->family != file->family && range->family == Family::kIpv6 &&
      (file->ended || file->position == 1)) {
    file->family = Family::kIpv6;
    file->next_start = 0;
    file->ended = false;
  }
  if (file->ended || range->family != file->family || range->start != file->next_start) {
    *error = file->path + ": ranges that do not follow one another\n  (range " +
             std::to_string(file->position - 1) + ", " +
             range_text(range->family, range->start, range->end) +
             ", does not start where the one before it ended)";
    return false;
  }
  file->ended = range->end == family_max(range->family);
  file->next_start = range->end + 1;
  return true;
}

bool same_location(const LocatedRange& a, const LocatedRange& b) {
  if (a.text_key != kUnknownTexts && a.text_key == b.text_key && a.keyed_by == b.keyed_by) {
    return true;  // one key of one file: the same texts
  }
  return a.country == b.country && a.area == b.area;
}

}  // namespace ipconv
