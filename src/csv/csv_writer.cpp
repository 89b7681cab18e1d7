// Writer of CSV and TSV range lists; the forms are drawn in the header.
#include "csv/csv_writer.h"

#include "base/address.h"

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

}  // namespace

void table_append_header(std::string* out, TableForm form) {
  *out += form == TableForm::kCsv ? "start,end,country,area\r\n" : "start\tend\tcountry\tarea\n";
}

bool table_append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                      std::string_view country, std::string_view area) {
  if (form == TableForm::kTsv && (!tsv_can_carry(country) || !tsv_can_carry(area))) return false;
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
  return true;
}

}  // namespace ipconv
