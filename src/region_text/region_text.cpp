// ip2region's source text, read and written; the form is in the header.
#include "region_text/region_text.h"

#include "address/address.h"
#include "platform/platform.h"
#include "xdb/xdb_writer.h"
#include "text/codepage.h"
#include "text/text_pairs.h"

namespace ipconv {
namespace {

struct RegionTextState {
  RegionTextState(std::size_t image_size, RegionChoice choice)
      : size(image_size), texts(std::move(choice), 2 * std::uint64_t{image_size} + (1 << 20)) {}
  std::size_t size;
  // Each distinct region is taken apart once: its number among `regions`
  // is its key.
  TextPairs regions;
  RegionTexts texts;
  Location fields;         // of the line read last
  std::size_t at = 0;      // where the next line starts
  std::uint64_t line = 0;  // the number of the line last read
};

RegionTextState* state_of(const IpDatabase* db) { return static_cast<RegionTextState*>(db->priv); }

// The line at `*at` without its line end; `*at` moves past it.
std::string_view next_line(std::string_view text, std::size_t* at) {
  const std::size_t end = text.find('\n', *at);
  std::string_view line = text.substr(*at, end == std::string_view::npos ? end : end - *at);
  *at = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool skipped(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

// An address as written, IPv4 or IPv6 (mapped ones too, as they are).
bool take_address(std::string_view text, IpAddress* address) {
  std::uint32_t v4;
  if (parse_dotted_quad(text, &v4)) {
    *address = {Family::kIpv4, v4};
    return true;
  }
  Uint128 v6;
  if (!parse_ipv6(text, &v6)) return false;
  *address = {Family::kIpv6, v6};
  return true;
}

// The range and the region of a line; false, with `*why`, for a bad one.
bool parse_line(std::string_view line, IpAddress* start, IpAddress* end, std::string_view* region,
                std::string* why) {
  const std::size_t first_bar = line.find('|');
  if (first_bar == std::string_view::npos) {
    *why = "no '|' after the range";
    return false;
  }
  const std::string_view first = line.substr(0, first_bar);
  const auto shown = [](std::string_view text) {
    return "\"" + std::string(text.substr(0, 45)) + "\"";
  };
  if (first.find('/') != std::string_view::npos) {
    *region = line.substr(first_bar + 1);
    std::string network_error;
    if (!parse_network(first, start, end, &network_error)) {
      *why = "the network " + shown(first) + ": " + network_error;
      return false;
    }
    return true;
  }
  const std::size_t second_bar = line.find('|', first_bar + 1);
  const std::string_view second =
      line.substr(first_bar + 1,
                  second_bar == std::string_view::npos ? second_bar : second_bar - first_bar - 1);
  if (!take_address(first, start)) {
    *why = "the start " + shown(first) + " is not an IPv4 or IPv6 address or network";
    return false;
  }
  if (second_bar == std::string_view::npos || !take_address(second, end)) {
    *why = "the end " + shown(second) + " is not an IPv4 or IPv6 address";
    return false;
  }
  *region = line.substr(second_bar + 1);
  return range_of_bounds(start, end, why);
}

}  // namespace

bool region_text_matches(std::string_view head, bool complete) {
  // The first line that is not a comment decides; a bad line further on is
  // then reported with its number. A byte order mark is skipped, as the
  // reader skips it.
  std::size_t at = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (at < head.size()) {
    const std::size_t before = at;
    const std::string_view line = next_line(head, &at);
    if (!complete && head.find('\n', before) == std::string_view::npos) return false;  // cut
    if (skipped(line)) continue;
    IpAddress start, end;
    std::string_view region;
    std::string why;
    return parse_line(line, &start, &end, &region, &why);
  }
  return false;
}

bool region_text_open(IpDatabase* db) {
  RegionTextState* s = state_of(db);
  const std::string_view text(reinterpret_cast<const char*>(db->data), s->size);
  if (text.starts_with("\xEF\xBB\xBF")) s->at = 3;  // a byte order mark
  // The layout of the regions, from lines spread over the file: the first
  // whole line from each of as many places.
  constexpr std::size_t kSampled = 4096;
  RegionSample sample;
  std::size_t last = SIZE_MAX;
  for (std::size_t k = 0; k < kSampled; ++k) {
    std::size_t at = s->at;
    if (k != 0) {
      const std::size_t from = static_cast<std::size_t>(
          std::uint64_t{text.size()} * k / kSampled);
      at = text.find('\n', from);
      if (at == std::string_view::npos) break;
      ++at;
    }
    if (at == last) continue;
    last = at;
    const std::string_view line = next_line(text, &at);
    IpAddress start, end;
    std::string_view region;
    std::string why;
    if (!skipped(line) && parse_line(line, &start, &end, &region, &why)) sample.add(region);
  }
  s->texts.set_layout(sample.layout());
  return true;
}

std::string region_text_layout(const IpDatabase* db) { return state_of(db)->texts.layout_text(); }

bool region_text_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  RegionTextState* s = state_of(db);
  if (!db->error.empty()) return false;
  const std::string_view text(reinterpret_cast<const char*>(db->data), s->size);
  for (;;) {
    if (s->at >= text.size()) {
      return db->count == 0 && ip_database_fail(db, "no ranges");
    }
    const std::string_view line = next_line(text, &s->at);
    ++s->line;
    if (skipped(line)) continue;
    IpAddress start, end;
    std::string_view region;
    std::string why;
    if (!parse_line(line, &start, &end, &region, &why)) {
      return ip_database_fail(db, why, std::to_string(s->line));
    }
    if (const TextFault fault = text_fault(region); fault != TextFault::kNone) {
      return ip_database_fail(
          db, fault == TextFault::kNul ? "a region that holds a NUL" : "a region that is not UTF-8",
          std::to_string(s->line));
    }
    set_record_range(record, start.family, start.value, end.value);
    const std::uint32_t key = s->regions.intern(region, {});
    switch (s->texts.texts(key, region, &s->fields, &record->country, &record->area,
                           &record->text_key)) {
      case RegionTexts::Result::kMade:
        break;
      case RegionTexts::Result::kNotUtf8:  // told above
      case RegionTexts::Result::kHoldsNul:
      case RegionTexts::Result::kOverBudget:
        return ip_database_fail(db, "regions past twice the file's size", std::to_string(s->line));
    }
    if (s->texts.has_fields()) record->location = &s->fields;
    db->has_data = !region.empty();
    ++db->count;
    return true;
  }
}

void region_text_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr region_text_new(const std::uint8_t* data, std::size_t size, RegionChoice choice) {
  IpDatabasePtr db = ip_database_new(data, size, &region_text_ops);
  db->count = 0;
  db->priv = new RegionTextState(size, std::move(choice));
  return db;
}


bool region_text_write(IpDatabase* ranges, const FieldTemplate& region,
                       const std::filesystem::path& path, RegionTextWritten* written,
                       std::string* error) {
  std::string out;
  std::string text;
  Location location;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (!record_has_location(record)) continue;
    region_location_of(record, &location);
    for (const char c : {'|', '\n', '\r'}) {
      Field field;
      if (region.holds(location, c, &field)) {
        *error = "the " + std::string(field_name(field)) + " \"" + std::string(location[field]) +
                 "\" holds " +
                 (c == '|' ? "'|', which parts the fields of a region" : "a line break");
        return false;
      }
    }
    const Family family = record_family(record);
    append_address(&out, family, record_start(record));
    out += '|';
    append_address(&out, family, record_end(record));
    out += '|';
    region.apply(location, &text);
    out += text;
    out += '\n';
    ++written->lines;
  }
  written->bytes = out.size();
  const OutputPart part{reinterpret_cast<const std::uint8_t*>(out.data()), out.size()};
  return output_file_replace(path, &part, 1, error);
}

}  // namespace ipconv
