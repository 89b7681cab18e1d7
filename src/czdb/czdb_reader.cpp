// Reader of CZDB files; the layout is drawn in the header.
#include "czdb/czdb_reader.h"

#include <algorithm>

#include "address/address_bytes.h"
#include "base/bytes.h"
#include "czdb/aes128.h"
#include "location/carriers.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

constexpr std::string_view kEnDash = "\xE2\x80\x93";  // U+2013
// Geo columns beyond these are not selected: the selection has 32 bits,
// bit 0 its own.
constexpr std::size_t kSelectableColumns = 31;
constexpr std::size_t kPlaceFields = 4;

// An address of `size` bytes (4 or 16), big-endian, where a check has
// already found it.
Uint128 load_address(const std::uint8_t* p, std::size_t size) {
  return size == 4 ? Uint128{load_be32(p)} : load_be128(p);
}

// A date from its digits yymmdd, as 20yymmdd; false for no calendar date.
bool expiry_date(std::uint32_t digits, std::uint32_t* date) {
  const std::uint32_t year = 2000 + digits / 10000;
  const std::uint32_t month = digits / 100 % 100;
  const std::uint32_t day = digits % 100;
  static constexpr std::uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (digits > 991231 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
    return false;
  }
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month == 2 && day == 29 && !leap) return false;
  *date = year * 10000 + month * 100 + day;
  return true;
}

// The date (as the digits yyyymmdd) of `now`, seconds since 1970 in UTC,
// by the days-to-civil algorithm of the proleptic Gregorian calendar.
std::int64_t date_of(std::int64_t now) {
  std::int64_t days = now / 86400 - (now % 86400 < 0 ? 1 : 0);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return year * 10000 + month * 100 + day;
}

std::string date_text(std::uint32_t date) {
  char text[11];
  const unsigned year = date / 10000, month = date / 100 % 100, day = date % 100;
  text[0] = static_cast<char>('0' + year / 1000);
  text[1] = static_cast<char>('0' + year / 100 % 10);
  text[2] = static_cast<char>('0' + year / 10 % 10);
  text[3] = static_cast<char>('0' + year % 10);
  text[4] = '-';
  text[5] = static_cast<char>('0' + month / 10);
  text[6] = static_cast<char>('0' + month % 10);
  text[7] = '-';
  text[8] = static_cast<char>('0' + day / 10);
  text[9] = static_cast<char>('0' + day % 10);
  return std::string(text, 10);
}

// The hyper header's client id and E, if they can be a CZDB's.
bool hyper_header_fits(const std::uint8_t* head, std::size_t head_size, std::uint32_t* client_id,
                       std::uint32_t* encrypted_size) {
  ByteReader in(head, head_size);
  in.skip(4);  // the version
  *client_id = in.le32();
  *encrypted_size = in.le32();
  return in.ok && *client_id < kCzdbClientIdLimit && *encrypted_size != 0 &&
         *encrypted_size % kAesBlockSize == 0 && *encrypted_size <= kCzdbEncryptedMaxSize;
}

// The super part's fields, checked against each other and the database's
// `size`: the reason it does not fit, or "" when it does.
struct SuperPart {
  unsigned type;
  std::uint32_t database_size;
  std::uint32_t first;
  std::uint32_t header_index_size;
  std::uint32_t last;
};

SuperPart read_super_part(ByteReader* in) {
  SuperPart part;
  part.type = in->u8();
  part.database_size = in->le32();
  part.first = in->le32();
  part.header_index_size = in->le32();
  part.last = in->le32();
  return part;
}

std::string super_part_problem(const SuperPart& part, std::uint64_t size) {
  if (part.type > 1) return "an unknown database type " + std::to_string(part.type);
  if (part.database_size != size) {
    return "a database size of " + std::to_string(part.database_size) + " bytes where " +
           std::to_string(size) + " follow its header";
  }
  const std::size_t block_size = part.type == 0 ? kCzdbBlockSize4 : kCzdbBlockSize6;
  if (part.header_index_size == 0 || part.header_index_size % kCzdbHeaderEntrySize != 0) {
    return "a header index of " + std::to_string(part.header_index_size) +
           " bytes, not whole entries of 20";
  }
  if (part.header_index_size > size - kCzdbSuperPartSize ||
      part.first < kCzdbSuperPartSize + part.header_index_size) {
    return "a header index that runs into its index blocks";
  }
  if (part.last < part.first || (part.last - part.first) % block_size != 0) {
    return "a last index block that is not whole blocks after the first";
  }
  // The column selection follows the last block.
  if (size < block_size + 4 || part.last > size - block_size - 4) {
    return "index blocks that run past the end of the file";
  }
  return "";
}

