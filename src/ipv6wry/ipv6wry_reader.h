// Reader of ipv6wry.db files, the IPv6 companion of qqwry.dat, as a
// database object. All integers are little-endian:
//
//   header   "IPDB"; u16 version (1 or 2); u8 offset length (1 to 8); u8
//            address length (4: IPv4 addresses, 8: the top 64 bits of IPv6
//            ones); u64 entry count; u64 index offset; from version 2 a u8
//            count of text fields (version 1 has two)
//   index    `count` entries of the first address and the offset of its
//            record, in address order; a range ends where the next begins,
//            the last at the family's last address
//   record   the text fields, each a NUL-terminated UTF-8 string, or 0x02
//            and an offset: the string is there; 0x01 and an offset first
//            in a record: the record's fields are there (both as
//            qqwry.dat has them)
//
// The first field is the country, the others, non-empty ones joined by a
// space, the area. A file comes from outside: every offset and length is
// checked, and no file makes the reader read outside its bytes or work
// past a bound of its size: a chain of redirects is at most 16 long and
// each redirect is followed once (where it ends is kept); each record's
// fields are read once however many entries and redirects lead there, and
// as each field takes at least a byte of its record, records that overlap
// past one field a byte of the file are refused; every byte of text is
// scanned once; joined areas are held to 4 bytes a byte of the file. All
// told, reading every range and a few addresses takes at most
// kIpv6wryStepsPerByte steps a byte, plus kIpv6wryStepsBase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr std::size_t kIpv6wryHeaderSize = 24;

// Field visits of all records at most one a byte of the file, plus this.
inline constexpr std::uint64_t kIpv6wryFieldVisitsPerByte = 1;
inline constexpr std::uint64_t kIpv6wryFieldVisitsBase = 256;
// Steps (ipv6wry_reader_steps): entries, redirects, fields, bytes of text
// scanned and joined.
inline constexpr std::uint64_t kIpv6wryStepsPerByte = 10;
inline constexpr std::uint64_t kIpv6wryStepsBase = (1 << 20) + 4096;

// Whether the image begins with the magic and a version this reader takes.
bool ipv6wry_image_matches(const std::uint8_t* data, std::size_t size);

bool ipv6wry_reader_open(IpDatabase* db);
// The next range: `position` counts up from 0 by one. False at the end, or
// when the file breaks (the object's error says why).
bool ipv6wry_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
bool ipv6wry_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
void ipv6wry_reader_close(IpDatabase* db);
bool ipv6wry_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address);

inline constexpr IpDatabaseOps ipv6wry_reader_ops = {
    .open = ipv6wry_reader_open,
    .get = ipv6wry_reader_get,
    .find = ipv6wry_reader_find,
    .close = ipv6wry_reader_close,
    .find6 = ipv6wry_reader_find6,
};

IpDatabasePtr ipv6wry_reader_new(const std::uint8_t* data, std::size_t size);

// The range of an IPv6 address in a file of IPv6 addresses; false in one
// of IPv4 addresses.
bool ipv6wry_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address);

// Whether the last range handed out has a record: before the first entry
// there is none, and lower layers show through.


// The work done so far, in steps: entries read, redirects followed, fields
// read, bytes of text scanned and joined, searches (64 each).
std::uint64_t ipv6wry_reader_steps(const IpDatabase* db);

// "version 2, 8-byte addresses, 3-byte offsets, 2 text fields".
std::string ipv6wry_reader_layout(const IpDatabase* db);

}  // namespace ipconv
