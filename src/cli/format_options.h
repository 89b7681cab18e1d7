// The options of the formats' readers and writers on a command line, from
// the list of formats: each option once, its help naming the formats that
// take it; and the values given, by option name.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "formats/format_list.h"
#include <CLI/CLI.hpp>

namespace ipconv {

class FormatOptionsCli {
 public:
  // Adds every read option, or every write option, of the listed formats.
  void add_read_options(CLI::App* app) { add(app, listed_read_options(), false); }
  void add_write_options(CLI::App* app) { add(app, listed_write_options(), true); }

  // The read options, or the write options, given on the command line
  // parsed, but `except` (options a program hands out another way).
  OptionValues given_read(std::initializer_list<std::string_view> except = {}) const {
    return given(false, except);
  }
  OptionValues given_write() const { return given(true, {}); }

  // "--key: WARNING" for each option given that warns when it is.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const Added& added : options_) {
      if (added.option->warning != nullptr && added.cli->count() != 0) {
        out.push_back(std::string(added.option->name) + ": " + added.option->warning);
      }
    }
    return out;
  }

 private:
  struct Added {
    const FormatOption* option;
    CLI::Option* cli;
    const std::string* value;
    bool write;
  };

  OptionValues given(bool write, std::initializer_list<std::string_view> except) const {
    OptionValues values;
    for (const Added& added : options_) {
      bool skipped = added.write != write;
      for (const std::string_view name : except) skipped = skipped || name == added.option->name;
      if (!skipped && added.cli->count() != 0) values.set(added.option->name, *added.value);
    }
    return values;
  }

  void add(CLI::App* app, const std::vector<ListedOption>& options, bool write) {
    for (const ListedOption& listed : options) {
      const FormatOption& o = *listed.option;
      if (app->get_option_no_throw(o.name) != nullptr) continue;  // taken by readers and writers
      std::string help =
          format_names(listed.formats, write) + (write ? " output: " : " input: ") + o.help;
      if (o.default_text != nullptr) help += std::string(" (default: ") + o.default_text + ")";
      values_.emplace_back();
      std::string* value = &values_.back();
      // (add_flag would take a help text given as an lvalue for the
      // variable to set.)
      CLI::Option* cli = o.value_name == nullptr
                             ? app->add_flag(o.name)->description(help)
                             : app->add_option(o.name, *value, help)->type_name(o.value_name);
      if (o.check != nullptr) {
        const auto check = o.check;
        cli->check([check](const std::string& text) { return check(text); });
      }
      options_.push_back({&o, cli, value, write});
    }
  }

  std::deque<std::string> values_;  // where each option's text goes
  std::vector<Added> options_;
};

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

}  // namespace ipconv