bool fail(CzdbReader* r, std::string why) {
  if (r->error.empty()) r->error = std::move(why);
  return false;
}

// MessagePack, as far as the files use it. Each reader takes the bytes of
// `in`, moves past what it read, and fails when the object is of another
// kind or runs past the end.
bool read_unsigned(ByteReader* in, std::uint64_t* value) {
  const std::uint8_t tag = in->u8();
  if (!in->ok) return false;
  if (tag <= 0x7F) {
    *value = tag;
    return true;
  }
  unsigned width = 0;
  bool is_signed = false;
  if (tag >= 0xCC && tag <= 0xCF) {
    width = 1u << (tag - 0xCC);
  } else if (tag >= 0xD0 && tag <= 0xD3) {
    width = 1u << (tag - 0xD0);
    is_signed = true;
  } else {
    return false;
  }
  *value = in->be(width);
  if (!in->ok) return false;
  return !is_signed || (*value >> (8 * width - 1)) == 0;  // not negative
}

bool read_string(ByteReader* in, std::string_view* text) {
  const std::uint8_t tag = in->u8();
  if (!in->ok) return false;
  std::uint64_t length = 0;
  if (tag >= 0xA0 && tag <= 0xBF) {
    length = tag & 0x1F;
  } else if (tag >= 0xD9 && tag <= 0xDB) {
    length = in->be(1u << (tag - 0xD9));
  } else {
    return false;
  }
  *text = in->text(length);
  return in->ok;
}

bool read_array_header(ByteReader* in, std::uint64_t* count) {
  const std::uint8_t tag = in->u8();
  if (!in->ok) return false;
  if (tag >= 0x90 && tag <= 0x9F) {
    *count = tag & 0x0F;
  } else if (tag == 0xDC || tag == 0xDD) {
    *count = in->be(tag == 0xDC ? 2 : 4);
  } else {
    return false;
  }
  // Each element takes a byte at least.
  return in->has(*count);
}

struct Block {
  Uint128 start;
  Uint128 end;
  std::uint32_t pointer;
  std::uint8_t length;
};

// Index blocks are read unchecked: czdb_open found that all of them lie in
// the file, and callers ask for blocks below the count.
Block block_at(const CzdbReader* r, std::size_t i) {
  const std::uint8_t* p = r->data + r->first_block + i * r->block_size;
  const std::size_t a = r->address_size;
  return {load_address(p, a), load_address(p + a, a), load_le32(p + 2 * a), p[2 * a + 4]};
}

bool has_data(const Block& block) { return block.pointer != 0 && block.length != 0; }

// A place of one text, split at its en dashes into country, region, city
// and district; the district keeps any dashes after the third.
void split_place(std::string_view place, Location* location) {
  static constexpr Field kFields[kPlaceFields] = {Field::kCountry, Field::kRegion, Field::kCity,
                                                  Field::kDistrict};
  for (std::size_t k = 0; k < kPlaceFields && !place.empty(); ++k) {
    const std::size_t dash = k + 1 < kPlaceFields ? place.find(kEnDash) : std::string_view::npos;
    (*location)[kFields[k]] = place.substr(0, dash);
    place =
        dash == std::string_view::npos ? std::string_view{} : place.substr(dash + kEnDash.size());
  }
}

// The place of geo reference `reference`, into `*location`.
bool read_place(CzdbReader* r, std::uint64_t reference, Location* location) {
  if (r->column_selection == 0) return fail(r, "a geo reference in a file without a geo map");
  if (reference > UINT32_MAX) return fail(r, "a geo reference past 32 bits");
  const std::size_t length = (reference >> 24) & 0xFF;
  const std::size_t offset = reference & 0xFFFFFF;
  if (!ByteReader(r->geo_map.data(), r->geo_map.size(), offset).has(length)) {
    return fail(r, "a geo reference past the end of the geo map");
  }
  ByteReader in(r->geo_map.data(), offset + length, offset);
  std::uint64_t count = 0;
  if (!read_array_header(&in, &count)) {
    return fail(r, "a place in the geo map that is not an array");
  }
  std::string_view selected[kSelectableColumns];
  std::size_t chosen = 0;
  const bool checked = r->place_checked[offset];
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view text;
    if (!read_string(&in, &text)) return fail(r, "a geo column that is not a string");
    if (i < kSelectableColumns && ((r->column_selection >> (i + 1)) & 1) != 0) {
      if (!checked && !utf8_is_well_formed(text)) return fail(r, "a geo column that is not UTF-8");
      if (!checked && text.find('\0') != std::string_view::npos) {
        return fail(r, "a geo column that holds a NUL");
      }
      selected[chosen++] = text;
    }
  }
  r->place_checked[offset] = true;
  if (chosen == 1) {
    split_place(selected[0], location);
    (*location)[Field::kPlace] = selected[0];
    return true;
  }
  static constexpr Field kColumnFields[kPlaceFields] = {Field::kCountry, Field::kRegion,
                                                        Field::kCity, Field::kDistrict};
  for (std::size_t k = 0; k < chosen && k < kPlaceFields; ++k) {
    (*location)[kColumnFields[k]] = selected[k];
  }
  if (chosen > kPlaceFields) {
    const auto [at, added] = r->joined.try_emplace(static_cast<std::uint32_t>(reference));
    if (added) {
      for (std::size_t k = kPlaceFields - 1; k < chosen; ++k) {
        if (k >= kPlaceFields) at->second += kEnDash;
        at->second += selected[k];
      }
    }
    (*location)[Field::kDistrict] = at->second;
  }
  return true;
}

