// Writer of ipv6wry.db files (the layout is drawn in ipv6wry_reader.h):
// version 2, 8-byte index addresses (the top 64 bits of IPv6 ones), two
// text fields (country, area) in UTF-8, and the smallest offset length
// whose offsets stay below 2^(8 * length - 1), since some readers take
// them as signed numbers.
//
// Every distinct location has one record, which every entry of it names;
// a country or area met before is a 0x02 redirect to its first copy where
// that is shorter. A text that would begin with the byte 0x01 or 0x02,
// which mark redirects, gets '?' for it.
//
// The index holds only /64 starts: where a range's first address lies
// inside a /64, that /64 keeps the location of its first address, and the
// addresses of the range inside it are counted as moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr std::size_t kIpv6wryWrittenHeaderSize = 32;

struct Ipv6wryWritten {
  std::uint64_t entries = 0;
  unsigned offset_length = 0;
  Uint128 moved = 0;  // addresses that took another location by the /64 rule
};

// Builds the file from `ranges`, whose IPv6 records must follow one another
// from :: to the last IPv6 address with UTF-8 texts, each distinct text at
// one address while `ranges` lives (the layer map's view); IPv4 records
// are passed over. False, with `*error`, when they do not follow one
// another or there is no IPv6 record.
bool ipv6wry_build(IpDatabase* ranges, std::vector<std::uint8_t>* image, Ipv6wryWritten* written,
                   std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool ipv6wry_write(IpDatabase* ranges, const std::filesystem::path& path, Ipv6wryWritten* written,
                   std::string* error);

}  // namespace ipconv
