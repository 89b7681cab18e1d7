// The test-side CZDB maker; the layout is drawn in czdb/czdb_reader.h.
#include "czdb_test_writer.h"

#include <map>
#include <stdexcept>

#include "base/bytes.h"
#include "czdb/czdb_reader.h"

namespace ipconv::test {
namespace {

std::uint8_t xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
}

void put_le32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  const std::size_t at = out->size();
  out->resize(at + 4);
  store_le32(out->data() + at, value);
}

void put_be(std::vector<std::uint8_t>* out, std::uint64_t value, unsigned bytes) {
  const std::size_t at = out->size();
  out->resize(at + bytes);
  store_be(out->data() + at, value, bytes);
}

void put_address(std::vector<std::uint8_t>* out, Uint128 address, Family family) {
  if (family == Family::kIpv4) {
    put_be(out, static_cast<std::uint64_t>(address), 4);
  } else {
    put_be(out, static_cast<std::uint64_t>(address >> 64), 8);
    put_be(out, static_cast<std::uint64_t>(address), 8);
  }
}

// MessagePack, in the smallest forms.
void pack_unsigned(std::vector<std::uint8_t>* out, std::uint64_t value) {
  if (value <= 0x7F) {
    out->push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFF) {
    out->push_back(0xCC);
    put_be(out, value, 1);
  } else if (value <= 0xFFFF) {
    out->push_back(0xCD);
    put_be(out, value, 2);
  } else {
    out->push_back(0xCE);
    put_be(out, value, 4);
  }
}

void pack_string(std::vector<std::uint8_t>* out, const std::string& text) {
  if (text.size() <= 31) {
    out->push_back(static_cast<std::uint8_t>(0xA0 | text.size()));
  } else if (text.size() <= 0xFF) {
    out->push_back(0xD9);
    put_be(out, text.size(), 1);
  } else {
    out->push_back(0xDA);
    put_be(out, text.size(), 2);
  }
  out->insert(out->end(), text.begin(), text.end());
}

void pack_array_header(std::vector<std::uint8_t>* out, std::size_t count) {
  if (count <= 15) {
    out->push_back(static_cast<std::uint8_t>(0x90 | count));
  } else {
    out->push_back(0xDC);
    put_be(out, count, 2);
  }
}

}  // namespace

void aes128_encrypt_block(const Aes128Key& key, const std::uint8_t* in, std::uint8_t* out) {
  std::uint8_t s[kAesBlockSize];
  const std::uint8_t* round_key = key.round_keys.data();
  for (std::size_t i = 0; i < kAesBlockSize; ++i) s[i] = in[i] ^ round_key[i];
  for (std::size_t round = 1; round <= kAes128Rounds; ++round) {
    for (std::uint8_t& b : s) b = aes_sub_byte(b);
    // Row r moves r places to the left (byte r + 4c is row r, column c).
    std::uint8_t shifted[kAesBlockSize];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) shifted[r + 4 * c] = s[r + 4 * ((c + r) % 4)];
    }
    for (std::size_t i = 0; i < kAesBlockSize; ++i) s[i] = shifted[i];
    if (round != kAes128Rounds) {
      for (int c = 0; c < 4; ++c) {
        std::uint8_t* a = s + 4 * c;
        const std::uint8_t all = a[0] ^ a[1] ^ a[2] ^ a[3];
        const std::uint8_t first = a[0];
        for (int r = 0; r < 4; ++r) {
          const std::uint8_t next = r == 3 ? first : a[r + 1];
          a[r] =
              static_cast<std::uint8_t>(a[r] ^ all ^ xtime(static_cast<std::uint8_t>(a[r] ^ next)));
        }
      }
    }
    for (std::size_t i = 0; i < kAesBlockSize; ++i) s[i] ^= round_key[round * kAesBlockSize + i];
  }
  for (std::size_t i = 0; i < kAesBlockSize; ++i) out[i] = s[i];
}

std::vector<std::uint8_t> czdb_test_key_bytes(const std::string& base64) {
  CzdbKey key;
  std::string why;
  if (!czdb_key_of_text(base64, &key, &why)) throw std::invalid_argument(why);
  return key.bytes;
}

