// Fields from a location's two texts and back; the grammar is in the header.
#include "location/place_split.h"

#include "location/carriers.h"
#include "location/location_names.h"

namespace ipconv {
namespace {

constexpr std::string_view kChina = "中国";
constexpr std::string_view kDash = "–";  // U+2013

// The publisher's second text for a range it knows nothing more of.
constexpr std::string_view kNoArea = "CZ88.NET";

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A region of China and what follows it: city and district. `rest` begins
// at the region's name; returns what follows the last name recognised.
std::string_view split_china(std::string_view rest, const NameMatch& province, SplitPlace* out) {
  const ChinaProvince& row = china_province(province.index);
  out->region = rest.substr(0, province.length);
  out->region_code = row.iso_code;
  out->country_code = row.country_code;
  rest.remove_prefix(province.length);

  std::size_t prefecture = kNoPrefecture;
  if (row.kind == ProvinceKind::kMunicipality) {
    out->city = out->region;  // "北京市海淀区": city 北京市, district 海淀区
    prefecture = row.municipality;
  } else if (NameMatch city; china_prefecture_at(province.index, rest, &city)) {
    // The longest name, unless a shorter one is followed by one of its
    // counties where the longest is not: "枣庄市中区" is 枣庄 and 市中区.
    NameMatch shorter;
    if (city.length < rest.size() && china_county_at(city.index, rest.substr(city.length)) == 0 &&
        china_prefecture_at(province.index, rest.substr(0, city.length - 1), &shorter) &&
        china_county_at(shorter.index, rest.substr(shorter.length)) > 0) {
      city = shorter;
    }
    out->city = rest.substr(0, city.length);
    prefecture = city.index;
    rest.remove_prefix(city.length);
  }
  if (prefecture != kNoPrefecture) {
    if (const std::size_t length = china_county_at(prefecture, rest); length > 0) {
      out->district = rest.substr(0, length);
      rest.remove_prefix(length);
    }
  }
  return rest;
}

// A place written with its parts apart, "country–region–city–district"
// (en dashes), as the CZDB files write theirs: each part is its field, the
// codes from the tables. Returns the parts past the fourth.
std::string_view split_dashed(std::string_view text, SplitPlace* out) {
  std::string_view* const parts[] = {&out->country, &out->region, &out->city, &out->district};
  for (std::string_view* part : parts) {
    const std::size_t dash = text.find(kDash);
    *part = text.substr(0, dash);
    text = dash == std::string_view::npos ? std::string_view{} : text.substr(dash + kDash.size());
  }
  out->country_code = country_code_of_name(out->country);
  std::size_t province = 0;
  std::size_t length = 0;
  if (out->country_code == "CN" && china_province_named(out->region, &province)) {
    out->region_code = china_province(province).iso_code;
    out->country_code = china_province(province).country_code;  // 中国–香港: HK
  } else if (!subdivision_at(out->country_code, out->region, &out->region_code, &length) ||
             length != out->region.size()) {
    out->region_code = {};
  }
  return text;
}

// Splits a trimmed place; returns what was left, and whether compose would
// leave out something the text has (an explicit 中国, dashes) in `*dropped`.
std::string_view split_place_text(std::string_view text, SplitPlace* out, bool* dropped) {
  if (text.find(kDash) != std::string_view::npos) {
    *dropped = true;
    return split_dashed(text, out);
  }
  NameMatch province;
  if (china_province_at(text, &province)) {
    out->country = kChina;
    return split_china(text, province, out);
  }
  std::string_view code;
  std::size_t length = 0;
  if (!country_name_at(text, &code, &length)) {
    // A name in ASCII ("Japan") is a country only whole.
    code = country_code_of_name(text);
    if (code.empty()) return text;
    out->country = text;
    out->country_code = code;
    return {};
  }
  out->country = text.substr(0, length);
  out->country_code = code;
  std::string_view rest = text.substr(length);
  if (code == "CN") {
    if (china_province_at(rest, &province)) {
      *dropped = true;  // compose leaves 中国 out before the region
      return split_china(rest, province, out);
    }
    return rest;
  }
  if (subdivision_at(code, rest, &out->region_code, &length)) {
    out->region = rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return rest;
}

// Splits a trimmed area that is not empty; returns whether the fields give
// it back.
bool split_area_text(std::string_view text, SplitPlace* out) {
  bool whole = true;
  // A province (and city) before a carrier: "广东省深圳市电信", "广东电信".
  if (NameMatch province; china_province_at(text, &province)) {
    std::string_view rest = text.substr(province.length);
    if (NameMatch city; china_prefecture_at(province.index, rest, &city)) {
      const std::string_view after = rest.substr(city.length);
      if (is_carrier_name(after.substr(0, after.find('/')))) rest = after;
    }
    if (!rest.empty() && is_carrier_name(rest.substr(0, rest.find('/')))) {
      text = rest;
      whole = false;
    }
  }
  // The carriers are the longest run of '/'-separated names that are all
  // carriers; the owner is what follows the next '/'.
  std::size_t end = 0;
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    const std::size_t stop = slash == std::string_view::npos ? text.size() : slash;
    if (!is_carrier_name(text.substr(start, stop - start))) break;
    end = stop;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  out->isp = text.substr(0, end);
  if (end == 0) {
    out->owner = text;
  } else if (end < text.size()) {
    out->owner = text.substr(end + 1);      // past the '/'
    if (out->owner.empty()) whole = false;  // "联通/" composes to "联通"
  }
  return whole;
}

void append_part(std::string* text, std::string_view part) {
  if (part.empty()) return;
  if (!text->empty() && is_ascii_alnum(text->back()) && is_ascii_alnum(part.front())) {
    text->push_back(' ');
  }
  text->append(part);
}

}  // namespace

bool split_place(std::string_view place, std::string_view area, SplitPlace* out) {
  *out = SplitPlace{};
  const std::string_view place_text = trim_ascii_space(place);
  if (is_not_a_place(place_text)) {
    out->not_a_place = true;
  } else if (!place_text.empty()) {
    bool dropped = false;
    const std::string_view rest = split_place_text(place_text, out, &dropped);
    out->place_whole = rest.empty() && !dropped && place_text.size() == place.size();
  } else {
    out->place_whole = place.empty();
  }

  const std::string_view area_text = trim_ascii_space(area);
  if (area_text.empty() || area_text == kNoArea) {
    out->area_whole = area.empty();
  } else {
    out->area_whole = split_area_text(area_text, out) && area_text.size() == area.size();
  }
  return !out->country.empty();
}

void split_place_fill(const SplitPlace& split, Location* location) {
  const auto fill = [&](Field field, std::string_view value) {
    if ((*location)[field].empty()) (*location)[field] = value;
  };
  fill(Field::kCountry, split.country);
  fill(Field::kCountryCode, split.country_code);
  fill(Field::kRegion, split.region);
  fill(Field::kRegionCode, split.region_code);
  fill(Field::kCity, split.city);
  fill(Field::kDistrict, split.district);
  fill(Field::kIsp, split.isp);
  fill(Field::kOwner, split.owner);
}

void compose_place(const Location& fields, std::string* place, std::string* area) {
  place->clear();
  area->clear();
  if (!fields[Field::kPlace].empty()) {
    place->assign(fields[Field::kPlace]);
  } else {
    std::string_view country = fields[Field::kCountry];
    std::string_view code = fields[Field::kCountryCode];
    if (country.empty()) {
      country = country_name_of_code(code, NameLanguage::kChinese);
    } else if (const std::string_view named = country_code_of_name(country); !named.empty()) {
      code = named;
    }
    const std::string_view region = fields[Field::kRegion];
    std::string_view city = fields[Field::kCity];
    if (region.empty() || code != "CN") append_part(place, country);
    append_part(place, region);
    // A municipality is its own city: "北京市海淀区", not "北京市北京市海淀区".
    std::size_t province = 0;
    std::size_t city_province = 0;
    if (china_province_named(region, &province) &&
        china_province(province).kind == ProvinceKind::kMunicipality &&
        (city == region ||
         (china_province_named(city, &city_province) && city_province == province))) {
      city = {};
    }
    append_part(place, city);
    append_part(place, fields[Field::kDistrict]);
  }
  if (!fields[Field::kArea].empty()) {
    area->assign(fields[Field::kArea]);
  } else {
    area->assign(fields[Field::kIsp]);
    if (!fields[Field::kIsp].empty() && !fields[Field::kOwner].empty()) area->push_back('/');
    area->append(fields[Field::kOwner]);
  }
}

}  // namespace ipconv
