// ipconv-check lookup: the range and location of addresses in qqwry.dat,
// and in 17monipdb.dat when there is one.
#include <cstdio>
#include <filesystem>

#include "base/address.h"
#include "check/check_command.h"

namespace ipconv {
namespace {

std::string found_in(DatabaseFile* file, std::uint32_t address) {
  char label[32];
  std::snprintf(label, sizeof label, "  %-14s ", file->path.c_str());
  IpRecord record{};
  IpDatabase* db = file->db.get();
  if (db->ops->find == nullptr || !db->ops->find(db, &record, address)) {
    return label + std::string("(no range)\n");
  }
  return label + dotted_address(record.start) + "-" + dotted_address(record.end) + "  " +
         shown_location(record.country, record.area, file->encoding) + "\n";
}

// The database that can be searched by address, or a message why not.
bool open_searchable(const std::string& path, DatabaseFile* file) {
  if (!check_open(path, file)) return false;
  if (file->db->ops->find != nullptr) return true;
  check_fail(path + ": a " + database_format_name(file->format) +
             " file cannot be searched by address");
  return false;
}

}  // namespace

int check_lookup(const std::vector<std::string>& addresses) {
  DatabaseFile output;
  DatabaseFile source;
  if (!open_searchable(kDefaultOutput, &output)) return kExitUnusable;
  // The source is optional, but one that is there must be usable.
  std::error_code ignored;
  const bool have_source = std::filesystem::exists(kDefaultSource, ignored);
  if (have_source && !open_searchable(kDefaultSource, &source)) return kExitUnusable;

  int status = kExitSuccess;
  for (const std::string& text : addresses) {
    std::uint32_t address;
    if (!parse_dotted_quad(text, &address)) {
      status = check_fail("not a dotted IPv4 address: " + text);
      continue;
    }
    std::string report = dotted_address(address) + "\n" + found_in(&output, address);
    if (have_source) report += found_in(&source, address);
    check_print(report);
  }
  return status;
}

}  // namespace ipconv
