// Writer of ip2region's xdb files; what it writes is told in the header.
#include "xdb/xdb_writer.h"

#include <unordered_map>
#include <utility>

#include "address/address_bytes.h"
#include "base/bytes.h"
#include "location/place_split.h"
#include "platform/platform.h"
#include "xdb/xdb_reader.h"

namespace ipconv {
namespace {

// The three parts of the file: header and vector index, regions, index.
struct XdbParts {
  // The parts are written in this order, which fixes every offset: head is the 256-byte header
  // plus the whole vector index, regions start at kXdbRegionsStart, and the index follows the
  // regions.
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> regions;
  std::vector<std::uint8_t> index;
};

// This is where a text sits in the file and its byte length. {0, 0} is what a range without a
// location gets.
struct Region {
  std::uint32_t offset;
  std::uint16_t length;
};

// Offsets in the header, vector and entries are u32, so the whole file must fit in UINT32_MAX
// bytes.
constexpr std::uint64_t kMaxFileSize = UINT32_MAX;

}  // namespace

// The record's parsed fields are used when it has them; otherwise they are split from country and
// area. If neither path yields a country, region, city or district, the whole place text becomes
// the country.
void region_location_of(const IpRecord& record, Location* location) {
  if (record.location != nullptr) {
    *location = *record.location;
  } else {
    *location = Location{};
    (*location)[Field::kPlace] = record.country;
    (*location)[Field::kArea] = record.area;
    SplitPlace split;
    split_place(record.country, record.area, &split);
    split_place_fill(split, location);
  }
  Location& l = *location;
  if (l[Field::kCountry].empty() && l[Field::kRegion].empty() && l[Field::kCity].empty() &&
      l[Field::kDistrict].empty()) {
    l[Field::kCountry] = l[Field::kPlace];
  }
}

namespace {

// The ranges must tile the family from address 0 to its last address in order. Ranges of the other
// family are skipped. Each distinct region text is stored once, and a range that crosses a
// two-byte cell boundary is cut into one entry per cell. That cut is what lets each vector cell
// name a contiguous run of entries.
bool build_parts(IpDatabase* ranges, const XdbWriteOptions& options, XdbParts* parts,
                 XdbWritten* written, std::string* error) {
  const Family family = options.family;
  const bool ipv4 = family == Family::kIpv4;
  const std::size_t entry_size = ipv4 ? kXdbEntrySize4 : kXdbEntrySize6;
  // A vector cell is an address's top 16 bits: bits 16 to 31 for IPv4, 112 to 127 for IPv6.
  const unsigned cell_shift = ipv4 ? 16 : 112;
  // Regions by the view's number of a location, and by their text: two
  // locations may make one region.
  std::unordered_map<std::uint32_t, Region> region_of;
  std::unordered_map<std::string, Region> region_of_text;
  Location location;
  // Per cell, the numbers of its first entry and of the one after its last.
  std::vector<std::uint64_t> cell_first(kXdbVectorCells, 0), cell_end(kXdbVectorCells, 0);
  std::uint64_t entries = 0;
  std::string text;
  // An entry for each range, and one more for each cell a range goes into.
  parts->index.reserve((std::size_t{ranges->count} + kXdbVectorCells) * entry_size);
  // Entries arrive in address order. A cell_end of 0 marks a cell with no entry yet, and it is
  // never 0 once set (a number plus one), so the first entry of a cell is caught there.
  const auto add_entry = [&](Uint128 start, Uint128 end, Region region) {
    const auto cell = static_cast<std::size_t>(start >> cell_shift);
    if (cell_end[cell] == 0) cell_first[cell] = entries;
    cell_end[cell] = entries + 1;
    std::uint8_t entry[kXdbEntrySize6];
    std::uint8_t* p = entry;
    if (ipv4) {
      store_le32(p, static_cast<std::uint32_t>(start));
      store_le32(p + 4, static_cast<std::uint32_t>(end));
    } else {
      store_be128(p, start);
      store_be128(p + 16, end);
    }
    // Length and offset fill the last 6 bytes of either entry size: bytes 8 and 10 for IPv4, 32
    // and 34 for IPv6.
    store_le(p + entry_size - 6, region.length, 2);
    store_le32(p + entry_size - 4, region.offset);
    parts->index.insert(parts->index.end(), entry, entry + entry_size);
    ++entries;
  };

  Uint128 next = 0;
  bool done = false;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (record_family(record) != family) continue;
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    // start != next catches gaps and overlaps, done catches ranges after the last address, and end
    // < start catches reversed ranges.
    if (done || start != next || end < start) {
      *error = "ranges that do not follow one another";
      return false;
    }
    done = end == family_max(family);
    // next wraps to 0 after the family's last address, but done rejects anything that follows.
    next = end + 1;
    Region region{0, 0};
    if (record_has_location(record)) {
      const auto known = region_of.find(record.texts);
      // Records with kUnknownTexts never share a cached region and always rebuild their text.
      if (known != region_of.end() && record.texts != kUnknownTexts) {
        region = known->second;
      } else {
        region_location_of(record, &location);
        Field field;
        // '|' separates the fields, so a field holding it would shift every field after it when
        // read back.
        if (options.region.holds(location, '|', &field)) {
          *error = "the " + std::string(field_name(field)) + " \"" +
                   std::string(location[field]) + "\" holds '|', which parts the fields of a region";
          return false;
        }
        options.region.apply(location, &text);
        // The entry holds the length in a u16.
        if (text.size() > UINT16_MAX) {
          *error = "a region of " + std::to_string(text.size()) +
                   " bytes, past the 65,535 an xdb file can hold";
          return false;
        }
        const auto [found, added] = region_of_text.try_emplace(text);
        if (added) {
          if (kXdbRegionsStart + parts->regions.size() + text.size() > kMaxFileSize) {
            *error = "regions past the 4 GiB an xdb file can address";
            return false;
          }
          found->second = {static_cast<std::uint32_t>(kXdbRegionsStart + parts->regions.size()),
                           static_cast<std::uint16_t>(text.size())};
          parts->regions.insert(parts->regions.end(), text.begin(), text.end());
        }
        region = found->second;
        if (record.texts != kUnknownTexts) region_of.emplace(record.texts, region);
      }
      // Only ranges with a location are counted; ranges without one are still written, with an
      // empty region.
      ++written->ranges;
    }
    // One entry for each cell the range meets.
    Uint128 from = start;
    while ((from >> cell_shift) != (end >> cell_shift)) {
      const Uint128 cell_last = from | ((Uint128{1} << cell_shift) - 1);
      add_entry(from, cell_last, region);
      from = cell_last + 1;
    }
    add_entry(from, end, region);
  }
  if (!done) {
    *error = entries == 0 ? std::string("no range of the family to write")
                          : std::string("ranges that do not reach the family's last address");
    return false;
  }
  const std::uint64_t index_start = kXdbRegionsStart + parts->regions.size();
  if (index_start + parts->index.size() > kMaxFileSize) {
    *error = "a file past the 4 GiB an xdb file can address";
    return false;
  }

