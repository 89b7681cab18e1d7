// The generated tables of place names, behind their lookups.
#include "location/location_names.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace ipconv {
namespace {

struct CountryRow {
  std::string_view code;
  std::string_view chinese;
  std::string_view english;
};

struct CountryName {
  std::string_view key;  // ASCII letters in lower case
  std::string_view code;
};

struct SubdivisionName {
  std::string_view country;
  std::string_view name;
  std::string_view code;
};

// A name within a scope (a province's prefectures, a prefecture's
// counties), sorted by scope, then name.
struct ScopedName {
  std::uint16_t scope;
  std::string_view name;
  std::uint16_t index;
  bool short_form;
};

using ProvinceRow = ChinaProvince;
using PrefectureRow = ChinaPrefecture;

#include "location/location_names.inc"

static_assert(std::size(kProvinceRows) == kChinaProvinces);
static_assert(std::size(kPrefectureRows) < kNoPrefecture);

// The lookups' binary searches need the generated order.
constexpr bool scoped_sorted(std::span<const ScopedName> names) {
  return std::is_sorted(names.begin(), names.end(), [](const ScopedName& a, const ScopedName& b) {
    return a.scope != b.scope ? a.scope < b.scope : a.name < b.name;
  });
}
static_assert(std::is_sorted(std::begin(kCountries), std::end(kCountries),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));
static_assert(std::is_sorted(std::begin(kCountryNames), std::end(kCountryNames),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
static_assert(std::is_sorted(std::begin(kSubdivisionNames), std::end(kSubdivisionNames),
                             [](const auto& a, const auto& b) {
                               return a.country != b.country ? a.country < b.country
                                                             : a.name < b.name;
                             }));
static_assert(scoped_sorted(kProvinceNames));
static_assert(scoped_sorted(kPrefectureNames));
static_assert(scoped_sorted(kCountyNames));
static_assert(std::is_sorted(std::begin(kNotPlaces), std::end(kNotPlaces)));

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `key` (folded) against `text` with its ASCII letters folded: <0, 0, >0.
int compare_folded(std::string_view key, std::string_view text) {
  const std::size_t n = std::min(key.size(), text.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(key[i]);
    const auto b = static_cast<unsigned char>(ascii_lower(text[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return key.size() < text.size() ? -1 : key.size() > text.size() ? 1 : 0;
}

// The first UTF-8 character of a text that is not empty (its lead byte's
// length, cut to the text).
std::string_view first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(0, length);
}

// The row of `rows` (sorted by `key_of`) with the longest key that `text`
// begins with, or null. Every such key sorts at or before `text`, and a
// longer one after a shorter, so the walk back from the last key not after
// `text` meets the longest first; it stops at the first key that does not
// share the text's first character, before which none does.
template <typename Row, typename KeyOf>
const Row* longest_prefix(std::span<const Row> rows, std::string_view text, KeyOf key_of) {
  if (text.empty()) return nullptr;
  const std::string_view first = first_character(text);
  auto it = std::upper_bound(rows.begin(), rows.end(), text,
                             [&](std::string_view t, const Row& row) { return t < key_of(row); });
  while (it != rows.begin()) {
    --it;
    const std::string_view key = key_of(*it);
    if (!key.starts_with(first)) break;
    if (text.starts_with(key)) return &*it;
  }
  return nullptr;
}

// The names of `scope` in a table of ScopedName.
std::span<const ScopedName> names_of(std::span<const ScopedName> names, std::size_t scope) {
  const auto first = std::partition_point(names.begin(), names.end(),
                                          [&](const ScopedName& row) { return row.scope < scope; });
  const auto last = std::partition_point(first, names.end(),
                                         [&](const ScopedName& row) { return row.scope == scope; });
  return {first, last};
}

std::string_view name_of(const ScopedName& row) { return row.name; }

}  // namespace

std::string_view trim_ascii_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view country_code_of_name(std::string_view name) {
  name = trim_ascii_space(name);
  const auto it = std::lower_bound(std::begin(kCountryNames), std::end(kCountryNames), name,
                                   [](const CountryName& row, std::string_view text) {
                                     return compare_folded(row.key, text) < 0;
                                   });
  if (it == std::end(kCountryNames) || compare_folded(it->key, name) != 0) return {};
  return it->code;
}

std::string_view country_name_of_code(std::string_view code, NameLanguage language) {
  if (code.size() != 2) return {};
  const char upper[2] = {static_cast<char>(code[0] & ~0x20), static_cast<char>(code[1] & ~0x20)};
  const std::string_view key(upper, 2);
  const auto it = std::lower_bound(
      std::begin(kCountries), std::end(kCountries), key,
      [](const CountryRow& row, std::string_view text) { return row.code < text; });
  if (it == std::end(kCountries) || it->code != key) return {};
  return language == NameLanguage::kChinese ? it->chinese : it->english;
}

bool country_name_at(std::string_view text, std::string_view* code, std::size_t* length) {
  // ASCII names are looked up whole; the keys that begin with a byte of
  // 0x80 or more are the Chinese ones, folding changes none of them.
  if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return false;
  const CountryName* row = longest_prefix(std::span<const CountryName>(kCountryNames), text,
                                          [](const CountryName& r) { return r.key; });
  if (row == nullptr) return false;
  *code = row->code;
  *length = row->key.size();
  return true;
}

bool subdivision_at(std::string_view country_code, std::string_view text, std::string_view* code,
                    std::size_t* length) {
  const std::span<const SubdivisionName> all(kSubdivisionNames);
  const auto first = std::partition_point(all.begin(), all.end(), [&](const SubdivisionName& row) {
    return row.country < country_code;
  });
  const auto last = std::partition_point(
      first, all.end(), [&](const SubdivisionName& row) { return row.country == country_code; });
  const SubdivisionName* row = longest_prefix(std::span<const SubdivisionName>(first, last), text,
                                              [](const SubdivisionName& r) { return r.name; });
  if (row == nullptr) return false;
  *code = row->code;
  *length = row->name.size();
  return true;
}

const ChinaProvince& china_province(std::size_t index) { return kProvinceRows[index]; }

const ChinaPrefecture& china_prefecture(std::size_t index) { return kPrefectureRows[index]; }

bool china_province_at(std::string_view text, NameMatch* match) {
  const ScopedName* row =
      longest_prefix(std::span<const ScopedName>(kProvinceNames), text, name_of);
  if (row == nullptr) return false;
  *match = {row->name.size(), row->index, row->short_form};
  return true;
}

bool china_province_named(std::string_view name, std::size_t* index) {
  NameMatch match;
  if (!china_province_at(name, &match) || match.length != name.size()) return false;
  *index = match.index;
  return true;
}

bool china_prefecture_at(std::size_t province, std::string_view text, NameMatch* match) {
  const ScopedName* row = longest_prefix(names_of(kPrefectureNames, province), text, name_of);
  if (row == nullptr) return false;
  *match = {row->name.size(), row->index, row->short_form};
  return true;
}

std::size_t china_county_at(std::size_t prefecture, std::string_view text) {
  const ScopedName* row = longest_prefix(names_of(kCountyNames, prefecture), text, name_of);
  return row == nullptr ? 0 : row->name.size();
}

bool is_not_a_place(std::string_view text) {
  return std::binary_search(std::begin(kNotPlaces), std::end(kNotPlaces), text);
}

}  // namespace ipconv
