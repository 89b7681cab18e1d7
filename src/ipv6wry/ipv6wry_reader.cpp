// Reader of ipv6wry.db files; the layout is drawn in the header.
#include "ipv6wry/ipv6wry_reader.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "platform/codepage.h"

namespace ipconv {
namespace {

constexpr int kMaxRedirects = 16;

struct Ipv6wryState {
  std::uint64_t size = 0;  // of the image
  std::string error;
  unsigned version = 0;
  unsigned offset_length = 0;
  unsigned address_length = 0;
  std::uint64_t count = 0;
  std::uint64_t index = 0;
  unsigned fields = 2;
  bool ipv6 = true;
  // The walk: the next entry, and whether a gap before the first is out.
  std::uint64_t entry = 0;
  bool gap_done = false;
  bool last_has_data = true;
  // Strings scanned: start -> offset of its NUL. Each byte is scanned once.
  std::map<std::uint64_t, std::uint64_t> scanned;
  // Areas joined from several fields, by record offset, within a budget.
  std::unordered_map<std::uint64_t, std::string> joined;
  std::uint64_t joined_bytes = 0;
  std::string area;  // the area of a lookup
};

Ipv6wryState* state_of(const IpDatabase* db) { return static_cast<Ipv6wryState*>(db->priv); }

bool fail(Ipv6wryState* s, const std::string& why) {
  if (s->error.empty()) s->error = why;
  return false;
}

std::uint64_t entry_size(const Ipv6wryState* s) { return s->address_length + s->offset_length; }

std::uint64_t entry_address(const IpDatabase* db, const Ipv6wryState* s, std::uint64_t i) {
  return load_le(db->data + s->index + i * entry_size(s), s->address_length);
}

std::uint64_t entry_record(const IpDatabase* db, const Ipv6wryState* s, std::uint64_t i) {
  return load_le(db->data + s->index + i * entry_size(s) + s->address_length, s->offset_length);
}

// The NUL-terminated UTF-8 string at `at`, pointing into the image, and
// where its NUL is.
bool string_at(const IpDatabase* db, Ipv6wryState* s, std::uint64_t at, const char** text,
               std::uint64_t* nul_at) {
  const std::uint64_t size = s->size;
  if (at >= size) return fail(s, "a text offset past the end of the file");
  const auto is_continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  // A string scanned before that holds `at`: its end is known, and so is
  // its form from any character boundary on.
  auto known = s->scanned.upper_bound(at);
  if (known != s->scanned.begin()) {
    auto before = std::prev(known);
    if (at <= before->second) {
      if (at != before->first && is_continuation(db->data[at])) {
        return fail(s, "a text that is not UTF-8");
      }
      *text = reinterpret_cast<const char*>(db->data + at);
      *nul_at = before->second;
      return true;
    }
  }
  // Scan up to the NUL, or up to a string scanned before, which ends it.
  const std::uint64_t stop = known == s->scanned.end() ? size : known->first;
  std::uint64_t end = at;
  while (end < stop && db->data[end] != 0) ++end;
  std::uint64_t nul = end;
  if (end == stop) {
    if (stop == size) return fail(s, "a text that runs past the end of the file");
    nul = known->second;
  }
  const std::string_view part(reinterpret_cast<const char*>(db->data + at), end - at);
  if (!utf8_is_well_formed(part)) return fail(s, "a text that is not UTF-8");
  if (end == stop) s->scanned.erase(known);  // joined into this one
  s->scanned[at] = nul;
  *text = reinterpret_cast<const char*>(db->data + at);
  *nul_at = nul;
  return true;
}

// One field at `*at`: a string, or 0x01/0x02 and an offset to it, followed
// a bounded number of times. `*at` moves past the field.
bool field_at(const IpDatabase* db, Ipv6wryState* s, std::uint64_t* at, const char** text) {
  std::uint64_t p = *at;
  int hops = 0;
  for (;; ++hops) {
    if (p >= s->size) {
      return fail(s, hops == 0 ? "a record offset past the end of the file"
                               : "a redirect past the end of the file");
    }
    const std::uint8_t mode = db->data[p];
    if (mode != 0x01 && mode != 0x02) break;
    if (hops == kMaxRedirects) return fail(s, "redirects that lead to one another over and over");
    if (s->size - p - 1 < s->offset_length)
      return fail(s, "a redirect cut short by the file's end");
    const std::uint64_t to = load_le(db->data + p + 1, s->offset_length);
    if (hops == 0) *at = p + 1 + s->offset_length;
    p = to;
  }
  std::uint64_t nul;
  if (!string_at(db, s, p, text, &nul)) return false;
  if (hops == 0) *at = nul + 1;  // a string in place: the next field follows it
  return true;
}

// The texts of the record at `at`.
bool record_texts(const IpDatabase* db, Ipv6wryState* s, std::uint64_t at, const char** country,
                  const char** area) {
  const std::uint64_t record = at;
  // A record that begins 0x01 is wholly elsewhere.
  for (int hops = 0; at < s->size && db->data[at] == 0x01; ++hops) {
    if (hops == kMaxRedirects) return fail(s, "redirects that lead to one another over and over");
    if (s->size - at - 1 < s->offset_length)
      return fail(s, "a redirect cut short by the file's end");
    at = load_le(db->data + at + 1, s->offset_length);
  }
  if (!field_at(db, s, &at, country)) return false;
  *area = "";
  if (s->fields < 2) return true;
  if (s->fields == 2) return field_at(db, s, &at, area);
  if (const auto found = s->joined.find(record); found != s->joined.end()) {
    *area = found->second.c_str();
    return true;
  }
  std::string joined;
  for (unsigned i = 1; i < s->fields; ++i) {
    const char* text;
    if (!field_at(db, s, &at, &text)) return false;
    if (*text == '\0') continue;
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  s->joined_bytes += joined.size() + 1;
  if (s->joined_bytes > 4 * s->size + (1 << 20)) {
    return fail(s, "more joined text than a file of its size can hold");
  }
  *area = s->joined.emplace(record, std::move(joined)).first->second.c_str();
  return true;
}

// Fills `record` with entry `i` (or the gap before the first when `i` is
// the count) and its texts.
bool fill(const IpDatabase* db, Ipv6wryState* s, std::uint64_t i, IpRecord* record) {
  const std::uint64_t first = entry_address(db, s, i);
  const bool last = i + 1 == s->count;
  const std::uint64_t next = last ? 0 : entry_address(db, s, i + 1);
  if (!record_texts(db, s, entry_record(db, s, i), &record->country, &record->area)) return false;
  record->ipv6 = s->ipv6;
  if (s->ipv6) {
    record->start6 = Uint128{first} << 64;
    record->end6 = last ? kUint128Max : (Uint128{next} << 64) - 1;
  } else {
    record->start = static_cast<std::uint32_t>(first);
    record->end = last ? UINT32_MAX : static_cast<std::uint32_t>(next - 1);
  }
  s->last_has_data = true;
  return true;
}

}  // namespace

bool ipv6wry_image_matches(const std::uint8_t* data, std::size_t size) {
  if (size < kIpv6wryHeaderSize ||
      std::string_view(reinterpret_cast<const char*>(data), 4) != "IPDB") {
    return false;
  }
  const unsigned version = data[4] | (data[5] << 8);
  return version == 1 || version == 2;
}

bool ipv6wry_reader_open(IpDatabase* db) {
  Ipv6wryState* s = state_of(db);
  const std::uint64_t size = s->size;
  if (db->data == nullptr || size < kIpv6wryHeaderSize ||
      std::string_view(reinterpret_cast<const char*>(db->data), 4) != "IPDB") {
    return fail(s, "no IPDB header");
  }
  const std::uint8_t* h = db->data;
  s->version = h[4] | (h[5] << 8);
  s->offset_length = h[6];
  s->address_length = h[7];
  s->count = load_le(h + 8, 8);
  s->index = load_le(h + 16, 8);
  if (s->version != 1 && s->version != 2) {
    return fail(s, "a version " + std::to_string(s->version) + " header, which is not read");
  }
  if (s->offset_length < 1 || s->offset_length > 8) {
    return fail(s, "an offset length of " + std::to_string(s->offset_length) + " bytes");
  }
  if (s->address_length != 4 && s->address_length != 8) {
    return fail(s, "an address length of " + std::to_string(s->address_length) +
                       " bytes (4 or 8 are read)");
  }
  if (s->version == 2) {
    if (size < kIpv6wryHeaderSize + 1) return fail(s, "a header cut short");
    s->fields = h[24];
    if (s->fields == 0) return fail(s, "no text fields");
  }
  s->ipv6 = s->address_length == 8;
  // The index must lie in the file; the comparison cannot wrap.
  if (s->count == 0) return fail(s, "no index entries");
  if (s->index > size || s->count > (size - s->index) / entry_size(s)) {
    return fail(s, "its index runs past the end of the file");
  }
  // Entries in address order, each after the one before.
  const std::uint64_t max_address = s->ipv6 ? UINT64_MAX : UINT32_MAX;
  for (std::uint64_t i = 0; i < s->count; ++i) {
    const std::uint64_t address = entry_address(db, s, i);
    if (address > max_address || (i > 0 && address <= entry_address(db, s, i - 1))) {
      return fail(s, "index entries out of address order (entry " + std::to_string(i) + ")");
    }
  }
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->count + 1, UINT32_MAX));
  s->gap_done = entry_address(db, s, 0) == 0;
  return true;
}

