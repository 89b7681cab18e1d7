// Writer of CSV and TSV range lists; the forms are drawn in the header.
#include "csv/csv_writer.h"

#include "address/address.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace ipconv {
namespace {

// Whether `text` holds one of the characters of `set` (a few): one pass
// over the text, where find_first_of searches the set once per character.
template <std::size_t N>
bool holds_any(std::string_view text, const char (&set)[N]) {
  for (const char c : text) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (c == set[i]) return true;
    }
  }
  return false;
}

void append_csv_field(std::string* out, std::string_view text) {
  if (!holds_any(text, ",\"\r\n")) {
    *out += text;
    return;
  }
  *out += '"';
  for (const char c : text) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

bool tsv_can_carry(std::string_view text) {
  return !holds_any(text, "\t\r\n");
}

void append_text(std::string* out, TableForm form, std::string_view text) {
  if (form == TableForm::kCsv) {
    append_csv_field(out, text);
  } else {
    *out += text;
  }
}

void append_range(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end) {
  const char separator = form == TableForm::kCsv ? ',' : '\t';
  append_address(out, family, start);
  *out += separator;
  append_address(out, family, end);
}

const char* line_end(TableForm form) { return form == TableForm::kCsv ? "\r\n" : "\n"; }

// A table reads a range inside ::ffff:0:0/96 as IPv4: an IPv6 range there
// without a location is left out, as it would read back as IPv4 addresses
// (a wider one says nothing of IPv4, and stays whole).
bool left_out(Family family, Uint128 start, Uint128 end, bool located) {
  return family == Family::kIpv6 && !located && start >= kIpv4MappedFirst &&
         end <= kIpv4MappedLast;
}

}  // namespace

void table_append_header(std::string* out, TableForm form, FieldSet columns) {
  if (columns == 0) {
    *out += form == TableForm::kCsv ? "start,end,country,area\r\n" : "start\tend\tcountry\tarea\n";
    return;
  }
  const char separator = form == TableForm::kCsv ? ',' : '\t';
  *out += "start";
  *out += separator;
  *out += "end";
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if ((columns & (FieldSet{1} << i)) == 0) continue;
    *out += separator;
    *out += kFieldNames[i];
  }
  *out += line_end(form);
}

bool table_append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                      std::string_view country, std::string_view area) {
  if (form == TableForm::kTsv && (!tsv_can_carry(country) || !tsv_can_carry(area))) return false;
  if (left_out(family, start, end, !country.empty() || !area.empty())) return true;
  const char separator = form == TableForm::kCsv ? ',' : '\t';
  append_range(out, form, family, start, end);
  *out += separator;
  append_text(out, form, country);
  *out += separator;
  append_text(out, form, area);
  *out += line_end(form);
  return true;
}

bool table_append_fields_row(std::string* out, TableForm form, FieldSet columns, Family family,
                             Uint128 start, Uint128 end, const Location* location) {
  const Location none;
  const Location& fields = location != nullptr ? *location : none;
  if (form == TableForm::kTsv) {
    for (const std::string_view text : fields.text) {
      if (!tsv_can_carry(text)) return false;
    }
  }
  if (left_out(family, start, end, (fields.fields() & columns) != 0)) return true;
  const char separator = form == TableForm::kCsv ? ',' : '\t';
  append_range(out, form, family, start, end);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if ((columns & (FieldSet{1} << i)) == 0) continue;
    *out += separator;
    append_text(out, form, fields.text[i]);
  }
  *out += line_end(form);
  return true;
}

bool table_append_record(std::string* out, TableForm form, FieldSet columns,
                         const IpRecord& record) {
  if (columns == 0) {
    return table_append_row(out, form, record_family(record), record_start(record),
                            record_end(record), record.country, record.area);
  }
  return table_append_fields_row(out, form, columns, record_family(record), record_start(record),
                                 record_end(record), record.location);
}

// Writes the ranges as CSV or TSV to the file or standard output, a block at
// a time; `*size` is the bytes written.
bool table_write(IpDatabase* ranges, TableForm form, FieldSet columns, TextEncoding encoding,
                 bool bom, const std::string& output, std::uint64_t* size, std::string* error) {
  constexpr std::size_t kBlockSize = 1 << 16;
  const bool to_stdout = output == "-";
  ReplacementFile file;
  if (!to_stdout && !replacement_begin(utf8_path(output), &file, error)) return false;
  if (to_stdout) platform_binary_stdout();
  std::string block;
  *size = 0;
  const auto emit = [&]() {
    *size += block.size();
    if (to_stdout) {
      console_write(stdout, block, encoding);
    } else if (!replacement_write(&file, reinterpret_cast<const std::uint8_t*>(block.data()),
                                  block.size(), error)) {
      return false;
    }
    block.clear();
    return true;
  };
  if (bom) block += "\xEF\xBB\xBF";
  table_append_header(&block, form, columns);
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (!table_append_record(&block, form, columns, record)) {
      *error = "range " + record_range_text(record) +
               ": a text holds a tab or a line break, which TSV cannot carry; write CSV";
      return false;
    }
    if (block.size() >= kBlockSize && !emit()) return false;
  }
  if (!emit()) return false;
  if (to_stdout) {
    std::fflush(stdout);
    if (std::ferror(stdout)) {
      *error = "could not be written";
      return false;
    }
    return true;
  }
  return replacement_commit(&file, error);
}

}  // namespace ipconv
