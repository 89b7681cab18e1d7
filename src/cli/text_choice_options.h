// The command-line options that choose which values of a MaxMind DB input
// become the country and area texts, shared by ipconv-build and
// ipconv-check.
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
};

inline void add_text_choice_options(CLI::App* app, TextChoiceOptions* options) {
  app->add_option("--country", options->country,
                  "MaxMind DB input: PATH[+PATH...] of the country text (default: country)");
  app->add_option("--area", options->area,
                  "MaxMind DB input: PATH[+PATH...] of the area text (default: area)");
  app->add_option("--join", options->join,
                  "MaxMind DB input: what joins the values of several paths (default: nothing)");
}

inline ReadOptions read_options_of(const TextChoiceOptions& options) {
  ReadOptions read;
  if (!options.country.empty()) read.country_paths = split_text(options.country, '+');
  if (!options.area.empty()) read.area_paths = split_text(options.area, '+');
  read.area_chosen = !options.area.empty();
  read.join = options.join;
  return read;
}

}  // namespace ipconv
