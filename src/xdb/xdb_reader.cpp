// Reader of ip2region's xdb files; the layout is drawn in the header.
#include "xdb/xdb_reader.h"

#include "address/address.h"
#include "address/address_bytes.h"
#include "base/bytes.h"
#include "xdb/region_fields.h"

namespace ipconv {
namespace {

struct XdbState {
  XdbState(std::size_t image_size, RegionChoice choice)
      : size(image_size), texts(std::move(choice), 4 * std::uint64_t{image_size} + (1 << 20)) {}
  std::size_t size;  // of the image
  IpDatabase* db = nullptr;  // the object this is the state of
  unsigned structure = 0;
  Family family = Family::kIpv4;
  std::size_t entry_size = kXdbEntrySize4;
  std::uint64_t first = 0;  // offset of the first entry
  std::uint64_t count = 0;
  RegionTexts texts;
  // The fields of the range the walk handed out last, and of the one a
  // search found (a search between two steps of the walk must not change
  // what the walk handed out).
  Location walk_fields;
  Location found_fields;
  // The walk: the next entry, and the first address not yet handed out.
  std::uint64_t entry = 0;
  Uint128 next = 0;
  bool done = false;
};

XdbState* state_of(const IpDatabase* db) { return static_cast<XdbState*>(db->priv); }


struct Entry {
  Uint128 start;
  Uint128 end;
  std::uint32_t length;
  std::uint32_t offset;
};

Entry entry_at(const std::uint8_t* p, Family family) {
  if (family == Family::kIpv4) {
    return {load_le32(p), load_le32(p + 4), static_cast<std::uint32_t>(load_le(p + 8, 2)),
            load_le32(p + 10)};
  }
  return {load_be128(p), load_be128(p + 16), static_cast<std::uint32_t>(load_le(p + 32, 2)),
          load_le32(p + 34)};
}

Entry entry_of(const IpDatabase* db, const XdbState* s, std::uint64_t i) {
  return entry_at(db->data + s->first + i * s->entry_size, s->family);
}

// The vector cell of an address: its first two bytes.
std::uint32_t cell_of(Uint128 address, Family family) {
  return static_cast<std::uint32_t>(address >> (family == Family::kIpv4 ? 16 : 112));
}

// The header's fields, checked against one another and the size; false,
// with `*why`, when they do not agree.
bool read_header(const std::uint8_t* data, std::size_t size, unsigned* structure, Family* family,
                 std::uint64_t* first, std::uint64_t* count, std::string* why) {
  if (size < kXdbRegionsStart) {
    *why = "shorter than the header and vector index of an xdb file";
    return false;
  }
  ByteReader in(data, size);
  *structure = static_cast<unsigned>(in.le(2));
  if (*structure != 2 && *structure != 3) {
    *why = "structure " + std::to_string(*structure) + ", which is not read (2 and 3 are)";
    return false;
  }
  *family = Family::kIpv4;
  if (*structure == 3) {
    in.seek(16);
    const auto ip_version = in.le(2);
    const auto pointer_size = in.le(2);
    if (ip_version != 4 && ip_version != 6) {
      *why = "an IP version of " + std::to_string(ip_version) + " (4 or 6 are read)";
      return false;
    }
    if (pointer_size != 4) {
      *why = "a pointer size of " + std::to_string(pointer_size) + " bytes (4 are read)";
      return false;
    }
    *family = ip_version == 6 ? Family::kIpv6 : Family::kIpv4;
  }
  const std::size_t entry_size = *family == Family::kIpv4 ? kXdbEntrySize4 : kXdbEntrySize6;
  in.seek(8);
  const std::uint64_t start = in.le32();
  const std::uint64_t last = in.le32();
  if (start < kXdbRegionsStart || last < start || (last - start) % entry_size != 0 || last > size ||
      size - last < entry_size) {
    *why = "its index offsets (" + std::to_string(start) + " to " + std::to_string(last) +
           ") do not name whole entries inside the file";
    return false;
  }
  *first = start;
  *count = (last - start) / entry_size + 1;
  return true;
}

// Fills `record` with a range of `family` and the texts of its entry, its
// fields in `*fields`.
bool fill(const IpDatabase* db, XdbState* s, Family family, const Entry& e, Location* fields,
          IpRecord* record) {
  set_record_range(record, family, e.start, e.end);
  s->db->has_data = e.length != 0;
  if (e.length == 0) {
    record->country = "";
    record->area = "";
    return true;
  }
  // Opening proved every entry's region inside the file.
  const std::string_view text(reinterpret_cast<const char*>(db->data + e.offset), e.length);
  switch (s->texts.texts(e.offset | (std::uint64_t{e.length} << 32), text, fields,
                         &record->country, &record->area, &record->text_key)) {
    case RegionTexts::Result::kMade:
      if (s->texts.has_fields()) record->location = fields;
      return true;
    case RegionTexts::Result::kNotUtf8:
      return ip_database_fail(s->db, "a region at " + std::to_string(e.offset) + " that is not UTF-8");
    case RegionTexts::Result::kHoldsNul:
      return ip_database_fail(s->db, "a region at " + std::to_string(e.offset) + " that holds a NUL");
    case RegionTexts::Result::kOverBudget:
      return ip_database_fail(s->db, "regions that overlap one another past four times the file's size");
  }
  return false;
}

// The entry that holds `address`, and its number; false when none does.
bool search(const IpDatabase* db, const XdbState* s, Uint128 address, Entry* found,
            std::uint64_t* index) {
  std::uint64_t low = 0;
  std::uint64_t high = s->count;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    const Entry e = entry_of(db, s, middle);
    if (address < e.start) {
      high = middle;
    } else if (address > e.end) {
      low = middle + 1;
    } else {
      *found = e;
      *index = middle;
      return true;
    }
  }
  return false;
}

}  // namespace

