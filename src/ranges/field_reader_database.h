// A database object over a reader of ranges with fields (the formats whose
// readers hand out LocationRanges, with their own error text): one reader
// for the walk and one for lookups, so that a lookup never disturbs the
// walk; the gaps between the walk's ranges handed out as ranges without
// data; each record with its fields and the two texts they make.
//
// `Reader` has a `std::string error`; `Next(Reader*, LocationRange*)` gives
// its ranges with data in order, false at the end or on a failure;
// `Find(Reader*, Family, Uint128, LocationRange*)` the range of an address.
#pragma once

#include <string>

#include "location/place_split.h"
#include "ranges/ip_database.h"
#include "ranges/range_cover.h"

namespace ipconv {

template <typename Reader, bool (*Next)(Reader*, LocationRange*),
          bool (*Find)(Reader*, Family, Uint128, LocationRange*)>
struct FieldReaderDatabase {
  struct State {
    Reader walk;
    Reader finder;
    RangeCover cover;
    Location fields;  // of the record handed out last, and its texts
    std::string place;
    std::string area;
  };

  static State* state_of(const IpDatabase* db) { return static_cast<State*>(db->priv); }

  // A new object over `data` and its state, which the caller opens and
  // hands to it with `db->priv = state.release()`.
  static IpDatabasePtr make(const std::uint8_t* data, std::uint64_t size) {
    return ip_database_new(data, size, &kOps);
  }

  static bool fill(State* s, const LocationRange& range, IpRecord* record) {
    set_record_range(record, range.family, range.start, range.end);
    s->fields = range.location;
    compose_place(s->fields, &s->place, &s->area);
    record->country = s->place.c_str();
    record->area = s->area.c_str();
    record->location = &s->fields;
    return true;
  }

  static bool get(IpDatabase* db, IpRecord* record, std::uint32_t) {
    State* s = state_of(db);
    const auto read = [s](LocationRange* range) {
      if (Next(&s->walk, range)) return CoverRead::kRange;
      return s->walk.error.empty() ? CoverRead::kEnd : CoverRead::kFailed;
    };
    LocationRange range;
    if (range_cover_next(&s->cover, read, &range)) return fill(s, range, record);
    if (!s->walk.error.empty()) ip_database_fail(db, s->walk.error);
    return false;
  }

  static bool find_in(IpDatabase* db, IpRecord* record, Family family, Uint128 address) {
    State* s = state_of(db);
    LocationRange range;
    if (Find(&s->finder, family, address, &range)) return fill(s, range, record);
    if (!s->finder.error.empty()) ip_database_fail(db, s->finder.error);
    return false;
  }
  static bool find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
    return find_in(db, record, Family::kIpv4, address);
  }
  static bool find6(IpDatabase* db, IpRecord* record, Uint128 address) {
    return find_in(db, record, Family::kIpv6, address);
  }

  static void close(IpDatabase* db) {
    delete state_of(db);
    db->priv = nullptr;
  }

  static constexpr IpDatabaseOps kOps = {
      .open = nullptr,
      .get = get,
      .find = find,
      .close = close,
      .find6 = find6,
  };
};

}  // namespace ipconv
