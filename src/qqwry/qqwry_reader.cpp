// Reader of the qqwry.dat format; the forms it takes are listed in the header.
#include "qqwry/qqwry_reader.h"

#include <cstring>

#include "address/address.h"
#include "base/bytes.h"

namespace ipconv {
namespace {

constexpr std::uint32_t kHeaderSize = 8;
constexpr std::uint32_t kIndexEntrySize = 7;
constexpr std::uint8_t kLocationRedirect = 0x01;
constexpr std::uint8_t kTextRedirect = 0x02;

struct ReaderState {
  std::uint32_t records_end = 0;  // the first index offset
  QqwryStats stats;
};

ReaderState* state_of(const IpDatabase* db) { return static_cast<ReaderState*>(db->priv); }

bool is_redirect(std::uint8_t mode) { return mode == kLocationRedirect || mode == kTextRedirect; }

// Reads one range's location data, following redirects, with every read
// checked against the record area [8, records_end).
class RangeReader {
 public:
  RangeReader(IpDatabase* db, ReaderState* state)
      : db_(db), data_(db->data), end_(state->records_end), state_(state) {}

  bool read(std::uint32_t record_offset, IpRecord* record) {
    ByteReader in = from(record_offset);
    record->end = in.le32();
    if (!in.ok) return fail(record_offset, "a record offset outside the record area");
    std::uint32_t location_at = record_offset + 4;
    std::uint8_t mode = 0;
    for (int hops = 0;; ++hops) {
      ByteReader location = from(location_at);
      mode = location.u8();
      if (!location.ok) return fail(location_at, "location data outside the record area");
      if (mode != kLocationRedirect) break;
      if (hops == kMaxRedirectHops) return fail(location_at, "a redirect loop");
      if (!target(location_at, &location_at)) return false;
      ++state_->stats.pair_redirects;
    }
    // Everything from here on follows from `location_at` alone.
    record->text_key = location_at;
    std::uint32_t area_at;
    if (mode == kTextRedirect) {
      std::uint32_t country_at;
      if (!target(location_at, &country_at) || !text(country_at, &record->country, nullptr)) {
        return false;
      }
      ++state_->stats.text_redirects;
      area_at = location_at + 4;
    } else if (!text(location_at, &record->country, &area_at)) {
      return false;
    }
    return area(area_at, &record->area);
  }

  bool fail(std::uint32_t offset, const char* why) {
    return ip_database_fail(db_, why, "offset " + std::to_string(offset));
  }

 private:
  // The record area from `offset` on; failed at once for an offset in the
  // header.
  ByteReader from(std::uint32_t offset) const {
    ByteReader in(data_, end_, offset);
    in.ok = in.ok && offset >= kHeaderSize;
    return in;
  }
  bool inside(std::uint32_t offset) const { return from(offset).has(1); }

  // The 24-bit target of the redirect at `redirect`, which is inside.
  bool target(std::uint32_t redirect, std::uint32_t* to) {
    ByteReader in = from(redirect + 1);
    *to = static_cast<std::uint32_t>(in.le(3));
    if (!in.ok) return fail(redirect, "a redirect cut off by the index");
    if (!inside(*to)) return fail(redirect, "a redirect outside the record area");
    return true;
  }

  // A text at `offset`, which is inside, through any redirects to it;
  // `*after` is where the byte behind an inline text's NUL is.
  bool text(std::uint32_t offset, const char** out, std::uint32_t* after) {
    // Each target is inside: the mode byte is there.
    for (int hops = 0; is_redirect(data_[offset]); ++hops) {
      if (hops == kMaxRedirectHops) return fail(offset, "a redirect loop");
      if (!target(offset, &offset)) return false;
      ++state_->stats.text_redirects;
      after = nullptr;  // the text is elsewhere; nothing follows it here
    }
    ByteReader in = from(offset);
    const std::string_view found = in.text_to_nul();
    if (!in.ok) return fail(offset, "a text without an end inside the record area");
    *out = found.data();
    if (after != nullptr) *after = static_cast<std::uint32_t>(in.at);
    return true;
  }

  // The area part: inline, or a redirect of either mode; a redirect to
  // offset 0 is an empty area.
  bool area(std::uint32_t offset, const char** out) {
    ByteReader in = from(offset);
    const std::uint8_t mode = in.u8();
    if (!in.ok) return fail(offset, "an area outside the record area");
    if (is_redirect(mode)) {
      const std::uint64_t to = in.le(3);
      if (in.ok && to == 0) {
        *out = "";
        return true;
      }
    }
    return text(offset, out, nullptr);
  }

