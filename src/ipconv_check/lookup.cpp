// ipconv-check lookup: the range and location of addresses in the files
// named with -f, or else in qqwry.dat and 17monipdb.dat, those of the two
// that are there.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "address/address.h"
#include "ipconv_check/check_command.h"
#include "location/place_split.h"

namespace ipconv {
namespace {

// The line of `file` for `address`, then, for a location with fields, a
// line for each field it has, under the range:
//
//   1.0.1.2
//     a.csv          1.0.1.0-1.0.1.255  "中国" "广东深圳电信"
//                      country: "中国"
//                      region: "广东省"
//
// false, with `*error` as the other
// commands word it, when the search finds the file damaged.
bool found_in(DatabaseFile* file, const IpAddress& address, std::size_t width, std::string* line,
              std::string* error) {
  *line = "  " + file->path;
  line->append(width + 1 - file->path.size(), ' ');
  IpRecord record{};
  const bool found = database_file_find(file, address, &record);
  *error = database_file_error(file);
  if (!error->empty()) return false;
  if (!found) {
    *line += "(no range)\n";
  } else {
    // A table laid out keeps a location's own place and area, empty for
    // one of other fields: it is shown by the two texts those make.
    std::string place = record.country;
    std::string area = record.area;
    if (record.location != nullptr && place.empty() && area.empty()) {
      compose_place(*record.location, &place, &area);
    }
    *line += record_range_text(record) + "  " + shown_location(place, area, file->encoding) + "\n";
    if (record.location != nullptr) {
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        const std::string_view text = record.location->text[f];
        if (text.empty()) continue;
        line->append(width + 5, ' ');
        *line += std::string(kFieldNames[f]) + ": " + quoted_text(text, file->encoding) + "\n";
      }
    }
  }
  return true;
}

// The database that can be searched by address, or a message why not.
bool open_searchable(const std::string& path, DatabaseFile* file) {
  if (!check_open(path, file)) return false;
  // A table or a region text is read whole and laid out first.
  std::string error;
  if (!database_file_lay_out(file, &error)) {
    check_fail(error);
    return false;
  }
  if (database_file_searchable(file)) return true;
  check_fail(path + ": a " + database_file_format_name(file) +
             " file cannot be searched by address");
  return false;
}

}  // namespace

int check_lookup(const std::vector<std::string>& files, const std::vector<std::string>& addresses) {
  std::vector<DatabaseFile> opened;
  if (!files.empty()) {
    opened.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!open_searchable(files[i], &opened[i])) return kExitUnusable;
    }
  } else {
    // The defaults that are there; one that is damaged is named and the
    // other still answers.
    for (const char* path : {kDefaultOutput, kDefaultSource}) {
      std::error_code ignored;
      if (!std::filesystem::exists(path, ignored)) continue;
      DatabaseFile file;
      if (open_searchable(path, &file)) opened.push_back(std::move(file));
    }
    if (opened.empty()) {
      return check_fail(std::string("no usable ") + kDefaultOutput + " or " + kDefaultSource +
                        " in this folder; name the files with -f");
    }
  }
  std::size_t width = 14;
  for (const DatabaseFile& file : opened) width = std::max(width, file.path.size());

  int status = kExitSuccess;
  for (const std::string& text : addresses) {
    IpAddress address;
    if (!parse_ip_address(text, &address)) {
      status = check_fail("not an IPv4 or IPv6 address: " + text);
      continue;
    }
    std::string report = address_text(address.family, address.value) + "\n";
    for (DatabaseFile& file : opened) {
      std::string line, error;
      if (!found_in(&file, address, width, &line, &error)) return check_fail(error);
      report += line;
    }
    check_print(report);
  }
  return status;
}

}  // namespace ipconv
