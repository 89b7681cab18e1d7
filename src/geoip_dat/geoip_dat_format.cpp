// Legacy GeoIP .dat as a format: one family a file, read with every field
// its edition holds; written as a Country, City Rev1 or Org edition, one
// file per family (NAME.dat and NAMEv6.dat).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/format.h"
#include "geoip_dat/geoip_dat_reader.h"
#include "geoip_dat/geoip_dat_writer.h"
#include "location/place_split.h"
#include "ranges/field_reader_database.h"
#include "platform/platform.h"
#include "text/text.h"

namespace ipconv {
namespace {

using GeoipDatDatabase = FieldReaderDatabase<GeoipDatReader, geoip_dat_next, geoip_dat_find>;
using GeoipDatState = GeoipDatDatabase::State;

GeoipDatState* state_of(const IpDatabase* db) { return GeoipDatDatabase::state_of(db); }

int probe(const ProbeInput& in) {
  const int score = geoip_dat_probe(in.head, in.head_size, in.tail, in.tail_size, in.size);
  return score >= kProbeConsistent ? kProbeConsistent : score != 0 ? kProbeWeak : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = GeoipDatDatabase::make(data, size);
  auto state = std::make_unique<GeoipDatState>();
  std::string why;
  if (!geoip_dat_open(data, size, &state->walk, &why)) {
    *problem = {why, "", true};
    return false;
  }
  state->finder = state->walk;
  // A tree of n nodes has n + 1 leaves, each a range or a gap; a leaf over
  // ::ffff:0:0/96 may give one more, and each family ends in a gap.
  (*db)->count =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(state->walk.nodes + 4, UINT32_MAX));
  state->cover.ipv6 = state->walk.family == Family::kIpv6;
  (*db)->priv = state.release();
  return true;
}

void info(IpDatabase* db, InfoRows* rows) {
  const GeoipDatReader& r = state_of(db)->walk;
  rows->push_back({"edition", std::string(geoip_dat_edition_name(r.edition)) + " (" +
                                  std::to_string(r.edition) + ")"});
  rows->push_back({"record length", counted(r.record_length, "byte", "bytes")});
  rows->push_back({"nodes", std::to_string(r.nodes)});
  if (!r.info.empty()) rows->push_back({"database info", geoip_dat_database_info(&r)});
}

constexpr const char* kEditionNames[] = {"country", "city", "org"};
constexpr GeoipDatEdition kEditions[] = {GeoipDatEdition::kCountry, GeoipDatEdition::kCity,
                                         GeoipDatEdition::kOrg};

// The options as the writer takes them; false, with `*error`, naming the
// option that is wrong.
bool write_options_of(const WriteSettings& settings, GeoipDatWriteOptions* options,
                      std::string* error) {
  const std::string edition = settings.values.get("--edition", "country");
  bool known = false;
  for (std::size_t i = 0; i < std::size(kEditionNames); ++i) {
    if (edition == kEditionNames[i]) {
      options->edition = kEditions[i];
      known = true;
    }
  }
  if (!known) {
    *error = "--edition " + edition + ": country, city or org";
    return false;
  }
  if (settings.values.has("--value")) {
    const std::string value = settings.values.get("--value");
    if (options->edition != GeoipDatEdition::kOrg) {
      *error = "--value names the text of --edition org";
      return false;
    }
    if (!field_of_name(value, &options->value) || options->value == Field::kPlace ||
        options->value == Field::kArea) {
      *error = "--value " + value +
               ": a field's name (owner, isp, asn, city, ...); place and area are split into "
               "fields";
      return false;
    }
  }
  options->build_time = static_cast<std::int64_t>(std::min<std::uint64_t>(
      settings.build_epoch, static_cast<std::uint64_t>(INT64_MAX)));
  return true;
}

bool check(const WriteSettings& settings, std::string* error) {
  GeoipDatWriteOptions options;
  return write_options_of(settings, &options, error);
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

constexpr const char* kEditionTitles[] = {"Country", "City Rev1", "Org"};

// What a file could not hold, per field, as a note: "... cannot hold:
// owner (3 ranges), isp (1 range)"; fields outside `held` are left to the
// build's own count.
void note_not_held(const GeoipDatWritten& written, const char* title, FieldSet held,
                   std::vector<std::string>* notes) {
  std::string list;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (written.not_held[f] == 0 || (held >> f & 1) == 0) continue;
    // Appended piece by piece: GCC's LTO takes a chain of temporaries
    // here for a copy past any object's size.
    if (!list.empty()) list += ", ";
    list += kFieldNames[f];
    list += " (";
    list += counted(written.not_held[f], "range", "ranges");
    list += ')';
  }
  if (!list.empty()) notes->push_back(std::string("fields a ") + title + " file cannot hold: " + list);
}

// One file of the pair.
struct FamilyFile {
  Family family;
  std::filesystem::path path;
  std::vector<std::uint8_t> image;
  GeoipDatWritten written;
};

// The fields some edition holds: any, for org. A location's place and
// area are not stored as such, but they are what its other fields make
// (this reader's texts), or what those fields were split from.
constexpr FieldSet kHeldFields = kAllFields & ~field_bit(Field::kPlace) & ~field_bit(Field::kArea);
constexpr FieldSet kHeldWithTexts = kAllFields;

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  GeoipDatWriteOptions options;
  if (!write_options_of(settings, &options, error)) return false;
  const std::filesystem::path named = utf8_path(settings.output);
  std::vector<FamilyFile> files;
  if (settings.families.ipv4) files.push_back({Family::kIpv4, named, {}, {}});
  if (settings.families.ipv6) {
    files.push_back({Family::kIpv6, geoip_dat_family_path(named, Family::kIpv6), {}, {}});
  }
  if (files.empty()) files.push_back({Family::kIpv4, named, {}, {}});  // no range to write
  // The ranges are read once. The IPv6 file, built first, takes every
  // range; the IPv4 ranges are kept on the way, as their bounds and where
  // their fields are (the view keeps each location at one address while
  // it lives), for the IPv4 file. Both files are put in place only once
  // both are built.
  struct Ipv4Range {
    std::uint32_t start;
    std::uint32_t end;
    const Location* location;
  };
  std::vector<Ipv4Range> kept;
  const bool keep = files.size() > 1;
  std::uint32_t position = 0;
  const auto from_view = [&](LocationRange* range) {
    IpRecord record{};
    if (!ip_database_get(ranges, &record, position)) return false;
    ++position;
    *range = record_location_range(record);
    if (keep && !record.ipv6) kept.push_back({record.start, record.end, record.location});
    return true;
  };
  std::size_t replayed = 0;
  const auto from_kept = [&](LocationRange* range) {
    if (replayed == kept.size()) return false;
    const Ipv4Range& r = kept[replayed++];
    *range = LocationRange{Family::kIpv4, r.start, r.end, {}};
    if (r.location != nullptr) range->location = *r.location;
    return true;
  };
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    options.family = file->family;
    const bool replay = keep && file->family == Family::kIpv4;
    const std::function<bool(LocationRange*)> next =
        replay ? std::function<bool(LocationRange*)>(from_kept) : from_view;
    if (!geoip_dat_build(next, options, &file->image, &file->written, error)) {
      if (file->family == Family::kIpv6) *error = path_text(file->path) + ": " + *error;
      return false;
    }
    if (replay) kept = {};
  }
  std::vector<ReplacementFile> out(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!replacement_begin(files[i].path, &out[i], error) ||
        !replacement_write(&out[i], files[i].image.data(), files[i].image.size(), error)) {
      if (i != 0) *error = path_text(files[i].path) + ": " + *error;
      return false;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!replacement_commit(&out[i], error)) {
      if (i != 0) *error = path_text(files[i].path) + ": " + *error;
      return false;
    }
  }

  // The widest file tells of every range: the IPv6 file holds the IPv4
  // ranges too.
  const GeoipDatWritten& all = files.back().written;
  const auto edition = static_cast<std::size_t>(options.edition);
  summary->ranges = all.ranges;
  std::string numbers;
  for (const FamilyFile& file : files) {
    summary->bytes += file.image.size();
    summary->files += (summary->files.empty() ? "" : " and ") + path_text(file.path);
    numbers += (numbers.empty() ? "" : " and ") +
               std::to_string(geoip_dat_edition_number(options.edition, file.family));
    if (files.size() > 1) {
      summary->notes.push_back(path_text(file.path) + ": " +
                               (file.family == Family::kIpv4 ? "IPv4, " : "IPv6, ") +
                               counted(file.written.ranges, "range", "ranges") + ", " +
                               counted(file.image.size(), "byte", "bytes"));
    }
  }
  summary->detail = std::string(", ") + kEditionTitles[edition] + " (edition" +
                    (files.size() > 1 ? "s " : " ") + numbers + ")";
  if (options.edition != GeoipDatEdition::kCountry) {
    summary->detail += ", " + counted(all.records, "distinct record", "distinct records");
  }
  if (all.codes_outside_table != 0) {
    summary->notes.push_back(counted(all.codes_outside_table, "range", "ranges") +
                             " whose country code the format's table lacks: written without a "
                             "country");
  }
  if (all.texts_cut != 0) {
    summary->notes.push_back(counted(all.texts_cut, "range", "ranges") +
                             " whose text was cut, at a whole character, to the room the "
                             "edition gives it");
  }
  if (all.mapped_replaced != 0) {
    summary->notes.push_back(counted(all.mapped_replaced, "IPv6 range", "IPv6 ranges") +
                             " with data inside ::ffff:0:0/96 gave way to the IPv4 ranges, "
                             "which the IPv6 file holds there");
  }
  note_not_held(all, kEditionTitles[edition], kHeldFields, &summary->notes);
  return true;
}

constexpr FormatOption kEdition = {
    .name = "--edition",
    .value_name = "EDITION",
    .help =
        "what a legacy GeoIP .dat holds: country (the country code), city (City Rev1: "
        "country, region code, city, postal code, coordinates) or org (one text, --value)",
    .default_text = "country",
    .check = nullptr,
};
constexpr FormatOption kValue = {
    .name = "--value",
    .value_name = "FIELD",
    .help = "the field whose text an org edition holds: owner, isp, asn, ...",
    .default_text = "owner",
    .check = nullptr,
};

constexpr const FormatOption* kWriteOptions[] = {&kEdition, &kValue, nullptr};

}  // namespace

extern const Format kGeoipDatFormat = {
    .name = "legacy GeoIP .dat",
    .switch_name = "geoip-dat",
    .summary =
        "nginx's geoip module and geoiplookup's format: one family a file, written as NAME.dat "
        "(IPv4) and NAMEv6.dat (IPv6, IPv4 at ::ffff:0:0/96) of one --edition",
    .endings = nullptr,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = false,
    .dated = true,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kFields,
    .holds_fields = kHeldWithTexts,
    .check = check,
    .write = write,
    .read_options = nullptr,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
