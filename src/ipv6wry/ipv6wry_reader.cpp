// Reader of ipv6wry.db files; the layout is drawn in the header.
#include "ipv6wry/ipv6wry_reader.h"

#include <array>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

constexpr int kMaxRedirects = 16;

// Where a chain of redirects ends (the first byte that is not one), and how
// many redirects it takes to get there.
struct ChainEnd {
  std::uint64_t at;
  int redirects;
};

// A record's texts: the country, and the area (a string of the image, or
// one joined from several fields).
struct RecordTexts {
  const char* country;
  const char* area;
  std::uint32_t key;  // IpRecord's text_key: one for each pair of texts
};

struct Ipv6wryState {
  std::uint64_t size = 0;  // of the image
  IpDatabase* db = nullptr;  // the object this is the state of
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
  // What has been read once and is not read again: strings scanned (start
  // -> offset of its NUL; each byte is scanned once), the ends of the
  // redirects followed (of records, which follow 0x01 alone, and of
  // fields), and the texts of each record, by where its fields are.
  std::map<std::uint64_t, std::uint64_t> scanned;
  std::unordered_map<std::uint64_t, ChainEnd> record_chains;
  std::unordered_map<std::uint64_t, ChainEnd> field_chains;
  std::unordered_map<std::uint64_t, RecordTexts> records;
  std::unordered_map<TextPointers, std::uint32_t, TextPointersHash> text_keys;
  // Areas joined from several fields, by record, within a budget.
  std::unordered_map<std::uint64_t, std::string> joined;
  std::uint64_t joined_bytes = 0;
  std::uint64_t field_visits = 0;  // fields read, of all records
  std::uint64_t steps = 0;         // all the work done, for ipv6wry_reader_steps
};

Ipv6wryState* state_of(const IpDatabase* db) { return static_cast<Ipv6wryState*>(db->priv); }


std::uint64_t entry_size(const Ipv6wryState* s) { return s->address_length + s->offset_length; }

// The index entries are read unchecked: ipv6wry_reader_open found that
// all `count` of them lie in the file.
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
  ++s->steps;
  const std::uint64_t size = s->size;
  if (!ByteReader(db->data, size, at).has(1)) {
    return ip_database_fail(s->db, "a text offset past the end of the file");
  }
  const auto is_continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  // A string scanned before that holds `at`: its end is known, and so is
  // its form from any character boundary on.
  auto known = s->scanned.upper_bound(at);
  if (known != s->scanned.begin()) {
    auto before = std::prev(known);
    if (at <= before->second) {
      if (at != before->first && is_continuation(db->data[at])) {
        return ip_database_fail(s->db, "a text that is not UTF-8");
      }
      *text = reinterpret_cast<const char*>(db->data + at);
      *nul_at = before->second;
      return true;
    }
  }
  // Scan up to the NUL, or up to a string scanned before, which ends it.
  const std::uint64_t stop = known == s->scanned.end() ? size : known->first;
  ByteReader in(db->data, stop, at);
  std::string_view part = in.text_to_nul();
  std::uint64_t nul = in.at - 1;
  const bool joins = !in.ok;  // no NUL before `stop`
  if (joins) part = ByteReader(db->data, stop, at).text(stop - at);
  s->steps += part.size();
  if (joins) {
    if (stop == size) return ip_database_fail(s->db, "a text that runs past the end of the file");
    nul = known->second;
  }
  if (!utf8_is_well_formed(part)) return ip_database_fail(s->db, "a text that is not UTF-8");
  if (joins) s->scanned.erase(known);  // joined into this one
  s->scanned[at] = nul;
  *text = reinterpret_cast<const char*>(db->data + at);
  *nul_at = nul;
  return true;
}

