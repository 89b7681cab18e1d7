// Ranges of several inputs laid over one another: for every address, the
// last input that covers it gives its location, and within one input a
// later record overrides an earlier one. Addresses no input covers get the
// empty location (empty country, empty area).
//
// The map is a sorted list of segments that do not overlap, each naming a
// location from a table in which every distinct location is stored once.
// An input whose records come in address order without overlaps (a source,
// a qqwry.dat, most CSV files) is appended as it is; any other is first put
// in order by a sweep over its records' ends, the latest record winning.
// Each input is then merged over the map in one linear pass.
//
// IPv4 and IPv6 are laid out apart, by the same rules: IPv4 segments keep
// 32-bit bounds, IPv6 segments 128-bit ones. An IPv6 range inside
// ::ffff:0:0/96 is the IPv4 range it maps, and goes to the IPv4 part; a
// wider one (a reserved ::/64, say) says nothing of IPv4, and only its
// pieces around ::ffff:0:0/96 are laid out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/address.h"
#include "ranges/ip_database.h"
#include "text/text.h"
#include "text/text_encoding.h"
#include "text/text_pairs.h"

namespace ipconv {

template <typename Address>
struct LayerSegmentOf {
  Address start;
  Address end;
  std::uint32_t location;  // index into LayerMap::locations
};
using LayerSegment = LayerSegmentOf<std::uint32_t>;
using LayerSegment6 = LayerSegmentOf<Uint128>;

// One family's part of the map.
template <typename Address>
struct LayerPart {
  std::vector<LayerSegmentOf<Address>> segments;  // the layers so far, in address order
  std::vector<LayerSegmentOf<Address>> layer;     // the input being added, in its order
  bool layer_in_order = true;                     // each record starts after the last one's end
};

struct LayerMap {
  // (country, area) tagged with their encoding; [0] is the empty location.
  TextPairs locations;
  LayerPart<std::uint32_t> ipv4;
  LayerPart<Uint128> ipv6;
  std::uint32_t last_location = 0;  // the location of the last record added
  // Locations by the text keys of the input being added (IpRecord's
  // text_key), direct-mapped: a key seen before finds its location
  // without the texts being hashed. Emptied by layer_map_commit.
  struct KeyedLocation {
    std::uint32_t key;
    std::uint32_t location;  // TextPairs::npos in an empty entry
  };
  std::vector<KeyedLocation> keyed;
  // The keys of texts longer than kPendingText, which the cache above may
  // let go: every one is kept, so that a long text is hashed once however
  // many records name it.
  std::unordered_map<std::uint32_t, std::uint32_t> long_keyed;
  std::size_t expected_records = 0;  // of the input being added
  // IPv4 records on their way in, their texts copied: each one's location
  // is looked up a few records after it came, so that the memory those
  // lookups wait for is fetched while other records are handled.
  struct Pending {
    std::uint32_t start;
    std::uint32_t end;
    std::uint64_t hash;  // of its texts
    std::uint32_t country_size;
    std::uint32_t area_size;
    std::uint32_t fields_size;
    std::uint8_t tag;
  };
  static constexpr std::size_t kPending = 8;        // a power of two
  static constexpr std::size_t kPendingText = 256;  // longer texts are looked up at once
  std::array<Pending, kPending> pending{};
  std::array<std::array<char, kPendingText>, kPending> pending_texts{};
  std::size_t pending_first = 0;
  std::size_t pending_count = 0;
  std::string fields_text;  // of the record being added, as location_fields_text makes it

