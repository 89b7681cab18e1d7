// Writer of .ipdb files (the layout is drawn in ipdb_reader.h): both
// families in one tree, IPv4 under ::ffff:0:0/96; one language ("CN");
// either every location field under the vendor's names (kIpdbFieldNames),
// the metadata's `fields` listing those some range has, in that order, or
// two fields, the country text and the area text, under names the caller
// chooses; each distinct location's record stored once.
//
// The vendor's readers walk 96 bits to the IPv4 part without looking for
// data on the way, so every node on that path is a node, even where all
// it covers has one location. A child equal to node_count means no data to
// them, yet some walk on from it as from a node at the data section's first
// byte, and others read a record there: the section begins with 8 bytes
// that read as a node leading nowhere and as a record of no text (two
// children below 65,536: node_count, or past that a node made to lead
// nowhere), and no record starts at offset 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "address/address.h"
#include "ranges/ip_database.h"

namespace ipconv {

inline const char* const kIpdbDefaultWrittenFields = "country_name,region_name";
inline const char* const kIpdbLanguage = "CN";

struct IpdbWriteOptions {
  // The location fields under the vendor's names; else the two texts
  // under the two names below.
  bool vendor_fields = false;
  std::string country_field = "country_name";
  std::string area_field = "region_name";
  std::uint64_t build_epoch = 0;
};

struct IpdbWritten {
  std::uint64_t ranges = 0;  // with a location
  std::uint64_t nodes = 0;
  std::uint64_t records = 0;  // distinct locations
};

// The image of the file from `ranges` (the layer map's view: IPv4 then
// IPv6, each family following one another over its whole space, UTF-8
// texts, each distinct text and location at one address while `ranges`
// lives). A record's fields are those of its location; one without
// (a view of two texts) gives its two texts to two fields. A range whose
// location has none of the fields written is written without data. False,
// with `*error`, for a text that holds a TAB (it would move the fields
// readers find), a record over 65,535 bytes, or a tree past 2^32 - 1 nodes.
bool ipdb_build(IpDatabase* ranges, const IpdbWriteOptions& options,
                std::vector<std::uint8_t>* image, IpdbWritten* written, std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool ipdb_write(IpDatabase* ranges, const IpdbWriteOptions& options,
                const std::filesystem::path& path, IpdbWritten* written, std::string* error);

}  // namespace ipconv
