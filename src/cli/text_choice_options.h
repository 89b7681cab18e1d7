// The command-line options that choose which values of a MaxMind DB input
// become the country and area texts, and the character set of tables,
// shared by ipconv-build and ipconv-check.
#pragma once

#include <string>

#include "base/text.h"
#include "formats/database_file.h"
#include <CLI/CLI.hpp>

namespace ipconv {

struct TextChoiceOptions {
  std::string country;  // PATH[+PATH...]
  std::string area;
  std::string join;
  std::string encoding = "utf8";  // of tables: utf8 or gbk
  std::string columns;            // of tables without a header line
  std::string language;           // of .ipdb files
  std::string locations;          // of GeoLite2 Blocks files
  bool ipv6_integers = false;
};

inline void add_text_choice_options(CLI::App* app, TextChoiceOptions* options) {
  app->add_option("--country", options->country,
                  "MaxMind DB input: PATH[+PATH...] of the country text (default: country); "
                  "xdb, region text and .datx input: field numbers N[+N...] from 1 (default: 1); "
                  ".ipdb input: field names (default: country_name)");
  app->add_option(
      "--area", options->area,
      "MaxMind DB input: PATH[+PATH...] of the area text (default: area); xdb and "
      "region text input: field numbers (default: 4; .datx: 2+3); .ipdb input: field names "
      "(default: region_name+city_name+isp_domain, those the file has)");
  app->add_option("--join", options->join,
                  "what joins the values of several paths or fields (default: nothing)");
  app->add_option("--encoding", options->encoding,
                  "CSV and TSV: the character set of their texts, utf8 (the default) or gbk, "
                  "as Excel on Chinese Windows saves them")
      ->check(CLI::IsMember({"utf8", "gbk"}));
  app->add_option("--columns", options->columns,
                  "CSV and TSV without a header line: the columns in order, apart by commas "
                  "(start,end or network; country; area; - to skip one), e.g. "
                  "start,end,-,country,area")
      ->check([](const std::string& list) { return csv_columns_problem(list); });
  app->add_option("--locations", options->locations,
                  "GeoLite2 Blocks CSV input: the Locations file of the language wanted (e.g. "
                  "GeoLite2-City-Locations-zh-CN.csv); --country and --area then name its "
                  "columns (default: country_name; subdivision_1_name+city_name)");
  app->add_option("--language", options->language,
                  ".ipdb input: the language whose fields are read (default: the first)");
  app->add_flag("--ipv6-integers", options->ipv6_integers,
                "CSV and TSV: integer addresses are IPv6 (128-bit), not IPv4");
}

// --family 4 or 6: the one family to keep.
inline void add_family_option(CLI::App* app, std::string* family) {
  app->add_option("--family", *family, "4 or 6: keep the ranges of that family alone")
      ->check(CLI::IsMember({"4", "6"}));
}

inline FamilyChoice family_choice_of(const std::string& family) {
  FamilyChoice choice;
  if (family == "4") choice.ipv6 = false;
  if (family == "6") choice.ipv4 = false;
  return choice;
}

inline ReadOptions read_options_of(const TextChoiceOptions& options) {
  ReadOptions read;
  if (!options.country.empty()) read.country_paths = split_text(options.country, '+');
  if (!options.area.empty()) read.area_paths = split_text(options.area, '+');
  read.area_chosen = !options.area.empty();
  read.country_chosen = !options.country.empty();
  read.language = options.language;
  read.geo.locations = options.locations;
  read.geo.country_chosen = read.country_chosen;
  read.geo.area_chosen = read.area_chosen;
  read.geo.join = options.join;
  if (read.country_chosen) read.geo.location_country = read.country_paths;
  if (read.area_chosen) read.geo.location_area = read.area_paths;
  read.table_encoding = options.encoding == "gbk" ? TextEncoding::kGbk : TextEncoding::kUtf8;
  read.join = options.join;
  read.table_layout.columns = options.columns;
  read.table_layout.ipv6_integers = options.ipv6_integers;
  return read;
}

}  // namespace ipconv