bool xdb_image_matches(const std::uint8_t* data, std::size_t head_size, std::size_t size,
                       bool* damaged) {
  *damaged = false;
  unsigned structure;
  Family family;
  std::uint64_t first, count;
  std::string why;
  if (head_size < 20 || load_le(data, 2) < 2 || load_le(data, 2) > 3) return false;
  // The header's fields alone, as for a file of any size: a header that
  // names whole entries but an index that does not end where the file
  // ends is a damaged file's.
  if (!read_header(data, SIZE_MAX, &structure, &family, &first, &count, &why)) return false;
  const std::size_t entry_size = family == Family::kIpv4 ? kXdbEntrySize4 : kXdbEntrySize6;
  if (first + count * entry_size == size) return true;
  *damaged = true;
  return false;
}

bool xdb_old_format_matches(const std::uint8_t* head, std::size_t head_size,
                            const std::uint8_t* tail, std::size_t tail_size, std::uint64_t size) {
  // A note after the index, as the maker writes one, is short.
  constexpr std::uint64_t kMaxNote = 1024;
  if (head_size < kXdbOldDataStart || size < kXdbOldDataStart + kXdbOldEntrySize) return false;
  const std::uint64_t first = load_le32(head);
  const std::uint64_t last = load_le32(head + 4);
  if (first < kXdbOldDataStart || last < first || (last - first) % kXdbOldEntrySize != 0 ||
      last > size - kXdbOldEntrySize || size - kXdbOldEntrySize - last > kMaxNote) {
    return false;
  }
  // The header's cells: from 0.0.0.0 and the first entry on, addresses and
  // entries going up, until the unused ones.
  std::uint64_t cells = 0;
  std::uint64_t last_address = 0;
  std::uint64_t last_entry = 0;
  for (std::size_t at = 8; at < kXdbOldDataStart; at += 8, ++cells) {
    const std::uint64_t address = load_le32(head + at);
    const std::uint64_t entry = load_le32(head + at + 4);
    if (entry == 0) break;
    if (entry < first || entry > last || (entry - first) % kXdbOldEntrySize != 0) return false;
    if (cells == 0 ? address != 0 || entry != first
                   : address <= last_address || entry <= last_entry) {
      return false;
    }
    last_address = address;
    last_entry = entry;
  }
  if (cells == 0) return false;
  // The first entry starts at 0.0.0.0 with its region in the data, and the
  // last ends at 255.255.255.255, where the head and the tail show them.
  if (first <= head_size - kXdbOldEntrySize) {
    const std::uint8_t* entry = head + first;
    const std::uint64_t region = load_le24(entry + 8);
    if (load_le32(entry) != 0 || region < kXdbOldDataStart || region >= first) return false;
  }
  if (size - last <= tail_size) {
    if (load_le32(tail + (tail_size - (size - last)) + 4) != UINT32_MAX) return false;
  }
  return true;
}

