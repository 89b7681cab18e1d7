// Reader of ip2region's xdb files, as a database object. All integers are
// little-endian unless said otherwise:
//
//   header   256 bytes: u16 structure (2: IPv4 alone; 3: either family);
//            u16 index policy; u32 build time; u32 offsets of the first
//            and of the last index entry; from structure 3, u16 family (4
//            or 6) and u16 pointer size (4)
//   vector   at byte 256, 65,536 cells of 8 bytes, one for each value of
//            an address's first two bytes: u32 offset of the cell's first
//            entry and u32 offset just past its last (both 0: no entry)
//   regions  UTF-8 texts, each stored once, without a terminator
//   index    entries in address order, each inside one cell: IPv4, u32
//            start, u32 end, u16 text length, u32 text offset (14 bytes);
//            IPv6, 16-byte start and end in network order, u16 length, u32
//            offset (38 bytes)
//
// A region is one text of fields apart by '|' ("中国|广东省|深圳市|电信|CN"),
// read by the layout of the file's regions (xdb/region_fields.h) or with
// the fields chosen by number. A range of an empty region, or none, has no
// data.
//
// A file comes from outside: every offset and length is checked before it
// is used, the vector index must name exactly the entries of each cell,
// and each region's bytes are checked and split once, however many
// entries name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ranges/ip_database.h"
#include "xdb/region_fields.h"

namespace ipconv {

inline constexpr std::size_t kXdbHeaderSize = 256;
inline constexpr std::size_t kXdbVectorCells = 65536;
inline constexpr std::size_t kXdbVectorSize = kXdbVectorCells * 8;
inline constexpr std::size_t kXdbRegionsStart = kXdbHeaderSize + kXdbVectorSize;
inline constexpr std::size_t kXdbEntrySize4 = 14;
inline constexpr std::size_t kXdbEntrySize6 = 38;

// Whether the header (in the first `head_size` bytes) agrees with the
// file's size: its index ends where the file ends. When it names whole
// entries but another end, `*damaged` is set.
bool xdb_image_matches(const std::uint8_t* data, std::size_t head_size, std::size_t size,
                       bool* damaged);

// ip2region's older binary format, the .db files its npm packages still
// ship, which ipconv does not read (its text export or an xdb carries the
// same data). All integers are little-endian:
//
//   super    u32 offset of the first index entry, u32 of the last
//   header   at byte 8, 2,048 cells of 8 bytes: u32 first address of a
//            block of entries, u32 offset of its first entry (0: unused)
//   data     from byte 16,392: per region a u32 city id, then its text
//   index    12-byte entries: u32 start, u32 end, u32 data pointer (the
//            region's offset in the low 24 bits, its length in the top 8),
//            the first at 0.0.0.0, the last ending at 255.255.255.255;
//            then perhaps a short note
//
// Whether the file has that structure, seen from its first `head_size`
// and last `tail_size` bytes.
inline constexpr std::size_t kXdbOldDataStart = 8 + 2048 * 8;
inline constexpr std::size_t kXdbOldEntrySize = 12;
bool xdb_old_format_matches(const std::uint8_t* head, std::size_t head_size,
                            const std::uint8_t* tail, std::size_t tail_size, std::uint64_t size);

bool xdb_reader_open(IpDatabase* db);
// The next range of the file's family, gaps included (without data):
// `position` counts up from 0 by one. False at the end, or when the file
// breaks (the object's error says why).
bool xdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
// The entry that holds an address; false where none does or its region is
// empty. In an IPv6 file an IPv4 address is looked for in ::ffff:0:0/96,
// and found where its range lies inside that block, as the range of IPv4
// addresses it maps.
bool xdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
bool xdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address);
void xdb_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps xdb_reader_ops = {
    .open = xdb_reader_open,
    .get = xdb_reader_get,
    .find = xdb_reader_find,
    .close = xdb_reader_close,
    .find6 = xdb_reader_find6,
};

IpDatabasePtr xdb_reader_new(const std::uint8_t* data, std::size_t size, RegionChoice choice);

// "structure 3, IPv6, 1,234 entries".
std::string xdb_reader_layout(const IpDatabase* db);
// How its regions are read: "country|region|city|isp|country_code".
std::string xdb_reader_region_layout(const IpDatabase* db);

}  // namespace ipconv
