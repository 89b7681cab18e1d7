// ipconv-check dump: every range of a database as CSV or TSV.
#include <cstdio>
#include <filesystem>

#include "address/address.h"
#include "csv/csv_writer.h"
#include "ipconv_check/check_command.h"
#include "platform/platform.h"
#include "text/codepage.h"

namespace ipconv {

int check_dump(const std::string& path, bool tsv, FamilyChoice families) {
  DatabaseFile file;
  if (!check_open(path, &file)) return kExitUnusable;
  platform_binary_stdout();  // the line ends are the format's own
  const TableForm form = tsv ? TableForm::kTsv : TableForm::kCsv;
  constexpr std::size_t kFlushAt = 1 << 16;

  // Rows go out as they are read, a block at a time.
  std::string block;
  table_append_header(&block, form);
  std::string country;
  std::string area;
  std::string error;
  std::size_t replaced_texts = 0;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    if (!(record.ipv6 ? families.ipv6 : families.ipv4)) continue;
    if (file.encoding == TextEncoding::kGbk) {
      country.clear();
      area.clear();
      replaced_texts += cp936_append_utf8(record.country, &country) != 0;
      replaced_texts += cp936_append_utf8(record.area, &area) != 0;
    } else {
      country.assign(record.country);
      area.assign(record.area);
    }
    if (!table_append_row(&block, form, record_family(record), record_start(record),
                          record_end(record), country, area)) {
      check_print(block);
      check_fail("range " + record_range_text(record) +
                 ": a text holds a tab or a line break, which TSV cannot carry; dump it as CSV");
      return kExitDifferent;
    }
    if (block.size() >= kFlushAt) {
      check_print(block);
      block.clear();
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
