// ipconv-check info: what each database file is and holds, read whole.
#include <filesystem>
#include <string>
#include <vector>

#include "ipconv_check/check_command.h"
#include "text/text.h"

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
  // A file whose texts the options do not find (a MaxMind DB's paths that
  // lead to no text) is still described, without its locations.
  bool texts_known = true;
  if (!database_file_open(path, check_chosen_texts(), &file, &error)) {
    if (!file.options_refused) {
      check_fail(error);
      return false;
    }
    ReadOptions no_texts = check_chosen_texts();
    no_texts.values.set("--country", "");
    no_texts.values.set("--area", "");
    texts_known = false;
    error.clear();
    if (!database_file_open(path, no_texts, &file, &error)) {
      check_fail(error);
      return false;
    }
  }
  std::uint64_t ranges = 0;
  std::uint64_t ipv6_ranges = 0;
  std::uint64_t without_data = 0;
  StringMap<bool> locations;
  std::string key;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    if (!database_file_covers(&file, record)) {
      ++without_data;
      continue;
    }
    ++ranges;
    ipv6_ranges += record.ipv6;
    key.assign(record.country);
    key += '\0';
    key += record.area;
    if (locations.find(std::string_view(key)) == locations.end()) locations.emplace(key, true);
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
  *report += row("ranges",
                 std::to_string(ranges) + (without_data != 0 ? " with data" : ""));
  *report += row("locations", texts_known ? std::to_string(locations.size()) + " distinct"
                                          : "(name the texts with --country and --area)");
  InfoRows rows = {
      {"texts", file.encoding == TextEncoding::kGbk ? "GBK (code page 936)" : "UTF-8"}};
  if (size != 0) rows.push_back({"size", counted(size, "byte", "bytes")});
  if (file.format->info != nullptr) file.format->info(file.db.get(), &rows);
  for (const auto& [name, value] : rows) *report += row(name, value);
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
