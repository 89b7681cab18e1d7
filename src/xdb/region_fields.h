// The fields of ip2region's regions, which its xdb files and its source
// text share: one text of fields apart by '|', "0" for an empty field.
// Two layouts of five fields are known,
//
//   current  country|region|city|isp|country_code   (its data since 2026-01:
//            "中国|广东省|深圳市|电信|CN", "0|0|Reserved|Reserved|Reserved")
//   older    country|area|region|city|isp           (before: "中国|0|广东省|深圳市|电信")
//
// told apart by the last field, which in the current layout is a code of two
// capital letters or "0". A file follows one layout: it is decided once,
// from a sample of the file's regions, so that one odd region cannot switch
// it. Regions of no known layout give no fields unless --field names them by
// number; their texts are then chosen as before (fields 1 and 4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/common_options.h"
#include "formats/format.h"
#include "location/location.h"
#include "text/fields.h"
#include "text/text_pairs.h"

namespace ipconv {

enum class RegionLayout : std::uint8_t { kCurrent, kOlder, kUnknown };

inline constexpr std::array<Field, 5> kRegionCurrentFields = {
    Field::kCountry, Field::kRegion, Field::kCity, Field::kIsp, Field::kCountryCode};
inline constexpr std::array<Field, 5> kRegionOlderFields = {
    Field::kCountry, Field::kArea, Field::kRegion, Field::kCity, Field::kIsp};

// "country|region|city|isp|country_code", or what a file of no known
// layout needs.
std::string region_layout_text(RegionLayout layout);

// A tally of a file's regions, taken from a sample spread over the file.
struct RegionSample {
  std::uint64_t regions = 0;  // not empty
  std::uint64_t five = 0;     // of five fields
  std::uint64_t coded = 0;    // of those, the last two capital letters
  void add(std::string_view region);
  std::uint64_t named = 0;    // of those, the last neither (a carrier's name)
  // Most regions have five fields: the current layout when those that end
  // in a code are at least as many as those that end in a name (the older
  // layout's carriers; the current one's few odd regions), or none ends in
  // a name; else the older.
  RegionLayout layout() const;
};

// How a reader takes a region apart, from its options: the two texts
// chosen by hand (--country, --area, --join), or fields by the file's
// layout; either way, fields named by number with --field.
struct RegionChoice {
  bool by_hand = false;
  FieldChoice texts;  // by hand, or fields 1 and 4 for regions of no known layout
  // Per field of the vocabulary, the index of the region's field it is
  // taken from; kNone for none.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::array<std::size_t, kFieldCount> given;
  RegionChoice() : texts{{0}, {3}, ""} { given.fill(kNone); }
};

// The choice the read options make; false, with `*problem`, for field
// numbers that are not numbers. `country` and `area` are the fields chosen
// when regions follow no known layout.
bool region_choice_of(const ReadOptions& options, RegionChoice* choice, ReadProblem* problem);

// Splits `region` into `*location` by `map` (field -> index, kNone for
// none): "0" and fields the region lacks are empty; place and area too
// unless the map names them. Views into `region`.
void region_fields(std::string_view region, const std::array<std::size_t, kFieldCount>& map,
                   Location* location);

// The texts and fields of a file's regions, made once for each region
// (`key`: where the file keeps it) and kept while the reader lives: a file
// names the same region from many ranges, and the work and memory grow with
// the distinct regions only, up to `budget` bytes.
class RegionTexts {
 public:
  RegionTexts(RegionChoice choice, std::uint64_t budget)
      : choice_(std::move(choice)), budget_(budget) {}

  // Decides how regions are read, once the file's layout is known.
  void set_layout(RegionLayout layout);
  RegionLayout layout() const { return layout_; }
  // What `info` says of how regions are read.
  std::string layout_text() const;
  // Whether records carry fields.
  bool has_fields() const { return has_fields_; }

  enum class Result { kMade, kNotUtf8, kHoldsNul, kOverBudget };
  // The two texts of `region` (C strings that live as long as this object),
  // its fields in `*fields` when the reader hands out fields (views into
  // `region` and those texts), and a number the same for the same key
  // (IpRecord's text_key): equal regions, equal texts and fields. `region`
  // must stay where it is while this object lives.
  Result texts(std::uint64_t key, std::string_view region, Location* fields, const char** country,
               const char** area, std::uint32_t* number);

 private:
  RegionChoice choice_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  RegionLayout layout_ = RegionLayout::kUnknown;
  bool by_layout_ = false;  // fields by `map_`, texts made of them
  bool has_fields_ = false;
  std::array<std::size_t, kFieldCount> map_;
  TextPairs pairs_;
  std::vector<std::uint32_t> pair_of_;  // per region made, its texts
  // key + 1 -> region made, open addressing, at most half full (0: an empty slot).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> made_;
  std::size_t made_count_ = 0;
  std::string country_, area_;

  std::size_t slot_of(std::uint64_t key) const;
  void hand_out(std::uint32_t made, std::string_view region, Location* fields,
                const char** country, const char** area, std::uint32_t* number) const;
};

}  // namespace ipconv