// The end of the chain of redirects that begins at `at`: bytes 0x01 (and
// 0x02 too when `fields`) followed by an offset. Each redirect is followed
// once: where its chain ends is kept, so that records and fields that share
// a chain do not follow it again. False, with the reason, for a chain that
// leaves the file or takes more than kMaxRedirects redirects.
bool chain_end(const IpDatabase* db, Ipv6wryState* s, std::uint64_t at, bool fields,
               ChainEnd* end) {
  auto& chains = fields ? s->field_chains : s->record_chains;
  std::array<std::uint64_t, kMaxRedirects> path;
  int walked = 0;
  std::uint64_t p = at;
  ChainEnd tail;  // where the chain from `p` ends
  for (;;) {
    ++s->steps;
    tail = {p, 0};
    ByteReader in(db->data, s->size, p);
    const std::uint8_t mode = in.u8();
    // A record chain stops at the end of the file; the field there says so.
    if (!in.ok) {
      if (!fields) break;
      return ip_database_fail(s->db, walked == 0 ? "a record offset past the end of the file"
                                 : "a redirect past the end of the file");
    }
    if (mode != 0x01 && (mode != 0x02 || !fields)) break;
    if (const auto known = chains.find(p); known != chains.end()) {
      tail = known->second;
      break;
    }
    if (walked == kMaxRedirects) return ip_database_fail(s->db, "redirects that lead to one another over and over");
    const std::uint64_t to = in.le(s->offset_length);
    if (!in.ok) return ip_database_fail(s->db, "a redirect cut short by the file's end");
    path[walked++] = p;
    p = to;
  }
  for (int i = walked; i-- > 0;) chains[path[i]] = {tail.at, tail.redirects + walked - i};
  *end = {tail.at, tail.redirects + walked};
  if (end->redirects > kMaxRedirects) {
    return ip_database_fail(s->db, "redirects that lead to one another over and over");
  }
  return true;
}

// One field at `*at`: a string, or 0x01/0x02 and an offset to it, followed
// a bounded number of times. `*at` moves past the field.
bool field_at(const IpDatabase* db, Ipv6wryState* s, std::uint64_t* at, const char** text) {
  ChainEnd end;
  if (!chain_end(db, s, *at, true, &end)) return false;
  std::uint64_t nul;
  if (!string_at(db, s, end.at, text, &nul)) return false;
  // A string in place: the next field follows it; else the redirect.
  *at = end.redirects == 0 ? nul + 1 : *at + 1 + s->offset_length;
  return true;
}

// The texts of the record at `at`: read once, however many entries and
// redirects lead there. Each field takes at least a byte of its record, so
// records that do not overlap take at most one field visit a byte of the
// file; records that overlap past that are refused.
bool record_texts(const IpDatabase* db, Ipv6wryState* s, std::uint64_t at, const char** country,
                  const char** area, std::uint32_t* key) {
  // A record that begins 0x01 is wholly elsewhere.
  ChainEnd record;
  if (!chain_end(db, s, at, false, &record)) return false;
  if (const auto known = s->records.find(record.at); known != s->records.end()) {
    *country = known->second.country;
    *area = known->second.area;
    *key = known->second.key;
    return true;
  }
  s->field_visits += s->fields;
  s->steps += s->fields;
  if (s->field_visits > kIpv6wryFieldVisitsPerByte * s->size + kIpv6wryFieldVisitsBase) {
    return ip_database_fail(s->db, "records that overlap one another past the size of the file");
  }
  std::uint64_t p = record.at;
  if (!field_at(db, s, &p, country)) return false;
  *area = "";
  if (s->fields == 2 && !field_at(db, s, &p, area)) return false;
  if (s->fields > 2) {
    std::string joined;
    for (unsigned i = 1; i < s->fields; ++i) {
      const char* text;
      if (!field_at(db, s, &p, &text)) return false;
      if (*text == '\0') continue;
      if (!joined.empty()) joined += ' ';
      joined += text;
    }
    s->joined_bytes += joined.size() + 1;
    s->steps += joined.size() + 1;
    if (s->joined_bytes > 4 * s->size + (1 << 20)) {
      return ip_database_fail(s->db, "more joined text than a file of its size can hold");
    }
    *area = s->joined.emplace(record.at, std::move(joined)).first->second.c_str();
  }
  // Texts are strings of the image or joined once per record: equal
  // pointers are the same texts.
  *key =
      s->text_keys
          .emplace(TextPointers{*country, *area}, static_cast<std::uint32_t>(s->text_keys.size()))
          .first->second;
  s->records.emplace(record.at, RecordTexts{*country, *area, *key});
  return true;
}

// Fills `record` with entry `i` (or the gap before the first when `i` is
// the count) and its texts.
bool fill(const IpDatabase* db, Ipv6wryState* s, std::uint64_t i, IpRecord* record) {
  const std::uint64_t first = entry_address(db, s, i);
  const bool last = i + 1 == s->count;
  const std::uint64_t next = last ? 0 : entry_address(db, s, i + 1);
  if (!record_texts(db, s, entry_record(db, s, i), &record->country, &record->area,
                    &record->text_key)) {
    return false;
  }
  record->ipv6 = s->ipv6;
  if (s->ipv6) {
    record->start6 = Uint128{first} << 64;
    record->end6 = last ? kUint128Max : (Uint128{next} << 64) - 1;
  } else {
    record->start = static_cast<std::uint32_t>(first);
    record->end = last ? UINT32_MAX : static_cast<std::uint32_t>(next - 1);
  }
  s->db->has_data = true;
  return true;
}

}  // namespace

