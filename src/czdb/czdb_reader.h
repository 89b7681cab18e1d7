// Reader of CZDB files, the encrypted databases their publisher ships with
// a key for each user; one family a file. Integers are little-endian,
// addresses in network order (big-endian):
//
//   hyper header  u32 version (the release, as the digits yyyymmdd)
//                 u32 client id (below 4096)
//                 u32 size E of the encrypted block (16 to 1024, whole blocks)
//   encrypted     E bytes, AES-128-ECB with the key, PKCS#7 padded; plain:
//                 u32 client id << 20 | expiry date (the digits yymmdd)
//                 u32 size R of the random bytes after the block, 8 reserved
//   random        R bytes
//   ------------  the database, B = 12 + E + R bytes in; every pointer
//                 below counts from B
//   super part    u8 type (0 IPv4, 1 IPv6); u32 size of the database (the
//                 file less B); u32 first index block; u32 size H of the
//                 header index; u32 last index block
//   header index  H bytes of 20-byte entries, one per page of index blocks:
//                 the page's first address (16 bytes; IPv4 in the first 4),
//                 u32 pointer to its first block; the last entry names the
//                 last block; an entry with pointer 0 ends the index early
//   data records  two MessagePack objects each: an unsigned geo reference
//                 (length << 24 | offset into the geo map; 0 for none) and a
//                 string, the text that follows the place
//   index blocks  first..last, ascending and apart: start and end address
//                 (4 or 16 bytes each), u32 record pointer, u8 record length
//                 (13 bytes for IPv4, 37 for IPv6); pointer 0 or length 0:
//                 a range without data
//   columns       u32 column selection: bit i + 1 set, geo column i is read;
//                 0: no geo map follows, and a record's text is the whole
//                 location ("中国–香港\t电讯盈科有限公司")
//   geo map       u32 size G, then G bytes XOR-ed with the key (byte i with
//                 key byte i mod 16): per place a MessagePack array of
//                 strings, its geo columns, shared by the records that name it
//
// A location, as the publisher's readers give it, is the selected geo
// columns, each followed by a TAB, then the record's text. With one column
// selected (the public files) it is one text "Country–Province–City–District"
// joined by en dashes (U+2013), split here into country, region, city and
// district (the district keeps any further dashes); with several, column k
// in order fills country, region, city, district, and a fifth column on
// joins the district with en dashes. The record's text names the carrier
// (isp) when is_carrier_name says so, else the owner. A record without a
// geo reference (every record of a file without a geo map) holds the whole
// location: its text is split at its first TAB into the place and the rest.
// A place that is one text (one selected column, or the part of such a
// record before its TAB) is also the location's place field as stored, and
// the record's text after the place is its area field: the two texts of
// formats that keep a location as two.
//
// A file comes from outside: the encrypted block is bounded, every pointer
// and length is checked, MessagePack is read as the subset the files use
// (unsigned integers, strings, one level of arrays of strings) within the
// bytes its length allows, and texts must be UTF-8 without a NUL. Work
// and memory are bounded by the file: opening reads the header index, the
// index blocks and the geo map once each (and copies the geo map,
// decrypted, and keeps three bits for each byte of the file: what was
// checked); each range read or found decodes one record and one place of
// at most 255 bytes each for an index block of at least 13 bytes, so a
// whole read decodes at most 40 bytes per byte of the file; places of
// more than four columns keep one joined text of at most 310 bytes per geo
// reference (255, and 2 for each of at most 27 columns joined), with its
// map node at most 32 bytes per byte of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/address.h"
#include "location/location.h"

