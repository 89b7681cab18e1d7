// A record's location fields as one line, for tests of readers that fill
// them: "name=text" for each field that is not empty, in vocabulary order,
// apart by spaces; "(two texts)" for a record that carries none.
#pragma once

#include <string>

#include "location/location.h"
#include "ranges/ip_database.h"

namespace ipconv::test {

inline std::string field_line(const IpRecord& record) {
  if (record.location == nullptr) return "(two texts)";
  std::string line;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (record.location->text[f].empty()) continue;
    if (!line.empty()) line += ' ';
    line += std::string(kFieldNames[f]) + "=" + std::string(record.location->text[f]);
  }
  return line;
}

// Each range with data of `db`, walked: its first address and its fields.
inline std::vector<std::string> field_lines(IpDatabase* db) {
  std::vector<std::string> lines;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db, &r, i); ++i) {
    if (db->has_data)
      lines.push_back(address_text(record_family(r), record_start(r)) + " " + field_line(r));
  }
  return lines;
}

}  // namespace ipconv::test