std::vector<std::uint8_t> czdb_test_hyper_header(const CzdbLayout& layout) {
  std::vector<std::uint8_t> out;
  put_le32(&out, layout.version);
  put_le32(&out, layout.client_id);
  put_le32(&out, 2 * kAesBlockSize);
  // 16 bytes of plain text and a block of padding (PKCS#7: sixteen 16s).
  std::uint8_t plain[2 * kAesBlockSize] = {};
  store_le32(plain, layout.encrypted_client_id << 20 | layout.expiry);
  store_le32(plain + 4, layout.random_size);
  for (std::size_t i = kAesBlockSize; i < 2 * kAesBlockSize; ++i) plain[i] = kAesBlockSize;
  Aes128Key key;
  aes128_expand_key(czdb_test_key_bytes(layout.key).data(), &key);
  for (std::size_t block = 0; block < 2; ++block) {
    const std::size_t at = out.size();
    out.resize(at + kAesBlockSize);
    aes128_encrypt_block(key, plain + block * kAesBlockSize, out.data() + at);
  }
  for (std::uint32_t i = 0; i < layout.random_size; ++i) {
    out.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  return out;
}

CzdbFile czdb_test_file(const CzdbLayout& layout) {
  if (layout.rows.empty()) throw std::invalid_argument("a CZDB file holds a range at least");
  const std::vector<std::uint8_t> key = czdb_test_key_bytes(layout.key);
  CzdbFile file;
  file.bytes = czdb_test_hyper_header(layout);
  file.base = file.bytes.size();

  // The geo map: each place once.
  std::vector<std::uint8_t> geo_map;
  std::map<std::vector<std::string>, std::uint32_t> places;
  for (const CzdbRow& row : layout.rows) {
    if (row.geo.empty() || places.contains(row.geo)) continue;
    std::vector<std::uint8_t> place;
    pack_array_header(&place, row.geo.size());
    for (const std::string& column : row.geo) pack_string(&place, column);
    if (place.size() > 0xFF) throw std::invalid_argument("a place past 255 bytes");
    places[row.geo] = static_cast<std::uint32_t>(place.size() << 24 | geo_map.size());
    geo_map.insert(geo_map.end(), place.begin(), place.end());
  }

  // The database: the super part, the header index, the records (each
  // once), the index blocks, the columns and the geo map.
  const std::size_t rows = layout.rows.size();
  const std::size_t block_size = layout.family == Family::kIpv4 ? kCzdbBlockSize4 : kCzdbBlockSize6;
  std::vector<std::size_t> page_starts;
  for (std::size_t i = 0; i < rows; i += layout.blocks_per_page) page_starts.push_back(i);
  if (page_starts.back() != rows - 1) page_starts.push_back(rows - 1);
  file.header_entries = page_starts.size();
  const std::size_t header_index_size =
      (page_starts.size() + layout.spare_header_entries) * kCzdbHeaderEntrySize;
  std::vector<std::uint8_t> records;
  const std::size_t records_at = kCzdbSuperPartSize + header_index_size;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> record_at;
  for (const CzdbRow& row : layout.rows) {
    const std::uint32_t reference =
        row.geo.empty() ? 0 : places[row.geo] + (std::uint32_t{row.reference_slack} << 24);
    file.references.push_back(reference);
    if (row.no_data) {
      file.pointers.push_back(0);
      continue;
    }
    const auto [at, added] = record_at.try_emplace({reference, row.text}, 0);
    if (added) {
      at->second = static_cast<std::uint32_t>(records_at + records.size());
      pack_unsigned(&records, reference);
      pack_string(&records, row.text);
    }
    file.pointers.push_back(at->second);
  }
  const std::size_t first = records_at + records.size();
  const std::size_t last = first + (rows - 1) * block_size;

  std::vector<std::uint8_t> db;
  db.push_back(layout.family == Family::kIpv4 ? 0 : 1);
  put_le32(&db, 0);  // the size, once known
  put_le32(&db, static_cast<std::uint32_t>(first));
  put_le32(&db, static_cast<std::uint32_t>(header_index_size));
  put_le32(&db, static_cast<std::uint32_t>(last));
  for (const std::size_t i : page_starts) {
    put_address(&db, layout.rows[i].start, layout.family);
    if (layout.family == Family::kIpv4) db.resize(db.size() + 12);
    put_le32(&db, static_cast<std::uint32_t>(first + i * block_size));
  }
  db.resize(records_at);
  db.insert(db.end(), records.begin(), records.end());
  for (std::size_t i = 0; i < rows; ++i) {
    const CzdbRow& row = layout.rows[i];
    put_address(&db, row.start, layout.family);
    put_address(&db, row.end, layout.family);
    put_le32(&db, file.pointers[i]);
    // The record's length; the pointer says whether there is one.
    const std::size_t length = row.no_data ? 0 : [&] {
      std::vector<std::uint8_t> record;
      pack_unsigned(&record, file.references[i]);
      pack_string(&record, row.text);
      return record.size();
    }();
    if (length > 0xFF) throw std::invalid_argument("a record past 255 bytes");
    db.push_back(static_cast<std::uint8_t>(length));
  }
  const std::size_t columns = db.size();
  put_le32(&db, layout.column_selection);
  if (layout.column_selection != 0) {
    put_le32(&db, static_cast<std::uint32_t>(geo_map.size()));
    for (std::size_t i = 0; i < geo_map.size(); ++i) db.push_back(geo_map[i] ^ key[i % key.size()]);
  }
  store_le32(db.data() + 1, static_cast<std::uint32_t>(db.size()));

  file.header_index = file.base + kCzdbSuperPartSize;
  file.records = file.base + records_at;
  file.first_block = file.base + first;
  file.last_block = file.base + last;
  file.columns = file.base + columns;
  file.geo_map = file.columns + 8;
  file.bytes.insert(file.bytes.end(), db.begin(), db.end());
  return file;
}

}  // namespace ipconv::test
