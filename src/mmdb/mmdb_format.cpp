// MaxMind DB as a format: both families in one tree; read as the fields
// of the GeoIP2 schema (or our own {country, area} maps' two texts), or
// texts at the paths chosen; written in the GeoIP2 schema, each record
// read from a MaxMind DB as it was, or as {country, area} maps.
#include "formats/common_options.h"
#include "formats/format.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "text/text.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  switch (mmdb_image_evidence(in.tail, in.tail_size)) {
    case MmdbEvidence::kMetadata:
      return kProbeMagic;
    case MmdbEvidence::kMarker:
      return kProbeWeak;
    case MmdbEvidence::kNone:
      break;
  }
  return 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* out) {
  MmdbTextChoice choice;
  choice.country_paths = chosen_values(options, "--country", "country");
  choice.area_paths = chosen_values(options, "--area", "area");
  choice.area_chosen = options.values.has("--area");
  choice.join = options.values.get("--join");
  // Texts chosen by hand are read as they always were; else fields.
  choice.fields = !options.values.has("--country") && !options.values.has("--area");
  std::vector<FieldSource> sources;
  if (!chosen_field_sources(options, &sources, out)) return false;
  if (!choice.fields && !sources.empty()) {
    *out = {"--field and --country or --area: choose fields, or the two texts", "", false};
    return false;
  }
  for (const FieldSource& source : sources) choice.field_paths.emplace_back(source.field, source.source);
  choice.language = options.values.get("--language");
  if (choice.fields && (choice.country_paths.empty() || choice.area_paths.empty())) {
    choice.country_paths = {"country"};
    choice.area_paths = {"area"};
  }
  *db = mmdb_reader_new(data, size, choice);
  if (mmdb_reader_open(db->get())) return true;
  *out = read_problem_of(db->get());
  return false;
}

std::string read_detail(const IpDatabase* db, const ReadOptions& options) {
  const MmdbTextCounts texts = mmdb_reader_text_counts(db);
  std::string detail;
  if (texts.without_country != 0) {
    detail += ", " + std::to_string(texts.without_country) + " without a country text";
  }
  if (options.values.has("--area") && texts.without_area != 0) {
    detail += ", " + std::to_string(texts.without_area) + " without an area text";
  }
  if (texts.without_record != 0) {
    detail += ", " + std::to_string(texts.without_record) +
              " whose data map is not kept whole (past " + std::to_string(kMmdbRecordBytesPerByte) +
              " times the size of its data)";
  }
  return detail;
}

void info(IpDatabase* db, InfoRows* rows) {
  for (const auto& [name, value] : mmdb_reader_metadata(db)) {
    if (!value.empty()) rows->push_back({name, value});
  }
}

bool flat_schema(const OptionValues& values) { return values.get("--mmdb-schema") == "flat"; }

bool check(const WriteSettings& settings, std::string* error) {
  if (settings.values.has("--database-type") && settings.values.get("--database-type").empty()) {
    *error = "--database-type needs a name";
    return false;
  }
  if (settings.values.has("--language") && settings.values.get("--language").empty()) {
    *error = "--language needs a language";
    return false;
  }
  return true;
}

// The GeoIP2 schema holds every field but the two texts, and takes each
// record read from a MaxMind DB as it is; the flat one the two texts.
constexpr FieldSet kGeoip2Fields =
    kAllFields & ~field_bit(Field::kPlace) & ~field_bit(Field::kArea);

void form_for(const OptionValues& values, LocationForm* form, FieldSet* held) {
  const bool flat = flat_schema(values);
  *form = flat ? LocationForm::kTwoTexts : LocationForm::kFieldsAndRecords;
  *held = flat ? kTwoTextFields : kGeoip2Fields;
}

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  MmdbWriteOptions options;
  options.schema = flat_schema(settings.values) ? MmdbSchema::kFlat : MmdbSchema::kGeoip2;
  options.language = settings.values.get("--language");
  options.database_type = settings.values.get("--database-type", "ipconv");
  options.database_type_by_content = !settings.values.has("--database-type");
  options.description = settings.description;
  options.build_epoch = settings.build_epoch;
  options.alias_6to4 = settings.values.has("--alias-6to4");
  MmdbWritten written;
  if (!mmdb_write(ranges, options, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.ranges;
  summary->detail = ", " + std::to_string(written.record_size) + "-bit records";
  if (options.schema == MmdbSchema::kGeoip2) summary->detail += ", " + written.database_type;
  if (written.mapped_alias_left_out) {
    summary->notes.push_back(
        "::ffff:0:0/96 holds IPv6 data of its own: it is not led to the IPv4 part");
  }
  if (written.alias_6to4_left_out) {
    summary->notes.push_back(
        "2002::/16 holds IPv6 data of its own: --alias-6to4 left out, the data kept");
  }
  if (written.ipv6_in_ipv4_part != 0) {
    summary->notes.push_back(decimal_text(written.ipv6_in_ipv4_part) +
                             " IPv6 addresses with data inside ::/96 left out: a MaxMind DB "
                             "keeps its IPv4 part there");
  }
  return true;
}

constexpr FormatOption kDatabaseType = {
    .name = "--database-type",
    .value_name = "NAME",
    .help = "its database_type",
    .default_text = "ipconv-City when a location has a city or region, else ipconv-Country; "
                    "ipconv with --mmdb-schema flat",
    .check = nullptr,
};
std::string check_schema(const std::string& value) {
  return value == "geoip2" || value == "flat" ? "" : "geoip2 or flat";
}
constexpr FormatOption kSchema = {
    .name = "--mmdb-schema",
    .value_name = "SCHEMA",
    .help =
        "geoip2: country, subdivisions, city, location, ... as GeoIP2 readers look them up, "
        "each record read from a MaxMind DB kept whole; flat: {\"country\", \"area\"} maps of "
        "the two texts, as ipconv 1 wrote",
    .default_text = "geoip2",
    .check = check_schema,
};
constexpr FormatOption kLanguage = {
    .name = "--language",
    .value_name = "LANG",
    .help = "the language the names are written under in the GeoIP2 schema",
    .default_text = "zh-CN for a name with Chinese characters, else en",
    .check = nullptr,
};
constexpr FormatOption kAlias6to4 = {
    .name = "--alias-6to4",
    .value_name = nullptr,
    .help =
        "2002::/16 (6to4) leads to the IPv4 ranges too, unless an input holds IPv6 data "
        "there",
    .default_text = nullptr,
    .check = nullptr,
};

constexpr const FormatOption* kReadOptions[] = {
    &kCountryOption, &kAreaOption, &kJoinOption, &kFieldOption, &kLanguageOption, nullptr};
constexpr const FormatOption* kWriteOptions[] = {&kSchema, &kLanguage, &kDatabaseType,
                                                 &kAlias6to4, nullptr};
constexpr const char* kEndings[] = {".mmdb", nullptr};

}  // namespace

extern const Format kMmdbFormat = {
    .name = "MaxMind DB",
    .switch_name = "mmdb",
    .summary =
        "both families in one search tree; GeoIP2's fields (country, subdivisions, city, "
        "location, ...) read and written, or texts at the paths chosen",
    .endings = kEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = false,
    .dated = true,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kFieldsAndRecords,
    .holds_fields = kGeoip2Fields,
    .form_for = form_for,
    .check = check,
    .write = write,
    .read_options = kReadOptions,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = read_detail,
};

}  // namespace ipconv