bool xdb_reader_open(IpDatabase* db) {
  XdbState* s = state_of(db);
  if (db->data == nullptr) return ip_database_fail(s->db, "no data");
  std::string why;
  if (!read_header(db->data, s->size, &s->structure, &s->family, &s->first, &s->count, &why)) {
    return ip_database_fail(s->db, why);
  }
  s->entry_size = s->family == Family::kIpv4 ? kXdbEntrySize4 : kXdbEntrySize6;
  // Entries in address order, each inside one cell, their regions inside
  // the file.
  std::uint64_t located = 0;  // entries with a region
  for (std::uint64_t i = 0; i < s->count; ++i) {
    const Entry e = entry_of(db, s, i);
    located += e.length != 0;
    const std::string where = " (entry " + std::to_string(i) + ")";
    if (e.end < e.start || (s->family == Family::kIpv4 && e.end > UINT32_MAX)) {
      return ip_database_fail(s->db, "an entry that ends before it starts" + where);
    }
    if (i > 0 && e.start <= entry_of(db, s, i - 1).end) {
      return ip_database_fail(s->db, "entries out of address order" + where);
    }
    if (cell_of(e.start, s->family) != cell_of(e.end, s->family)) {
      return ip_database_fail(s->db, "an entry that crosses a boundary of its vector index cell" + where);
    }
    if (ByteReader in(db->data, s->size); !in.seek(e.offset) || !in.has(e.length)) {
      return ip_database_fail(s->db, "a region past the end of the file" + where);
    }
  }
  // Each cell names exactly the entries whose addresses begin with its two
  // bytes, as the readers that use it search only there.
  std::uint64_t next = 0;  // the next entry a cell must name
  for (std::uint32_t cell = 0; cell < kXdbVectorCells; ++cell) {
    const std::uint8_t* p = db->data + kXdbHeaderSize + 8 * std::size_t{cell};
    const std::uint64_t from = load_le32(p);
    const std::uint64_t to = load_le32(p + 4);
    const bool has = next < s->count && cell_of(entry_of(db, s, next).start, s->family) == cell;
    if (!has) {
      if (from != 0 || to != 0) {
        return ip_database_fail(s->db, "vector index cell " + std::to_string(cell) + " names entries of others");
      }
      continue;
    }
    std::uint64_t end = next;
    while (end < s->count && cell_of(entry_of(db, s, end).start, s->family) == cell) ++end;
    if (from != s->first + next * s->entry_size || to != s->first + end * s->entry_size) {
      return ip_database_fail(s->db, "vector index cell " + std::to_string(cell) +
                         " does not name the entries of its addresses");
    }
    next = end;
  }
  // The layout of the regions, from entries with one spread over the file.
  constexpr std::uint64_t kSampled = 4096;
  RegionSample sample;
  const std::uint64_t step = std::max<std::uint64_t>(1, located / kSampled);
  for (std::uint64_t i = 0, seen = 0; i < s->count; ++i) {
    const Entry e = entry_of(db, s, i);
    if (e.length == 0 || seen++ % step != 0) continue;
    sample.add({reinterpret_cast<const char*>(db->data + e.offset), e.length});
  }
  s->texts.set_layout(sample.layout());
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->count + 1, UINT32_MAX));
  return true;
}

namespace {

// The stretch at `s->next`: the entry that starts there, or the addresses
// no entry holds up to the next one. False when the family is done.
bool piece_at(const IpDatabase* db, const XdbState* s, Entry* piece) {
  if (s->done) return false;
  if (s->entry < s->count) {
    const Entry e = entry_of(db, s, s->entry);
    if (e.start == s->next) {
      *piece = e;
      return true;
    }
    *piece = {s->next, e.start - 1, 0, 0};
  } else {
    *piece = {s->next, family_max(s->family), 0, 0};
  }
  return true;
}

bool same_region(const Entry& a, const Entry& b) {
  return a.length == b.length && (a.length == 0 || a.offset == b.offset);
}

}  // namespace