namespace ipconv {

inline constexpr std::size_t kCzdbHyperHeaderSize = 4 + 4 + 4;  // version, client id, E
inline constexpr std::size_t kCzdbEncryptedMaxSize = 1024;
// The plain text of the encrypted block that is read: the client id with
// the expiry date, and R.
inline constexpr std::size_t kCzdbPlainSize = 4 + 4;
inline constexpr std::uint32_t kCzdbClientIdLimit = 1 << 12;
inline constexpr std::size_t kCzdbSuperPartSize = 1 + 4 + 4 + 4 + 4;
inline constexpr std::size_t kCzdbHeaderEntrySize = 16 + 4;
inline constexpr std::size_t kCzdbBlockSize4 = 4 + 4 + 4 + 1;
inline constexpr std::size_t kCzdbBlockSize6 = 16 + 16 + 4 + 1;
inline constexpr std::size_t kCzdbKeySize = 16;

// Probe scores on the scale of the list of formats: the hyper header and a
// super part that agree with each other and the file's size, with the
// header index's first entry naming the first block; the same without a
// header index entry to see; a hyper header alone.
inline constexpr int kCzdbProbeIndexChecked = 70;
inline constexpr int kCzdbProbeConsistent = 60;
inline constexpr int kCzdbProbeWeak = 25;

// A key, decoded from the base64 text the publisher gives.
struct CzdbKey {
  std::vector<std::uint8_t> bytes;
};

// The key in `base64` (surrounding white space ignored, padding optional);
// false, with `*why` (which never holds the key), when it is not base64 or
// not 16 bytes.
bool czdb_key_of_text(std::string_view base64, CzdbKey* key, std::string* why);

// 0 to 100, by structure alone (no key is needed): `head` is the file's
// first bytes, `size` its whole size.
int czdb_probe(const std::uint8_t* head, std::size_t head_size, std::uint64_t size);

enum class CzdbOpenResult {
  kOpened,
  kNotCzdb,   // its header is not a CZDB's
  kDamaged,   // a CZDB whose structure is broken; `why` says where
  kNoKey,     // a CZDB, and no key was given
  kWrongKey,  // the key does not decrypt its header (another file's or client's)
  kExpired,   // the key's date has passed; CzdbInfo::expiry holds it
};

// A geo column the file selects, and the fields it fills: "country–region–
// city–district" for the one column of a public file, "region" for the
// second of several.
struct CzdbColumn {
  unsigned number = 0;  // from 0, as the column selection counts them
  std::string fields;
};

// What `ipconv-check info` shows: never the client id, never the key.
struct CzdbInfo {
  std::uint32_t version = 0;
  Family family = Family::kIpv4;
  std::uint64_t ranges = 0;  // index blocks with data
  std::uint32_t column_selection = 0;
  std::vector<CzdbColumn> columns;
  std::string expiry;  // "YYYY-MM-DD"; set once the key has opened the header
};

// A reader over an image it does not own, which must outlive it.
struct CzdbReader {
  const std::uint8_t* data = nullptr;  // the database: the image from B
  std::size_t size = 0;
  Family family = Family::kIpv4;
  std::size_t address_size = 4;
  std::size_t block_size = kCzdbBlockSize4;
  std::size_t first_block = 0;
  std::size_t blocks = 0;
  std::uint32_t column_selection = 0;
  std::vector<std::uint8_t> geo_map;  // decrypted
  std::size_t next_block = 0;         // where czdb_next goes on
  // The record pointer of the range read last: ranges of one record have
  // one location.
  std::uint32_t record = 0;
  std::string error;  // why reading stopped; empty while sound
  CzdbInfo info;
  // Places of more than four columns: the joined district, by geo reference.
  std::unordered_map<std::uint32_t, std::string> joined;
  // By record pointer: checked, and whether its text names a carrier; by
  // offset in the geo map: the place's columns checked.
  std::vector<bool> record_checked;
  std::vector<bool> record_carrier;
  std::vector<bool> place_checked;
};

// Opens the `size` bytes at `data` with `key` (null: none given) on the day
// `now` (seconds since 1970, taken as UTC; a caller that wants the user's
// own date adds the zone's offset). On kDamaged, kNotCzdb, kWrongKey and
// kExpired, `*why` says why ("its key expired on 2026-03-25"); it never
// holds the key. `reader->info` is filled as far as the file was read.
CzdbOpenResult czdb_open(const std::uint8_t* data, std::size_t size, const CzdbKey* key,
                         std::int64_t now, CzdbReader* reader, std::string* why);

// The next range with data, ascending; the texts stay valid while the
// reader and the image live. False at the end, or when the file breaks
// (czdb_error then says why).
bool czdb_next(CzdbReader* reader, LocationRange* range);

// The range with data that holds `address`; false where none does, or
// when its record is broken (czdb_error then says why).
bool czdb_find(CzdbReader* reader, Uint128 address, LocationRange* range);

const std::string& czdb_error(const CzdbReader* reader);

// Splits a location the way this reader does: `place` at its en dashes
// into country, region, city and district, `rest` into isp or owner.
void czdb_split_location(std::string_view place, std::string_view rest, Location* location);

}  // namespace ipconv