// The location of `block`, a block with data.
bool read_location(CzdbReader* r, const Block& block, LocationRange* range) {
  range->family = r->family;
  range->start = block.start;
  range->end = block.end;
  range->location = Location{};
  // check_blocks found the record in the file.
  ByteReader in(r->data, std::uint64_t{block.pointer} + block.length, block.pointer);
  std::uint64_t reference = 0;
  std::string_view text;
  if (!read_unsigned(&in, &reference) || !read_string(&in, &text)) {
    return fail(r, "a data record that is not a geo reference and a text");
  }
  std::string_view rest = text;
  if (reference == 0) {
    const std::size_t tab = text.find('\t');
    const std::string_view place = text.substr(0, tab);
    split_place(place, &range->location);
    range->location[Field::kPlace] = place;
    rest = tab == std::string_view::npos ? std::string_view{} : text.substr(tab + 1);
  }
  range->location[Field::kArea] = rest;
  r->record = block.pointer;
  // A record is checked, and its text told carrier or owner, once however
  // many ranges name it.
  if (!r->record_checked[block.pointer]) {
    if (!utf8_is_well_formed(text)) return fail(r, "a data record whose text is not UTF-8");
    if (text.find('\0') != std::string_view::npos) {
      return fail(r, "a data record whose text holds a NUL");
    }
    r->record_checked[block.pointer] = true;
    r->record_carrier[block.pointer] = is_carrier_name(rest);
  }
  if (!rest.empty())
    range->location[r->record_carrier[block.pointer] ? Field::kIsp : Field::kOwner] = rest;
  return reference == 0 || read_place(r, reference, &range->location);
}

// The header index, checked: each entry names a block in order and that
// block's first address; the first names the first block.
bool check_header_index(CzdbReader* r, std::size_t header_index_size) {
  // super_part_problem found the header index in the file, in whole entries.
  ByteReader index(r->data, kCzdbSuperPartSize + header_index_size, kCzdbSuperPartSize);
  std::size_t entries = 0;
  std::uint64_t previous = 0;
  for (const std::uint8_t* entry; (entry = index.bytes(kCzdbHeaderEntrySize)) != nullptr;
       ++entries) {
    const std::uint32_t pointer = load_le32(entry + 16);
    if (pointer == 0) break;
    if (pointer < r->first_block || (pointer - r->first_block) % r->block_size != 0 ||
        (pointer - r->first_block) / r->block_size >= r->blocks ||
        (entries == 0 ? pointer != r->first_block : pointer <= previous)) {
      return fail(r, "a header index entry " + std::to_string(entries) +
                         " that does not name an index block after the one before");
    }
    const Block block = block_at(r, (pointer - r->first_block) / r->block_size);
    if (load_address(entry, r->address_size) != block.start) {
      return fail(r, "a header index entry " + std::to_string(entries) +
                         " whose address is not its index block's first");
    }
    previous = pointer;
  }
  if (entries == 0) return fail(r, "an empty header index");
  return true;
}

// The index blocks, checked: ascending and apart, and each record within
// the database.
bool check_blocks(CzdbReader* r) {
  for (std::size_t i = 0; i < r->blocks; ++i) {
    const Block block = block_at(r, i);
    if (block.end < block.start || (i > 0 && block.start <= block_at(r, i - 1).end)) {
      return fail(
          r, "index block " + std::to_string(i) + " that does not come after the one before it");
    }
    if (!has_data(block)) continue;
    if (!ByteReader(r->data, r->size, block.pointer).has(block.length)) {
      return fail(r, "index block " + std::to_string(i) + " whose record runs past the end");
    }
    ++r->info.ranges;
  }
  return true;
}

