// Options that several formats take alike: the choice of texts of formats
// that keep a location as several values, and the refusal of texts a code
// page cannot hold. Each format lists those it takes beside its own.
#pragma once

#include <string>
#include <vector>

#include "formats/format.h"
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

// Whether the option named `name` is one of those that choose texts.
inline bool chooses_texts(std::string_view name) {
  return name == kCountryOption.name || name == kAreaOption.name || name == kJoinOption.name;
}

}  // namespace ipconv