  // The header and vector start zeroed, so cells without entries read as offsets 0 and 0.
  parts->head.assign(kXdbRegionsStart, 0);
  std::uint8_t* h = parts->head.data();
  store_le(h, 3, 2);      // structure
  store_le(h + 2, 1, 2);  // index policy: the vector index
  store_le32(h + 4, options.build_time);
  store_le32(h + 8, static_cast<std::uint32_t>(index_start));
  // done guarantees at least one entry, so entries - 1 does not underflow.
  store_le32(h + 12, static_cast<std::uint32_t>(index_start + (entries - 1) * entry_size));
  store_le(h + 16, ipv4 ? 4 : 6, 2);
  store_le(h + 18, 4, 2);  // pointer size
  for (std::size_t cell = 0; cell < kXdbVectorCells; ++cell) {
    if (cell_end[cell] == 0) continue;
    std::uint8_t* p = h + kXdbHeaderSize + 8 * cell;
    store_le32(p, static_cast<std::uint32_t>(index_start + cell_first[cell] * entry_size));
    store_le32(p + 4, static_cast<std::uint32_t>(index_start + cell_end[cell] * entry_size));
  }
  written->entries = entries;
  written->regions = region_of_text.size();
  return true;
}

}  // namespace

// Produces the same bytes as xdb_write, but as one image in memory.
bool xdb_build(IpDatabase* ranges, const XdbWriteOptions& options, std::vector<std::uint8_t>* image,
               XdbWritten* written, std::string* error) {
  XdbParts parts;
  if (!build_parts(ranges, options, &parts, written, error)) return false;
  *image = std::move(parts.head);
  image->insert(image->end(), parts.regions.begin(), parts.regions.end());
  image->insert(image->end(), parts.index.begin(), parts.index.end());
  return true;
}

bool xdb_write(IpDatabase* ranges, const XdbWriteOptions& options,
               const std::filesystem::path& path, XdbWritten* written, std::string* error) {
  XdbParts parts;
  if (!build_parts(ranges, options, &parts, written, error)) return false;
  const OutputPart out[] = {{parts.head.data(), parts.head.size()},
                            {parts.regions.data(), parts.regions.size()},
                            {parts.index.data(), parts.index.size()}};
  // The three parts go to the file as they are, without being joined in memory.
  return output_file_replace(path, out, 3, error);
}

}  // namespace ipconv
