// The options of the formats' readers and writers on a command line, from
// the list of formats: each option once, its help naming the formats that
// take it; and the values given, by option name (those of an option given
// several times joined, for OptionValues::every).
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
    const std::string* value;                  // an option given once
    const std::vector<std::string>* repeated;  // one given several times
    bool write;
    bool both = false;  // read and written with
  };

  OptionValues given(bool write, std::initializer_list<std::string_view> except) const {
    OptionValues values;
    for (const Added& added : options_) {
      bool skipped = added.write != write && !added.both;
      for (const std::string_view name : except) skipped = skipped || name == added.option->name;
      if (skipped || added.cli->count() == 0) continue;
      if (added.repeated == nullptr) {
        values.set(added.option->name, added.value != nullptr ? *added.value : std::string());
        continue;
      }
      std::string joined;
      for (const std::string& value : *added.repeated) {
        if (&value != &added.repeated->front()) joined += kRepeatedValueSeparator;
        joined += value;
      }
      values.set(added.option->name, std::move(joined));
    }
    return values;
  }

  void add(CLI::App* app, const std::vector<ListedOption>& options, bool write) {
    for (const ListedOption& listed : options) {
      const FormatOption& o = *listed.option;
      if (CLI::Option* taken = app->get_option_no_throw(o.name); taken != nullptr) {
        // Taken by readers and writers: one option for both, its help
        // telling each side.
        for (Added& added : options_) {
          if (added.cli != taken || added.write == write) continue;
          added.both = true;
          if (added.option->help != o.help) {
            taken->description(taken->get_description() + "; " + format_names(listed.formats, write) +
                               (write ? " output: " : " input: ") + o.help);
          }
        }
        continue;
      }
      std::string help =
          format_names(listed.formats, write) + (write ? " output: " : " input: ") + o.help;
      if (o.repeatable) help += "; may be given several times";
      if (o.default_text != nullptr) help += std::string(" (default: ") + o.default_text + ")";
      std::string* value = nullptr;
      std::vector<std::string>* repeated = nullptr;
      CLI::Option* cli;
      if (o.value_name == nullptr) {
        // (add_flag would take a help text given as an lvalue for the
        // variable to set.)
        cli = app->add_flag(o.name)->description(help);
      } else if (o.repeatable) {
        // One value each time it is given, not the arguments that follow.
        repeated = &repeated_.emplace_back();
        cli = app->add_option(o.name, *repeated, help)
                  ->type_name(o.value_name)
                  ->allow_extra_args(false);
      } else {
        value = &values_.emplace_back();
        cli = app->add_option(o.name, *value, help)->type_name(o.value_name);
      }
      if (o.check != nullptr) {
        const auto check = o.check;
        cli->check([check](const std::string& text) { return check(text); });
      }
      options_.push_back({&o, cli, value, repeated, write});
    }
  }

  std::deque<std::string> values_;                 // where each option's text goes
  std::deque<std::vector<std::string>> repeated_;  // and each repeatable option's texts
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
