// Writer of the output database file format. All numbers little-endian.
//
//   offset 0       first index offset  u32  8 + R
//   offset 4       last index offset   u32  8 + R + 7N - 7 (1 when N = 0)
//   offset 8       record area         R bytes, one record per range
//   offset 8 + R   index area          N x (start u32, record offset u24)
//
//   record:   end u32, then the location data at L = record offset + 4:
//     inline country:     country bytes, 0x00, area part
//     country redirect:   0x02, u24 target, area part
//     location redirect:  0x01, u24 target (a pair seen before); nothing more
//   area part:
//     area redirect:      0x02, u24 target (areas of 2 bytes or more only)
//     inline area:        area bytes, 0x00
//
// Redirects point backwards: a 0x02 target is the first inline copy of the
// same text, a 0x01 target the location data of the first record with the
// same (country, area) pair. The 24-bit fields limit records and redirect
// targets to the first 16 MiB of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qqwry/byte_buffer.h"
#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr char kQqwryFileName[] = "qqwry.dat";
inline constexpr std::uint32_t kQqwryHeaderSize = 4 + 4;
inline constexpr std::uint32_t kQqwryIndexEntrySize = 4 + 3;  // start, record offset
inline constexpr std::uint32_t kQqwryOffsetLimit = 1u << 24;
inline constexpr std::uint8_t kModeLocationRedirect = 0x01;
inline constexpr std::uint8_t kModeTextRedirect = 0x02;

// The output file assembled in memory.
struct QqwryImage {
  std::uint8_t header[kQqwryHeaderSize];
  ByteBuffer records;
  ByteBuffer index;
};

// The assembled file as one byte string, for reading it back in memory.
std::vector<std::uint8_t> qqwry_image_bytes(const QqwryImage& image);

enum class QqwryResult {
  kWritten,
  kWriteFailed,  // the file could not be written; what was there is unchanged
  kTooLarge,     // an offset would not fit 24 bits; nothing was written
};

// Pulls every record of `db` through its `get` slot and assembles the file.
// Records are read a few ahead of the one being written: `db` must keep
// the texts it hands out at their addresses while it lives, as the range
// list and the layer map's view do.
// False when a record offset or a redirect target would reach 16 MiB; the
// image is then incomplete. Throws std::bad_alloc when memory runs out.
bool qqwry_build(IpDatabase* db, QqwryImage* image);

// Builds the file from `db` and puts it in place as `path` (qqwry.dat in the
// current directory); any existing file stays as it was unless the new one
// is whole. On kWriteFailed `*error` says why.
QqwryResult write_output_database(IpDatabase* db, std::string* error,
                                  const std::filesystem::path& path = kQqwryFileName);

}  // namespace ipconv