bool ipv6wry_image_matches(const std::uint8_t* data, std::size_t size) {
  ByteReader header(data, size);
  const std::string_view magic = header.text(4);
  const std::uint64_t version = header.le(2);
  header.skip(kIpv6wryHeaderSize - 4 - 2);
  return header.ok && magic == "IPDB" && (version == 1 || version == 2);
}

bool ipv6wry_reader_open(IpDatabase* db) {
  Ipv6wryState* s = state_of(db);
  const std::uint64_t size = s->size;
  if (db->data == nullptr) return ip_database_fail(s->db, "no IPDB header");
  ByteReader h(db->data, size);
  const std::string_view magic = h.text(4);
  s->version = static_cast<unsigned>(h.le(2));
  s->offset_length = h.u8();
  s->address_length = h.u8();
  s->count = h.le(8);
  s->index = h.le(8);
  if (!h.ok || magic != "IPDB") return ip_database_fail(s->db, "no IPDB header");
  if (s->version != 1 && s->version != 2) {
    return ip_database_fail(s->db, "a version " + std::to_string(s->version) + " header, which is not read");
  }
  if (s->offset_length < 1 || s->offset_length > 8) {
    return ip_database_fail(s->db, "an offset length of " + std::to_string(s->offset_length) + " bytes");
  }
  if (s->address_length != 4 && s->address_length != 8) {
    return ip_database_fail(s->db, "an address length of " + std::to_string(s->address_length) +
                       " bytes (4 or 8 are read)");
  }
  if (s->version == 2) {
    s->fields = h.u8();
    if (!h.ok) return ip_database_fail(s->db, "a header cut short");
    if (s->fields == 0) return ip_database_fail(s->db, "no text fields");
  }
  s->ipv6 = s->address_length == 8;
  // The index must lie in the file; the comparison cannot wrap.
  if (s->count == 0) return ip_database_fail(s->db, "no index entries");
  if (!ByteReader(db->data, size, s->index).has(s->count, entry_size(s))) {
    return ip_database_fail(s->db, "its index runs past the end of the file");
  }
  // Entries in address order, each after the one before.
  s->steps += s->count;
  const std::uint64_t max_address = s->ipv6 ? UINT64_MAX : UINT32_MAX;
  for (std::uint64_t i = 0; i < s->count; ++i) {
    const std::uint64_t address = entry_address(db, s, i);
    if (address > max_address || (i > 0 && address <= entry_address(db, s, i - 1))) {
      return ip_database_fail(s->db, "index entries out of address order (entry " + std::to_string(i) + ")");
    }
  }
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->count + 1, UINT32_MAX));
  s->gap_done = entry_address(db, s, 0) == 0;
  return true;
}

bool ipv6wry_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  Ipv6wryState* s = state_of(db);
  if (!s->db->error.empty()) return false;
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
    s->db->has_data = false;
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
  s->steps += 64;  // the search
  std::uint64_t entry;
  if (s->ipv6 || !entry_of(db, s, address, &entry)) return false;
  return fill(db, s, entry, record);
}

bool ipv6wry_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  Ipv6wryState* s = state_of(db);
  s->steps += 64;  // the search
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
  IpDatabasePtr db = ip_database_new(data, size, &ipv6wry_reader_ops);
  db->gives_fields = false;  // a range has two texts and nothing more
  auto* state = new Ipv6wryState;
  state->size = size;
  state->db = db.get();
  db->priv = state;
  return db;
}



std::uint64_t ipv6wry_reader_steps(const IpDatabase* db) { return state_of(db)->steps; }

std::string ipv6wry_reader_layout(const IpDatabase* db) {
  const Ipv6wryState* s = state_of(db);
  return "version " + std::to_string(s->version) + ", " + std::to_string(s->address_length) +
         "-byte addresses, " + std::to_string(s->offset_length) + "-byte offsets, " +
         std::to_string(s->fields) + " text fields";
}

}  // namespace ipconv
