// The list of formats, a line each; what is derived from it.
#include "formats/format_list.h"

#include <cctype>
#include <filesystem>

#include "text/text.h"

namespace ipconv {

extern const Format k17monipdbFormat;
extern const Format kQqwryFormat;
extern const Format kCsvFormat;
extern const Format kTsvFormat;
extern const Format kMmdbFormat;
extern const Format kIpv6wryFormat;
extern const Format kXdbFormat;
extern const Format kRegionTextFormat;
extern const Format kIpdbFormat;
extern const Format kDatxFormat;
extern const Format kCzdbFormat;
extern const Format kGeoipDatFormat;
extern const Format kIp2locationBinFormat;
extern const Format kCidrListFormat;
extern const Format kIpsetListFormat;
extern const Format kNftListFormat;
extern const Format kNginxGeoListFormat;
extern const Format kBirdListFormat;
extern const Format kRouterOsListFormat;
extern const Format kXtGeoipListFormat;

namespace {

// A new format joins with its line here.
constexpr const Format* kFormats[] = {
    &kQqwryFormat,
    &k17monipdbFormat,
    &kCsvFormat,
    &kTsvFormat,
    &kMmdbFormat,
    &kIpv6wryFormat,
    &kXdbFormat,
    &kRegionTextFormat,
    &kIpdbFormat,
    &kDatxFormat,
    &kCzdbFormat,
    &kGeoipDatFormat,
    &kIp2locationBinFormat,
    // Lists for firewalls, routers and web servers, written only.
    &kCidrListFormat,
    &kIpsetListFormat,
    &kNftListFormat,
    &kNginxGeoListFormat,
    &kBirdListFormat,
    &kRouterOsListFormat,
    &kXtGeoipListFormat,
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool takes(const FormatOption* const* options, std::string_view name) {
  for (const FormatOption* const* o = options; o != nullptr && *o != nullptr; ++o) {
    if ((*o)->name == name) return true;
  }
  return false;
}

std::vector<ListedOption> listed(const FormatOption* const* Format::*options) {
  std::vector<ListedOption> out;
  for (const Format* format : kFormats) {
    for (const FormatOption* const* o = format->*options; o != nullptr && *o != nullptr; ++o) {
      ListedOption* found = nullptr;
      for (ListedOption& listed : out) {
        if (std::string_view(listed.option->name) == (*o)->name) found = &listed;
      }
      if (found == nullptr) {
        out.push_back({*o, {}});
        found = &out.back();
      }
      found->formats.push_back(format);
    }
  }
  return out;
}

}  // namespace

bool format_reads_with(const Format& format, std::string_view name) {
  return takes(format.read_options, name);
}
bool format_writes_with(const Format& format, std::string_view name) {
  return takes(format.write_options, name);
}

std::span<const Format* const> all_formats() { return kFormats; }

const Format& table_format() { return kCsvFormat; }
const Format& default_output_format() { return kQqwryFormat; }

ProbeResult probe_formats(const ProbeInput& input) {
  ProbeResult result;
  for (const Format* format : kFormats) {
    if (format->probe == nullptr) continue;
    const int score = format->probe(input);
    if (score == 0) continue;
    if (score > result.score) {
      result = {format, nullptr, score};
    } else if (score == result.score) {
      result.tied = format;
    }
  }
  return result;
}

const Format* format_named(std::string_view name) {
  for (const Format* format : kFormats) {
    if (format->name == name) return format;
  }
  return nullptr;
}

const Format* format_of_switch(std::string_view name) {
  for (const Format* format : kFormats) {
    if (format->switch_name != nullptr && format->switch_name == name) return format;
  }
  return nullptr;
}

const Format& format_of_output_name(const std::string& output) {
  if (output == "-") return kCsvFormat;
  const std::string name = lower(utf8_path(output).filename().string());
  for (const Format* format : kFormats) {
    for (const char* const* e = format->endings; e != nullptr && *e != nullptr; ++e) {
      const std::string_view ending = *e;
      if (name.size() >= ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
        return *format;
      }
    }
  }
  return kQqwryFormat;
}

std::string switch_names() {
  std::string names;
  for (const Format* format : kFormats) {
    if (format->switch_name == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += format->switch_name;
  }
  return names;
}

std::string probed_format_names() {
  std::string names;
  for (const Format* format : kFormats) {
    if (format->probe == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += format->name;
  }
  return names;
}

std::vector<ListedOption> listed_read_options() { return listed(&Format::read_options); }
std::vector<ListedOption> listed_write_options() { return listed(&Format::write_options); }

std::string format_names(const std::vector<const Format*>& formats, bool switches) {
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) names += i + 1 == formats.size() ? " and " : ", ";
    names +=
        switches && formats[i]->switch_name != nullptr ? formats[i]->switch_name : formats[i]->name;
  }
  return names;
}

}  // namespace ipconv