bool ipv6wry_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  Ipv6wryState* s = state_of(db);
  if (!s->error.empty()) return false;
  if (!s->gap_done) {
    // The addresses before the first entry have no record.
    s->gap_done = true;
    const std::uint64_t first = entry_address(db, s, 0);
    record->ipv6 = s->ipv6;
    record->start = 0;
    record->end = static_cast<std::uint32_t>(first - 1);
    record->start6 = 0;
    record->end6 = (Uint128{first} << 64) - 1;
    record->country = "";
    record->area = "";
    s->last_has_data = false;
    return true;
  }
  if (s->entry >= s->count) return false;
  return fill(db, s, s->entry++, record);
}

namespace {

// The entry that holds `address` (in the units of the index); false before
// the first.
bool entry_of(const IpDatabase* db, const Ipv6wryState* s, std::uint64_t address,
              std::uint64_t* entry) {
  std::uint64_t low = 0;
  std::uint64_t high = s->count;  // the answer is below `high`
  if (entry_address(db, s, 0) > address) return false;
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (entry_address(db, s, middle) <= address) {
      low = middle;
    } else {
      high = middle;
    }
  }
  *entry = low;
  return true;
}

}  // namespace

bool ipv6wry_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  Ipv6wryState* s = state_of(db);
  std::uint64_t entry;
  if (s->ipv6 || !entry_of(db, s, address, &entry)) return false;
  return fill(db, s, entry, record);
}

bool ipv6wry_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  Ipv6wryState* s = state_of(db);
  std::uint64_t entry;
  if (!s->ipv6 || !entry_of(db, s, static_cast<std::uint64_t>(address >> 64), &entry)) {
    return false;
  }
  return fill(db, s, entry, record);
}

void ipv6wry_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr ipv6wry_reader_new(const std::uint8_t* data, std::size_t size) {
  IpDatabasePtr db =
      ip_database_new(data, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)),
                      &ipv6wry_reader_ops);
  auto* state = new Ipv6wryState;
  state->size = size;
  db->priv = state;
  return db;
}

bool ipv6wry_reader_has_data(const IpDatabase* db) { return state_of(db)->last_has_data; }

const std::string& ipv6wry_reader_error(const IpDatabase* db) { return state_of(db)->error; }

std::string ipv6wry_reader_layout(const IpDatabase* db) {
  const Ipv6wryState* s = state_of(db);
  return "version " + std::to_string(s->version) + ", " + std::to_string(s->address_length) +
         "-byte addresses, " + std::to_string(s->offset_length) + "-byte offsets, " +
         std::to_string(s->fields) + " text fields";
}

}  // namespace ipconv
