// The data section of the MaxMind DB format: typed fields, each a control
// byte (type in the top 3 bits, size in the low 5), extended type and size
// bytes, then the payload.
//
//   type 1 pointer    001SSVVV: 11, 19 (+2048), 27 (+526336) or 32 bits
//   2 UTF-8 string, 3 double (8 bytes), 4 bytes, 5 uint16, 6 uint32, 7 map
//   (size = pairs; keys are strings), extended (type 0, next byte + 7):
//   8 int32, 9 uint64, 10 uint128, 11 array, 14 boolean (size = value),
//   15 float (4 bytes)
//   size      < 29 as it is; 29: 29 + 1 byte; 30: 285 + 2 bytes;
//             31: 65821 + 3 bytes (big-endian)
//
// Pointers count from the start of their section (the data section, or the
// metadata) and may not point to another pointer. Everything read here is
// checked against the section first: offsets, sizes, pointer targets, the
// depth of nesting and loops of pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ipconv {

enum MmdbType : std::uint8_t {
  kMmdbPointer = 1,
  kMmdbString = 2,
  kMmdbDouble = 3,
  kMmdbBytes = 4,
  kMmdbUint16 = 5,
  kMmdbUint32 = 6,
  kMmdbMap = 7,
  kMmdbInt32 = 8,
  kMmdbUint64 = 9,
  kMmdbUint128 = 10,
  kMmdbArray = 11,
  kMmdbContainer = 12,
  kMmdbEndMarker = 13,
  kMmdbBoolean = 14,
  kMmdbFloat = 15,
};

// The largest size the control bytes can give: 65,821 + 2^24 - 1.
inline constexpr std::uint32_t kMmdbMaxSize = 65821 + (1u << 24) - 1;

// Deeper nesting of maps and arrays, through pointers too, is refused.
inline constexpr int kMmdbMaxDepth = 32;

struct MmdbSection {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

struct MmdbField {
  MmdbType type;
  std::uint32_t size;     // bytes of payload; pairs of a map; elements of an array
  std::uint32_t payload;  // offset of the payload (of the first pair or element)
  std::uint32_t after;    // offset behind the field, as it stands in the section
};

// The field at `offset`, a pointer followed to its target (`after` stays
// behind the pointer). False, with `*error`, for anything out of bounds or
// malformed.
bool mmdb_field(const MmdbSection& section, std::uint32_t offset, MmdbField* field,
                std::string* error);

// The offset of the value at `offset` itself: a pointer's target, else
// `offset`.
bool mmdb_resolve(const MmdbSection& section, std::uint32_t offset, std::uint32_t* value_offset,
                  std::string* error);

// The offset behind the whole value at `offset` (a map with all its pairs),
// not following pointers.
bool mmdb_skip(const MmdbSection& section, std::uint32_t offset, std::uint32_t* after,
               std::string* error);

// An unsigned integer field's value (uint16, uint32, uint64 up to 64 bits).
bool mmdb_unsigned(const MmdbSection& section, const MmdbField& field, std::uint64_t* value,
                   std::string* error);

std::string_view mmdb_string(const MmdbSection& section, const MmdbField& field);

// The value under `field` (a map) at `key`; `*found` false when absent.
bool mmdb_map_find(const MmdbSection& section, const MmdbField& map, std::string_view key,
                   MmdbField* value, bool* found, std::string* error);

// Checks the whole value at `offset`, and everything its pointers lead to:
// types, sizes, bounds, nesting within kMmdbMaxDepth, no value that contains
// itself. Values already checked are remembered in `checked`.
struct MmdbChecker {
  std::unordered_map<std::uint32_t, bool> state;  // false while being checked, true when done
};
bool mmdb_check_value(const MmdbSection& section, std::uint32_t offset, MmdbChecker* checker,
                      std::string* error);


// Appends a control byte (and its extended type and size bytes) of a field
// of `type` and `size`.
void mmdb_put_control(std::string* out, MmdbType type, std::uint32_t size);

// Appends the whole value at `offset` (checked with mmdb_check_value) as a
// data section of its own whose value is at its start: every pointer
// followed, and a value that pointers reach more than once within it
// copied the first time and pointed to after (a 32-bit pointer from the
// copy's start), so that it reads alone and is at most about as large as
// the values it reaches.
bool mmdb_copy_value(const MmdbSection& section, std::uint32_t offset, std::string* out,
                     std::string* error);

}  // namespace ipconv
