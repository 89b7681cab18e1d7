// Range merging.
#include "ranges/range_list.h"

#include <cstring>
#include <memory>

namespace ipconv {
namespace {

using EntryList = std::vector<RangeEntry>;

EntryList* entries_of(IpDatabase* db) { return static_cast<EntryList*>(db->priv); }

// Equal texts have the same length and the same bytes.
bool same_text(const std::string& held, const char* text, std::size_t length) {
  return held.size() == length && std::memcmp(held.data(), text, length) == 0;
}

}  // namespace

bool range_list_nop(IpDatabase*) { return true; }

bool range_list_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (position >= db->count) return false;
  const RangeEntry& entry = (*entries_of(db))[position];
  record->start = entry.start;
  record->end = entry.end;
  record->country = entry.country.c_str();
  record->area = entry.area.c_str();
  record->texts = entry.texts;
  return true;
}

void range_list_close(IpDatabase* db) {
  delete entries_of(db);
  db->priv = nullptr;
  db->count = 0;
}

IpDatabasePtr build_range_list(IpDatabase* source) {
  IpDatabasePtr list = ip_database_new(nullptr, 0, &range_list_ops);
  if (!range_list_nop(list.get())) return nullptr;

  auto owned = std::make_unique<EntryList>();
  if (source->count != 0) {
    owned->reserve(source->count);
  }
  EntryList& entries = *owned;
  list->priv = owned.release();  // from here on range_list_close frees it

  // The previous record's texts always equal those of the last entry, so the
  // merge test compares with that entry instead of keeping copies of its own.
  IpRecord record{};
  for (std::uint32_t position = 0; ip_database_get(source, &record, position); ++position) {
    const std::size_t country_length = std::strlen(record.country);
    const std::size_t area_length = std::strlen(record.area);
    if (!entries.empty() && same_text(entries.back().country, record.country, country_length) &&
        same_text(entries.back().area, record.area, area_length)) {
      entries.back().end = record.end;
      continue;
    }
    entries.push_back(RangeEntry{record.start, record.end,
                                 std::string(record.country, country_length),
                                 std::string(record.area, area_length), record.texts});
  }
  list->count = static_cast<std::uint32_t>(entries.size());
  return list;
}

}  // namespace ipconv