void describe_columns(CzdbReader* r) {
  std::vector<unsigned> numbers;
  for (unsigned i = 0; i < kSelectableColumns; ++i) {
    if (((r->column_selection >> (i + 1)) & 1) != 0) numbers.push_back(i);
  }
  static constexpr const char* kNames[kPlaceFields] = {"country", "region", "city", "district"};
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    std::string fields = numbers.size() == 1 ? "country–region–city–district"
                                             : kNames[std::min(k, kPlaceFields - 1)];
    r->info.columns.push_back({numbers[k], std::move(fields)});
  }
}

CzdbOpenResult damaged(std::string* why, std::string reason) {
  *why = std::move(reason);
  return CzdbOpenResult::kDamaged;
}

}  // namespace

bool czdb_key_of_text(std::string_view base64, CzdbKey* key, std::string* why) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = base64.find_first_not_of(kSpace);
  base64 = first == std::string_view::npos
               ? std::string_view{}
               : base64.substr(first, base64.find_last_not_of(kSpace) - first + 1);
  std::size_t padding = 0;
  while (padding < 2 && base64.size() > padding && base64[base64.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view digits = base64.substr(0, base64.size() - padding);
  if (digits.empty() || digits.size() % 4 == 1 || (padding != 0 && base64.size() % 4 != 0)) {
    *why = "the key is not base64 (its length does not fit)";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : digits) {
    unsigned value = 0;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<unsigned>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      value = static_cast<unsigned>(c - 'a') + 26;
    } else if (c >= '0' && c <= '9') {
      value = static_cast<unsigned>(c - '0') + 52;
    } else if (c == '+' || c == '/') {
      value = c == '+' ? 62 : 63;
    } else {
      *why = "the key is not base64 (it holds a character outside base64's)";
      return false;
    }
    bits = (bits << 6) | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  if (bytes.size() != kCzdbKeySize) {
    *why = "the key is " + std::to_string(bytes.size()) + " bytes where a CZDB key is " +
           std::to_string(kCzdbKeySize);
    return false;
  }
  key->bytes = std::move(bytes);
  return true;
}

int czdb_probe(const std::uint8_t* head, std::size_t head_size, std::uint64_t size) {
  std::uint32_t client_id = 0, encrypted_size = 0;
  if (!hyper_header_fits(head, head_size, &client_id, &encrypted_size)) return 0;
  const std::uint64_t before_random = kCzdbHyperHeaderSize + std::uint64_t{encrypted_size};
  if (size < before_random + kCzdbSuperPartSize) return 0;
  // The random bytes' size is encrypted: try each within the head.
  for (std::uint64_t base = before_random;; ++base) {
    ByteReader in(head, head_size, base);
    const SuperPart part = read_super_part(&in);
    if (!in.ok || base + kCzdbSuperPartSize > size) break;
    if (part.database_size != size - base || !super_part_problem(part, size - base).empty()) {
      continue;
    }
    // The first header index entry, when the head holds it, names the
    // first block.
    const std::uint8_t* entry = in.bytes(kCzdbHeaderEntrySize);
    if (entry == nullptr) return kCzdbProbeConsistent;
    if (load_le32(entry + 16) == part.first) return kCzdbProbeIndexChecked;
  }
  return kCzdbProbeWeak;
}

CzdbOpenResult czdb_open(const std::uint8_t* data, std::size_t size, const CzdbKey* key,
                         std::int64_t now, CzdbReader* reader, std::string* why) {
  CzdbReader& r = *reader;
  std::uint32_t client_id = 0, encrypted_size = 0;
  if (!hyper_header_fits(data, size, &client_id, &encrypted_size)) {
    *why = "no CZDB header (a client id below 4096 and an encrypted block of 16 to 1024 bytes)";
    return CzdbOpenResult::kNotCzdb;
  }
  ByteReader file(data, size);
  r.info.version = file.le32();
  file.seek(kCzdbHyperHeaderSize);
  const std::uint8_t* encrypted = file.bytes(encrypted_size);
  if (encrypted == nullptr) return damaged(why, "cut short inside its encrypted header block");
  if (key == nullptr) {
    *why = "no key was given";
    return CzdbOpenResult::kNoKey;
  }
  if (key->bytes.size() != kCzdbKeySize) {
    *why = "a key of " + std::to_string(key->bytes.size()) + " bytes";
    return CzdbOpenResult::kWrongKey;
  }
  // Only the last block (for its padding) and the first (for the fields)
  // need decrypting.
  Aes128Key round_keys;
  aes128_expand_key(key->bytes.data(), &round_keys);
  std::uint8_t plain[kAesBlockSize];
  std::uint8_t last[kAesBlockSize];
  aes128_decrypt_block(round_keys, encrypted, plain);
  aes128_decrypt_block(round_keys, encrypted + encrypted_size - kAesBlockSize, last);
  const unsigned padding = last[kAesBlockSize - 1];
  bool padded =
      padding >= 1 && padding <= kAesBlockSize && encrypted_size - padding >= kCzdbPlainSize;
  for (unsigned i = 0; padded && i < padding; ++i) padded = last[kAesBlockSize - 1 - i] == padding;
  const std::uint32_t client_and_date = load_le32(plain);
  std::uint32_t expiry = 0;
  if (!padded || client_and_date >> 20 != client_id ||
      !expiry_date(client_and_date & 0xFFFFF, &expiry)) {
    *why = "its encrypted header block does not decrypt with the key";
    return CzdbOpenResult::kWrongKey;
  }
  r.info.expiry = date_text(expiry);
  if (expiry < date_of(now)) {
    *why = "its key expired on " + r.info.expiry;
    return CzdbOpenResult::kExpired;
  }
  file.skip(load_le32(plain + 4));  // the random bytes
  const std::size_t base = file.at;
  const SuperPart part = read_super_part(&file);
  if (!file.ok) return damaged(why, "cut short inside its header");
  r.data = data + base;
  r.size = size - base;
  std::string problem = super_part_problem(part, r.size);
  if (!problem.empty()) return damaged(why, std::move(problem));
  r.family = part.type == 0 ? Family::kIpv4 : Family::kIpv6;
  r.info.family = r.family;
  r.address_size = part.type == 0 ? 4 : 16;
  r.block_size = part.type == 0 ? kCzdbBlockSize4 : kCzdbBlockSize6;
  r.first_block = part.first;
  r.blocks = (part.last - part.first) / r.block_size + 1;
  if (!check_blocks(&r) || !check_header_index(&r, part.header_index_size)) {
    return damaged(why, r.error);
  }
  // The column selection follows the last block, which
  // super_part_problem found room for.
  ByteReader columns(r.data, r.size, std::uint64_t{part.last} + r.block_size);
  r.column_selection = columns.le32();
  r.info.column_selection = r.column_selection;
  if (r.column_selection != 0) {
    const std::uint32_t map_size = columns.le32();
    if (!columns.ok) return damaged(why, "cut short before its geo map");
    const std::uint8_t* map = columns.bytes(map_size);
    if (map == nullptr) return damaged(why, "a geo map that runs past the end");
    r.geo_map.assign(map, map + map_size);
    for (std::size_t i = 0; i < r.geo_map.size(); ++i) r.geo_map[i] ^= key->bytes[i % kCzdbKeySize];
  }
  r.record_checked.assign(r.size, false);
  r.record_carrier.assign(r.size, false);
  r.place_checked.assign(r.geo_map.size(), false);
  describe_columns(&r);
  return CzdbOpenResult::kOpened;
}

bool czdb_next(CzdbReader* reader, LocationRange* range) {
  while (reader->next_block < reader->blocks && reader->error.empty()) {
    const Block block = block_at(reader, reader->next_block++);
    if (!has_data(block)) continue;
    if (read_location(reader, block, range)) return true;
    reader->error = "index block " + std::to_string(reader->next_block - 1) + ": " + reader->error;
    return false;
  }
  return false;
}

bool czdb_find(CzdbReader* reader, Uint128 address, LocationRange* range) {
  if (reader->blocks == 0 || address > family_max(reader->family)) return false;
  std::size_t low = 0, high = reader->blocks;
  while (low < high) {  // the first block that ends at or after the address
    const std::size_t middle = low + (high - low) / 2;
    if (block_at(reader, middle).end < address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == reader->blocks) return false;
  const Block block = block_at(reader, low);
  if (block.start > address || !has_data(block)) return false;
  return read_location(reader, block, range);
}

const std::string& czdb_error(const CzdbReader* reader) { return reader->error; }

void czdb_split_location(std::string_view place, std::string_view rest, Location* location) {
  split_place(place, location);
  if (!rest.empty()) (*location)[is_carrier_name(rest) ? Field::kIsp : Field::kOwner] = rest;
}

}  // namespace ipconv