  IpDatabase* db_;
  const std::uint8_t* data_;
  std::uint32_t end_;
  ReaderState* state_;
};

}  // namespace

bool qqwry_image_matches(const std::uint8_t* data, std::size_t size, std::string* damaged) {
  damaged->clear();
  ByteReader header(data, size);
  const std::uint32_t first = header.le32();
  const std::uint32_t last = header.le32();
  if (!header.ok || size > UINT32_MAX) return false;
  // An empty file of ours: 8 and 1, no index entry.
  if (first == kHeaderSize && last == kHeaderSize - kIndexEntrySize) return size == kHeaderSize;
  const bool index_shaped =
      first >= kHeaderSize && first <= last && (last - first) % kIndexEntrySize == 0;
  if (!index_shaped) return false;
  if (std::uint64_t{last} + kIndexEntrySize == size) return true;
  *damaged = std::uint64_t{last} + kIndexEntrySize > size
                 ? "its index runs past the end of the file"
                 : "its index does not end where the file ends";
  return false;
}

bool qqwry_reader_open(IpDatabase* db) {
  std::string damaged;
  ReaderState* state = state_of(db);
  if (!qqwry_image_matches(db->data, db->size, &damaged)) {
    return ip_database_fail(db, damaged.empty() ? "its header does not match its size" : damaged);
  }
  state->records_end = load_le32(db->data);
  db->count = (db->size - state->records_end) / kIndexEntrySize;
  // Ranges run from one start to the next: starts that do not go up would
  // give ranges that end before they start, and lookups that miss. The
  // index runs from records_end to the end in whole entries, as
  // qqwry_image_matches found: its entries are read unchecked here and in
  // qqwry_reader_get and qqwry_reader_find.
  const std::uint8_t* index = db->data + state->records_end;
  for (std::uint32_t i = 1; i < db->count; ++i) {
    const std::uint32_t start = load_le32(index + std::size_t{i} * kIndexEntrySize);
    const std::uint32_t before = load_le32(index + std::size_t{i - 1} * kIndexEntrySize);
    if (start <= before) {
      return ip_database_fail(db, "its index is out of order: entry " + std::to_string(i) +
                                      " starts at " + dotted_address(start) + ", entry " +
                                      std::to_string(i - 1) + " at " + dotted_address(before));
    }
  }
  return true;
}

bool qqwry_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (position >= db->count) return false;
  ReaderState* state = state_of(db);
  const std::uint8_t* entry =
      db->data + state->records_end + std::size_t{position} * kIndexEntrySize;
  IpRecord read{};
  read.start = load_le32(entry);
  RangeReader reader(db, state);
  if (!reader.read(load_le24(entry + 4), &read)) {
    db->error_place = "index entry " + std::to_string(position) + ", " + db->error_place;
    return false;
  }
  *record = read;
  return true;
}

bool qqwry_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  const std::uint8_t* index = db->data + state_of(db)->records_end;
  std::uint32_t lo = 0;
  std::uint32_t hi = db->count;
  while (lo < hi) {  // the first entry whose start is above the address
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (load_le32(index + std::size_t{mid} * kIndexEntrySize) <= address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  IpRecord found{};
  if (lo == 0 || !qqwry_reader_get(db, &found, lo - 1) || found.end < address) return false;
  *record = found;
  return true;
}

void qqwry_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr qqwry_reader_new(const std::uint8_t* data, std::size_t size) {
  IpDatabasePtr db = ip_database_new(data, size, &qqwry_reader_ops);
  db->gives_fields = false;  // a range has two texts and nothing more
  db->priv = new ReaderState;
  return db;
}

const QqwryStats& qqwry_reader_stats(const IpDatabase* db) { return state_of(db)->stats; }

bool qqwry_read(const std::uint8_t* data, std::size_t size, std::vector<QqwryRange>* ranges,
                QqwryStats* stats, std::string* error) {
  ranges->clear();
  IpDatabasePtr db = qqwry_reader_new(data, size);
  if (!qqwry_reader_open(db.get())) {
    *error = db->error;
    return false;
  }
  ranges->reserve(db->count);
  IpRecord record{};
  for (std::uint32_t i = 0; i < db->count; ++i) {
    if (!qqwry_reader_get(db.get(), &record, i)) {
      *error = db->error + " (" + db->error_place + ")";
      return false;
    }
    ranges->push_back({record.start, record.end, record.country, record.area});
  }
  *stats = qqwry_reader_stats(db.get());
  return true;
}

}  // namespace ipconv