bool xdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  XdbState* s = state_of(db);
  if (!s->db->error.empty()) return false;
  // A range goes on over the entries that cutting at cell boundaries made,
  // and over gaps beside entries without a region.
  Entry range;
  if (!piece_at(db, s, &range)) return false;
  for (Entry piece = range; piece_at(db, s, &piece) && same_region(piece, range);) {
    if (s->entry < s->count && entry_of(db, s, s->entry).start == piece.start) ++s->entry;
    range.end = piece.end;
    s->done = piece.end == family_max(s->family);
    s->next = piece.end + 1;
  }
  return fill(db, s, s->family, range, &s->walk_fields, record);
}

namespace {

// The range that holds entry `i` as the walk hands it out: the entries
// around it of the same region that follow one another without a gap,
// as far as `first` and `last` (false when the range goes past them).
bool range_within(const IpDatabase* db, const XdbState* s, std::uint64_t i, Uint128 first,
                  Uint128 last, Entry* range) {
  *range = entry_of(db, s, i);
  if (range->start < first || range->end > last) return false;
  for (std::uint64_t k = i; k > 0; --k) {
    const Entry before = entry_of(db, s, k - 1);
    if (!same_region(before, *range) || before.end + 1 != range->start) break;
    if (before.start < first) return false;
    range->start = before.start;
  }
  for (std::uint64_t k = i + 1; k < s->count; ++k) {
    const Entry after = entry_of(db, s, k);
    if (!same_region(after, *range) || range->end + 1 != after.start) break;
    if (after.end > last) return false;
    range->end = after.end;
  }
  return true;
}

}  // namespace

// An IPv6 file's data inside ::ffff:0:0/96 is the IPv4 data it maps, as a
// build lays it out: an IPv4 search finds it there, as far as the range
// lies inside that block (a wider one says nothing of IPv4).
bool xdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  XdbState* s = state_of(db);
  Entry e;
  std::uint64_t i;
  if (s->family == Family::kIpv4) {
    if (!search(db, s, address, &e, &i) || e.length == 0) return false;
    return fill(db, s, Family::kIpv4, e, &s->found_fields, record);
  }
  Entry range;
  if (!search(db, s, kIpv4MappedFirst + address, &e, &i) || e.length == 0 ||
      !range_within(db, s, i, kIpv4MappedFirst, kIpv4MappedLast, &range)) {
    return false;
  }
  range.start -= kIpv4MappedFirst;
  range.end -= kIpv4MappedFirst;
  return fill(db, s, Family::kIpv4, range, &s->found_fields, record);
}

bool xdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  XdbState* s = state_of(db);
  if (is_ipv4_mapped(address)) {
    return xdb_reader_find(db, record, static_cast<std::uint32_t>(address - kIpv4MappedFirst));
  }
  Entry e;
  std::uint64_t i;
  if (s->family != Family::kIpv6 || !search(db, s, address, &e, &i) || e.length == 0) return false;
  return fill(db, s, Family::kIpv6, e, &s->found_fields, record);
}

void xdb_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr xdb_reader_new(const std::uint8_t* data, std::size_t size, RegionChoice choice) {
  IpDatabasePtr db = ip_database_new(data, size, &xdb_reader_ops);
  auto* s = new XdbState(size, std::move(choice));
  s->db = db.get();
  db->priv = s;
  return db;
}



std::string xdb_reader_region_layout(const IpDatabase* db) {
  return state_of(db)->texts.layout_text();
}

std::string xdb_reader_layout(const IpDatabase* db) {
  const XdbState* s = state_of(db);
  return "structure " + std::to_string(s->structure) +
         (s->family == Family::kIpv4 ? ", IPv4, " : ", IPv6, ") + decimal_text(s->count) +
         (s->count == 1 ? " entry" : " entries");
}

}  // namespace ipconv
