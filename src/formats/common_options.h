// Options that several formats take alike: the choice of texts of formats
// that keep a location as several values, and the refusal of texts a code
// page cannot hold. Each format lists those it takes beside its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"
#include "location/location.h"
#include "text/fields.h"
#include "text/text.h"

namespace ipconv {

inline constexpr FormatOption kCountryOption = {
    .name = "--country",
    .value_name = "CHOICE",
    .help =
        "the values that become the country text, several joined with '+': MaxMind DB "
        "paths (default: country), field numbers from 1 of xdb, region text and .datx "
        "(default: 1), .ipdb field names (default: country_name), GeoLite2 Locations "
        "columns (default: country_name)",
    .default_text = nullptr,
    .check = nullptr,
};
inline constexpr FormatOption kAreaOption = {
    .name = "--area",
    .value_name = "CHOICE",
    .help =
        "the values that become the area text, as --country: MaxMind DB paths (default: "
        "area), field numbers (default: 4; .datx: 2+3), .ipdb field names (default: "
        "region_name+city_name+isp_domain, those the file has), GeoLite2 Locations columns "
        "(default: subdivision_1_name+city_name)",
    .default_text = nullptr,
    .check = nullptr,
};
inline constexpr FormatOption kJoinOption = {
    .name = "--join",
    .value_name = "TEXT",
    .help = "what joins the values of several paths, fields or columns",
    .default_text = "nothing",
    .check = nullptr,
};
inline constexpr FormatOption kStrictOption = {
    .name = "--strict",
    .value_name = nullptr,
    .help =
        "refuse texts with characters code page 936 cannot hold (qqwry.dat, GBK tables), "
        "instead of writing '?' for them",
    .default_text = nullptr,
    .check = nullptr,
};

// The values chosen with an option of several values apart by '+', or
// `fallback` apart by '+' when it was not given; none for an empty text.
inline std::vector<std::string> chosen_values(const ReadOptions& options, const char* name,
                                              const char* fallback) {
  const std::string text = options.values.get(name, fallback);
  if (text.empty()) return {};  // nothing chosen
  return split_text(text, '+');
}

// The fields of a location kept as one text, chosen by number from 1 with
// --country and --area (`country` and `area` when not given), joined with
// --join. False, with `*problem`, for a choice that is not numbers.
inline bool numbered_fields(const ReadOptions& options, const char* country, const char* area,
                            FieldChoice* choice, ReadProblem* problem) {
  std::string why;
  if (!field_numbers_of(chosen_values(options, "--country", country), &choice->country, &why) ||
      !field_numbers_of(chosen_values(options, "--area", area), &choice->area, &why)) {
    *problem = {"--country and --area choose its fields by number: " + why, "", false};
    return false;
  }
  choice->join = options.values.get("--join");
  return true;
}

inline constexpr const FormatOption* kTextChoiceOptions[] = {&kCountryOption, &kAreaOption,
                                                             &kJoinOption, nullptr};

// A field of the vocabulary and where a reader takes it from: a MaxMind DB
// path ("city.names.en"), a field number from 1 ("3"), a .ipdb field name
// or a column's name.
struct FieldSource {
  Field field;
  std::string source;
};

// The sources given with --field NAME=SOURCE, in the order given (a later
// one for the same field wins). False, with `*why`, for a value that is not
// NAME=SOURCE with NAME a field of the vocabulary.
inline bool field_sources_of(const std::vector<std::string>& values,
                             std::vector<FieldSource>* sources, std::string* why) {
  sources->clear();
  for (const std::string& value : values) {
    const std::size_t equals = value.find('=');
    Field field{};
    if (equals == std::string::npos || equals + 1 == value.size()) {
      *why = "--field takes NAME=SOURCE, not \"" + value + "\"";
      return false;
    }
    if (!field_of_name(std::string_view(value).substr(0, equals), &field)) {
      *why = "--field: \"" + value.substr(0, equals) + "\" is not a field (" +
             std::string(kFieldNames[0]);
      for (std::size_t i = 1; i < kFieldCount; ++i) *why += ", " + std::string(kFieldNames[i]);
      *why += ")";
      return false;
    }
    sources->push_back({field, value.substr(equals + 1)});
  }
  return true;
}

inline std::string check_field_source(const std::string& value) {
  std::vector<FieldSource> sources;
  std::string why;
  return field_sources_of({value}, &sources, &why) ? std::string() : why;
}

inline constexpr FormatOption kFieldOption = {
    .name = "--field",
    .value_name = "NAME=SOURCE",
    .help =
        "takes the location field NAME (country, country_code, region, city, isp, ...) from "
        "SOURCE: a MaxMind DB path, a field number from 1 of xdb, region text, .datx and "
        "17monipdb.dat, a .ipdb field name or a column's name",
    .default_text = nullptr,
    .check = check_field_source,
    .repeatable = true,
};

// The sources the reader is given with --field; false, with `*problem`,
// for a value that is not NAME=SOURCE.
inline bool chosen_field_sources(const ReadOptions& options, std::vector<FieldSource>* sources,
                                 ReadProblem* problem) {
  std::string why;
  if (field_sources_of(options.values.every(kFieldOption.name), sources, &why)) return true;
  *problem = {why, "", false};
  return false;
}

inline constexpr FormatOption kLanguageOption = {
    .name = "--language",
    .value_name = "LANG",
    .help =
        "the language of the names read from a MaxMind DB or a .ipdb (zh-CN, en, CN, EN, ...)",
    .default_text = "zh-CN (CN) when the file has it, else en (EN)",
    .check = nullptr,
};

// Whether the option named `name` is one of those that choose texts.
inline bool chooses_texts(std::string_view name) {
  return name == kCountryOption.name || name == kAreaOption.name || name == kJoinOption.name ||
         name == kFieldOption.name;
}

}  // namespace ipconv