  LayerMap();
};

inline constexpr std::uint32_t kEmptyLocation = 0;

// Makes room for `records` records of the input being added.
void layer_map_expect(LayerMap* map, std::size_t records);

// Adds one record of the input being added (start <= end): its two texts
// and its other fields as location_fields_text makes them (empty for a
// location of two texts alone), all in `encoding`.
void layer_map_add(LayerMap* map, std::uint32_t start, std::uint32_t end, std::string_view country,
                   std::string_view area, TextEncoding encoding, std::string_view fields = {});
// An IPv6 record: inside ::ffff:0:0/96, added as IPv4; else its pieces
// around that block.
void layer_map_add6(LayerMap* map, Uint128 start, Uint128 end, std::string_view country,
                    std::string_view area, TextEncoding encoding, std::string_view fields = {});
// A record of either family, as a reader hands it out.
void layer_map_add_record(LayerMap* map, const IpRecord& record, TextEncoding encoding);

// Addresses of each family.
struct FamilyFigures {
  std::uint64_t ipv4 = 0;
  Uint128 ipv6 = 0;
};

// Frees what finds locations once every input is in; the texts stay.
void layer_map_inputs_done(LayerMap* map);

// Lays the input added since the last call over the map; returns how many
// addresses it took over from the inputs before it.
FamilyFigures layer_map_commit(LayerMap* map);

// How many addresses no input covers; of IPv6 only when some input covers
// an IPv6 address (the count of a wholly empty IPv6 space does not fit).
FamilyFigures layer_map_uncovered(const LayerMap* map);

// How many ranges of the families have a location, neighbours of one
// location counted once: what a writer that holds neither would leave out.
std::uint64_t layer_map_located_ranges(const LayerMap* map, FamilyChoice families);

// Whether some input covers an address of the family.
bool layer_map_has_ipv4(const LayerMap* map);
bool layer_map_has_ipv6(const LayerMap* map);

// The laid-out range that holds `address` (after layer_map_commit), its
// texts as they were added, and its other fields in `*fields`, which the
// record then points to; false where no input gave a location.
bool layer_map_find(const LayerMap* map, Family family, Uint128 address, IpRecord* record,
                    Location* fields);

// What a view hands out of each location, for what its writer writes.
enum class LocationForm {
  // Two texts: the location's place and area when it has them, else the
  // two its fields make (location/place_split.h), in the view's encoding;
  // records carry no fields. For qqwry.dat, ipv6wry.db.
  kTwoTexts,
  // Every field: those the location has, and for a location of two texts
  // alone those its texts hold (location/place_split.h); a country without
  // a code gets the code of its name. Records point to them, and carry the
  // place and area too. For the formats of fields.
  kFields,
  // kFields, and each location's record as its format stores it
  // (Field::kRecord), which the other forms leave out: for a writer that
  // writes a record of its own format as it came.
  kFieldsAndRecords,
  // The fields as they were read (place and area among them), nothing
  // recovered: for tables, which write what they read.
  kAsRead,
};

// The map as a database: every range from 0.0.0.0 to 255.255.255.255 in
// address order, then, when some input covers an IPv6 address, every range
// from :: to ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff (positions count up
// from 0 by one). Gaps are ranges of the empty location, and neighbours
// whose locations come out the same are one range. Texts are in `encoding`
// (converted once per location; UTF-8 texts become code page 936 by the
// converter's own rules, '?' for what it cannot map and for a leading byte
// 0x01 or 0x02), each distinct text at one address, fields too where the
// form gives them. The map must outlive the object. `lossy`, when
// given, gets the texts that lost characters on the way to code page 936:
// how many, and the first as it was.
struct LossyTexts {
  std::uint64_t count = 0;
  std::string first;
};
IpDatabasePtr layer_map_database(const LayerMap* map, TextEncoding encoding,
                                 LossyTexts* lossy = nullptr, FamilyChoice families = {},
                                 LocationForm form = LocationForm::kTwoTexts);

// What the locations a view hands out hold: the fields that any of them
// has (place and area among them); how many have a field outside `held`,
// and which; and, in the form of fields, how many have a country whose name
// gives no code.
struct ViewFields {
  FieldSet present = 0;
  std::uint64_t with_unheld = 0;
  FieldSet unheld = 0;
  std::uint64_t country_without_code = 0;
};
ViewFields layer_view_fields(const IpDatabase* view, FieldSet held);

}  // namespace ipconv
