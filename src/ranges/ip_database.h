// The common location database object: a plain structure whose
// behaviour comes from a constant table of operations, any of which may be
// empty. Consumers pull records with `get` at positions 0, 1, 2, ... until
// it returns false; the object then says why it stopped, if it did not
// reach the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "address/address.h"
#include "location/location.h"

namespace ipconv {

struct IpDatabase;

// One range and its location. The texts are NUL-terminated strings owned by
// the database, in its character set. They stay valid and unchanged at
// least until the next call of `get`; a reader may reuse its buffers after
// that. A database whose texts stay unchanged at their addresses while it
// lives (the layer map's view, the qqwry.dat reader) says so; only from
// such a database may a consumer take equal pointers for equal texts.
struct IpRecord {
  std::uint32_t start;  // first address, inclusive
  std::uint32_t end;    // last address, inclusive
  const char* country;
  const char* area;
  // Readers of formats that hold IPv6 set `ipv6` on every record they hand
  // out; an IPv6 range has its bounds in start6 and end6, and `start` and
  // `end` are then unused. The others leave it as the consumer set it.
  bool ipv6 = false;
  Uint128 start6 = 0;
  Uint128 end6 = 0;
  // A database that numbers its distinct (country, area) pairs (the layer
  // map's view) gives the pair's number here, so that a writer can tell
  // equal texts without comparing them; the others leave kUnknownTexts,
  // which ip_database_get sets before every call.
  std::uint32_t texts = 0xFFFFFFFFu;
  // A reader whose records with equal keys have equal texts (the
  // qqwry.dat reader: the offset of a record's location data) gives the
  // key here, so that a consumer can tell repeated texts without hashing
  // them; the others leave kUnknownTexts, which ip_database_get sets
  // before every call.
  std::uint32_t text_key = 0xFFFFFFFFu;
  // The location's named fields beyond the two texts above, where the
  // database has them (owned by it, valid as the texts are); null for a
  // database of two texts alone, which ip_database_get sets before every
  // call. The fields' texts are in the database's character set.
  const Location* location = nullptr;
};

inline constexpr std::uint32_t kUnknownTexts = 0xFFFFFFFFu;

// A record's two text pointers as a key. The layer map's view keeps each
// distinct text at one address while it lives, so writers reading it take
// equal pointers for equal texts without comparing them.
using TextPointers = std::pair<const char*, const char*>;
struct TextPointersHash {
  std::size_t operator()(const TextPointers& p) const {
    return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
  }
};

inline Family record_family(const IpRecord& record) {
  return record.ipv6 ? Family::kIpv6 : Family::kIpv4;
}
inline Uint128 record_start(const IpRecord& record) {
  return record.ipv6 ? record.start6 : Uint128{record.start};
}
inline Uint128 record_end(const IpRecord& record) {
  return record.ipv6 ? record.end6 : Uint128{record.end};
}
// Sets the record's family and bounds.
inline void set_record_range(IpRecord* record, Family family, Uint128 start, Uint128 end) {
  record->ipv6 = family == Family::kIpv6;
  record->start = static_cast<std::uint32_t>(start);
  record->end = static_cast<std::uint32_t>(end);
  record->start6 = start;
  record->end6 = end;
}
// Whether the record gives its addresses a location. A range whose texts
// are all empty is what every writer puts where it has no location: read
// back, it says nothing of its addresses, and lower layers show through.
inline bool record_has_location(const IpRecord& record) {
  return record.country[0] != '\0' || record.area[0] != '\0' ||
         (record.location != nullptr && !record.location->empty());
}
// "FIRST-LAST" in the record's family.
inline std::string record_range_text(const IpRecord& record) {
  return range_text(record_family(record), record_start(record), record_end(record));
}

struct IpDatabaseOps {
  bool (*open)(IpDatabase* db);
  bool (*get)(IpDatabase* db, IpRecord* record, std::uint32_t position);
  bool (*find)(IpDatabase* db, IpRecord* record, std::uint32_t address);
  void (*close)(IpDatabase* db);  // release hook; never frees `db` or `data`
  // The range of an IPv6 address, for databases that hold IPv6.
  bool (*find6)(IpDatabase* db, IpRecord* record, Uint128 address);
};

struct IpDatabase {
  const std::uint8_t* data;  // raw image, not owned
  std::uint64_t size;        // bytes in `data`
  std::uint32_t count;       // records held
  std::uint32_t version;     // release date as yyyymmdd
  const IpDatabaseOps* ops;
  void* priv;  // private part of the concrete kind
  // Why the reader stopped or refused the file: a short reason ("" while
  // it has not), where (a line, a record; may be empty), and whether the
  // file is damaged (else it is sound, and the options asked for what it
  // lacks). The first reason given stays.
  std::string error;
  std::string error_place;
  bool damaged = true;
  // Whether the range `get` handed out last has data: a range without
  // (a MaxMind DB's addresses without a record, say) says nothing of its
  // addresses. ip_database_get sets it before every call.
  bool has_data = true;
  // Whether its records may carry fields (IpRecord::location); a reader of
  // two texts alone clears it, so that a consumer looking for the fields
  // of a whole file need not read it for them.
  bool gives_fields = true;
};

// Records why the reader stopped, unless it said so before; false, for
// `return ip_database_fail(...)`.
inline bool ip_database_fail(IpDatabase* db, std::string why, std::string place = {},
                             bool damaged = true) {
  if (db->error.empty()) {
    db->error = std::move(why);
    db->error_place = std::move(place);
    db->damaged = damaged;
  }
  return false;
}

// Calls the `get` slot if there is one; an empty slot reads as no record.
inline bool ip_database_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  record->texts = kUnknownTexts;
  record->text_key = kUnknownTexts;
  record->location = nullptr;
  db->has_data = true;
  return db->ops != nullptr && db->ops->get != nullptr && db->ops->get(db, record, position);
}

// Calls the `find` slot (IPv4) or the `find6` slot (IPv6) if there is one;
// an empty slot finds nothing.
inline bool ip_database_find(IpDatabase* db, IpRecord* record, Family family, Uint128 address) {
  *record = IpRecord{};
  db->has_data = true;
  if (db->ops == nullptr) return false;
  if (family == Family::kIpv4) {
    return db->ops->find != nullptr &&
           db->ops->find(db, record, static_cast<std::uint32_t>(address));
  }
  return db->ops->find6 != nullptr && db->ops->find6(db, record, address);
}

// The release sequence: the `close` slot if there is one, then the object.
// The image in `data` belongs to someone else and is freed separately.
struct IpDatabaseRelease {
  void operator()(IpDatabase* db) const {
    if (db == nullptr) return;
    if (db->ops != nullptr && db->ops->close != nullptr) db->ops->close(db);
    delete db;
  }
};

using IpDatabasePtr = std::unique_ptr<IpDatabase, IpDatabaseRelease>;

// A zero-filled object over `data` with the given operations.
inline IpDatabasePtr ip_database_new(const std::uint8_t* data, std::uint64_t size,
                                     const IpDatabaseOps* ops) {
  IpDatabasePtr db(new IpDatabase{});
  db->data = data;
  db->size = size;
  db->ops = ops;
  db->priv = nullptr;
  return db;
}

}  // namespace ipconv
