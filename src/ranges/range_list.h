// The range list: neighbouring records with the same location merged into
// one entry. It is itself a database: `get` hands out its entries in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ranges/ip_database.h"

namespace ipconv {

struct RangeEntry {
  std::uint32_t start;  // start of the first record merged in
  std::uint32_t end;    // end of the last record merged in
  std::string country;  // GBK, owned
  std::string area;     // GBK, owned, may be empty
  std::uint32_t texts;  // the source's number for the texts, or kUnknownTexts
};

// A RangeList is an IpDatabase whose `priv` holds a std::vector<RangeEntry>.
using RangeList = IpDatabase;

bool range_list_nop(IpDatabase* db);
bool range_list_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
// Frees the entry list; texts handed out by range_list_get die with it.
void range_list_close(IpDatabase* db);

inline constexpr IpDatabaseOps range_list_ops = {
    .open = range_list_nop,
    .get = range_list_get,
    .find = nullptr,  // a range list cannot be searched by address
    .close = range_list_close,
    .find6 = nullptr,
};

// Reads every record of `source` (opened) and merges runs of equal (country,
// area). Throws std::bad_alloc or std::length_error when memory runs out;
// `source` is left as it was.
IpDatabasePtr build_range_list(IpDatabase* source);

}  // namespace ipconv
