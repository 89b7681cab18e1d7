// ipconv-check dump: every range of a database as CSV or TSV: the columns
// country and area of a file of two texts, as tables have always had them;
// else a column for each field that any range of the file has.
#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "address/address.h"
#include "csv/csv_writer.h"
#include "ipconv_check/check_command.h"
#include "platform/platform.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

// The record's location in UTF-8: its fields, or its two texts as place
// and area where it has none; `storage` holds the converted texts.
// `*replaced` counts the texts that held bytes not of code page 936.
Location utf8_location(const IpRecord& record, TextEncoding encoding,
                       std::array<std::string, kFieldCount>* storage, std::size_t* replaced) {
  Location location;
  if (record.location != nullptr) {
    location = *record.location;
  } else {
    location[Field::kPlace] = record.country;
    location[Field::kArea] = record.area;
  }
  if (encoding != TextEncoding::kGbk) return location;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    (*storage)[f].clear();
    *replaced += cp936_append_utf8(location.text[f], &(*storage)[f]) != 0;
    location.text[f] = (*storage)[f];
  }
  return location;
}

// The fields that any range of `path` has, read on a second opening of
// it; a file that breaks gives those before, and the dump then says why.
FieldSet fields_of_file(const std::string& path, FamilyChoice families) {
  DatabaseFile file;
  std::string error;
  if (!database_file_open(path, check_chosen_texts(), &file, &error)) return 0;
  FieldSet present = 0;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    if (!(record.ipv6 ? families.ipv6 : families.ipv4)) continue;
    if (record.location != nullptr) present |= record.location->fields();
  }
  return present;
}

// A range as read from standard input, which cannot be read twice.
struct HeldRow {
  IpRecord record;
  std::string country;  // its place and area, where it has fields
  std::string area;
  std::string fields;  // as location_fields_text makes them
  bool has_fields;
};

}  // namespace

int check_dump(const std::string& path, bool tsv, FamilyChoice families) {
  DatabaseFile file;
  if (!check_open(path, &file)) return kExitUnusable;
  platform_binary_stdout();  // the line ends are the format's own
  const TableForm form = tsv ? TableForm::kTsv : TableForm::kCsv;
  constexpr std::size_t kFlushAt = 1 << 16;
  const bool from_stdin = path == "-";
  FieldSet columns = from_stdin || !file.db->gives_fields
                         ? 0
                         : table_columns(fields_of_file(path, families));

  std::string block;
  std::string country;
  std::string area;
  std::string error;
  std::size_t replaced_texts = 0;
  std::array<std::string, kFieldCount> storage;
  std::vector<HeldRow> held;
  const auto append = [&](const IpRecord& record) {
    if (columns == 0) {
      if (file.encoding == TextEncoding::kGbk) {
        country.clear();
        area.clear();
        replaced_texts += cp936_append_utf8(record.country, &country) != 0;
        replaced_texts += cp936_append_utf8(record.area, &area) != 0;
      } else {
        country.assign(record.country);
        area.assign(record.area);
      }
      return table_append_row(&block, form, record_family(record), record_start(record),
                              record_end(record), country, area);
    }
    const Location location = utf8_location(record, file.encoding, &storage, &replaced_texts);
    return table_append_fields_row(&block, form, columns, record_family(record),
                                   record_start(record), record_end(record), &location);
  };
  const auto refuse = [&](const IpRecord& record) {
    check_print(block);
    check_fail("range " + record_range_text(record) +
               ": a text holds a tab or a line break, which TSV cannot carry; dump it as CSV");
    return kExitDifferent;
  };

  // Rows go out as they are read, a block at a time; those of standard
  // input once all are read, when the columns are known.
  if (!from_stdin) table_append_header(&block, form, columns);
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    if (!(record.ipv6 ? families.ipv6 : families.ipv4)) continue;
    if (from_stdin) {
      HeldRow row{record, record.country, record.area, {}, record.location != nullptr};
      if (row.has_fields) {
        row.country = (*record.location)[Field::kPlace];
        row.area = (*record.location)[Field::kArea];
        location_fields_text(*record.location, &row.fields);
        columns |= record.location->fields();
      }
      held.push_back(std::move(row));
      continue;
    }
    if (!append(record)) return refuse(record);
    if (block.size() >= kFlushAt) {
      check_print(block);
      block.clear();
    }
  }
  if (from_stdin) {
    columns = table_columns(columns);
    table_append_header(&block, form, columns);
    Location fields;
    for (HeldRow& row : held) {
      row.record.country = row.country.c_str();
      row.record.area = row.area.c_str();
      row.record.location = nullptr;
      if (row.has_fields) {
        fields = Location{};
        fields[Field::kPlace] = row.record.country;  // location_fields_text leaves these out
        fields[Field::kArea] = row.record.area;
        location_of_fields_text(row.fields, &fields);
        row.record.location = &fields;
      }
      if (!append(row.record)) return refuse(row.record);
    }
  }
  check_print(block);
  std::fflush(stdout);
  if (!error.empty()) return check_fail(error);
  if (replaced_texts != 0) {
    check_fail(counted(replaced_texts, "text holds", "texts hold") +
               " bytes that are not code page 936; they show U+FFFD there");
  }
  return std::ferror(stdout) ? kExitUnusable : kExitSuccess;
}

}  // namespace ipconv
