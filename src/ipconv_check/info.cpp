// ipconv-check info: what each database file is and holds, read whole.
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "ipconv_check/check_command.h"
#include "ipdb/ipdb_reader.h"
#include "ipv6wry/ipv6wry_reader.h"
#include "mmdb/mmdb_reader.h"
#include "xdb/xdb_reader.h"

namespace ipconv {
namespace {

// "  name           value"
std::string row(const std::string& name, const std::string& value) {
  constexpr std::size_t kWidth = 15;
  std::string line = "  " + name;
  line.append(name.size() < kWidth ? kWidth - name.size() : 1, ' ');
  return line + value + "\n";
}

// The report of one file; false, with the message given, when it cannot be
// read whole.
bool describe(const std::string& path, std::string* report) {
  DatabaseFile file;
  std::string error;
  // A MaxMind DB whose texts the paths do not find is still described,
  // without its locations.
  bool texts_known = true;
  if (!database_file_open(path, check_chosen_texts(), &file, &error)) {
    if (file.format != DatabaseFormat::kMmdb || file.db == nullptr ||
        mmdb_reader_problem(file.db.get()) != MmdbProblem::kChoice) {
      check_fail(error);
      return false;
    }
    ReadOptions no_texts = check_chosen_texts();
    no_texts.country_paths.clear();
    no_texts.area_paths.clear();
    texts_known = false;
    error.clear();
    if (!database_file_open(path, no_texts, &file, &error)) {
      check_fail(error);
      return false;
    }
  }
  std::uint64_t ranges = 0;
  std::uint64_t ipv6_ranges = 0;
  StringMap<bool> locations;
  std::string key;
  std::string last_country;
  std::string last_area;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    if (!database_file_covers(&file, record)) continue;
    ++ranges;
    ipv6_ranges += record.ipv6;
    key.assign(record.country);
    key += '\0';
    key += record.area;
    if (locations.find(std::string_view(key)) == locations.end()) locations.emplace(key, true);
    last_country.assign(record.country);
    last_area.assign(record.area);
  }
  if (!error.empty()) {
    check_fail(error);
    return false;
  }
  std::uint64_t size = file.image.size;
  if (file.image.data == nullptr) {
    std::error_code failed;
    size = std::filesystem::file_size(utf8_path(path), failed);
    if (failed) size = 0;
  }
  *report += path + "\n";
  *report += row("format", database_file_format_name(&file));
  *report +=
      row("families", ipv6_ranges == 0 ? "IPv4"
                      : ipv6_ranges == ranges
                          ? "IPv6"
                          : "IPv4 and IPv6 (" + std::to_string(ipv6_ranges) + " IPv6 ranges)");
  *report += row("ranges", std::to_string(ranges) +
                               (file.format == DatabaseFormat::kMmdb ? " with data" : ""));
  *report += row("locations", texts_known ? std::to_string(locations.size()) + " distinct"
                                          : "(name the texts with --country and --area)");
  *report += row("texts", file.format == DatabaseFormat::kSource ? "UTF-8 (read as GBK)"
                          : file.encoding == TextEncoding::kGbk  ? "GBK (code page 936)"
                                                                 : "UTF-8");
  if (size != 0) *report += row("size", counted(size, "byte", "bytes"));
  switch (file.format) {
    case DatabaseFormat::kQqwry:
    case DatabaseFormat::kSource:
      // The last range's location names the release, as publishers write it.
      if (ranges != 0) {
        *report += row("version record", shown_location(last_country, last_area, file.encoding));
      }
      break;
    case DatabaseFormat::kMmdb:
      for (const auto& [name, value] : mmdb_reader_metadata(file.db.get())) {
        if (!value.empty()) *report += row(name, value);
      }
      break;
    case DatabaseFormat::kIpv6wry:
      *report += row("layout", ipv6wry_reader_layout(file.db.get()));
      break;
    case DatabaseFormat::kXdb:
      *report += row("layout", xdb_reader_layout(file.db.get()));
      break;
    case DatabaseFormat::kIpdb:
      for (const auto& [name, value] : ipdb_reader_metadata(file.db.get())) {
        *report += row(name, value);
      }
      break;
    case DatabaseFormat::kTable:
    case DatabaseFormat::kRegionText:
    case DatabaseFormat::kDatx:
      break;
  }
  return true;
}

}  // namespace

int check_info(const std::vector<std::string>& paths) {
  int status = kExitSuccess;
  for (const std::string& path : paths) {
    std::string report;
    if (describe(path, &report)) {
      check_print(report);
    } else {
      status = kExitUnusable;
    }
  }
  return status;
}

}  // namespace ipconv
