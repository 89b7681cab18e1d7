// Writer of CSV and TSV range lists; the forms are drawn in the header.
#include "csv/csv_writer.h"

#include "address/address.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace ipconv {
namespace {

void append_csv_field(std::string* out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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
  return text.find_first_of("\t\r\n") == std::string_view::npos;
}

void append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                std::string_view country, std::string_view area) {
  const char separator = form == TableForm::kCsv ? ',' : '\t';
  append_address(out, family, start);
  *out += separator;
  append_address(out, family, end);
  *out += separator;
  if (form == TableForm::kCsv) {
    append_csv_field(out, country);
    *out += ',';
    append_csv_field(out, area);
    *out += "\r\n";
  } else {
    *out += country;
    *out += '\t';
    *out += area;
    *out += '\n';
  }
}

}  // namespace

void table_append_header(std::string* out, TableForm form) {
  *out += form == TableForm::kCsv ? "start,end,country,area\r\n" : "start\tend\tcountry\tarea\n";
}

bool table_append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                      std::string_view country, std::string_view area) {
  if (form == TableForm::kTsv && (!tsv_can_carry(country) || !tsv_can_carry(area))) return false;
  // A table reads a range inside ::ffff:0:0/96 as IPv4: an IPv6 range
  // there without a location is left out, as it would read back as IPv4
  // addresses (a wider one says nothing of IPv4, and stays whole).
  if (family == Family::kIpv6 && country.empty() && area.empty() && start >= kIpv4MappedFirst &&
      end <= kIpv4MappedLast) {
    return true;
  }
  append_row(out, form, family, start, end, country, area);
  return true;
}

// Writes the ranges as CSV or TSV to the file or standard output, a block at
// a time; `*size` is the bytes written.
bool table_write(IpDatabase* ranges, TableForm form, TextEncoding encoding, bool bom,
                 const std::string& output, std::uint64_t* size, std::string* error) {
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
  table_append_header(&block, form);
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (!table_append_row(&block, form, record_family(record), record_start(record),
                          record_end(record), record.country, record.area)) {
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
