// MaxMind DB as a format: both families in one tree, the texts at the
// paths chosen; written as a tree of {"country", "area"} maps.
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
  return detail;
}

void info(IpDatabase* db, InfoRows* rows) {
  for (const auto& [name, value] : mmdb_reader_metadata(db)) {
    if (!value.empty()) rows->push_back({name, value});
  }
}

bool check(const WriteSettings& settings, std::string* error) {
  if (settings.values.has("--database-type") && settings.values.get("--database-type").empty()) {
    *error = "--database-type needs a name";
    return false;
  }
  return true;
}

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  MmdbWriteOptions options;
  options.database_type = settings.values.get("--database-type", "ipconv");
  options.description = settings.description;
  options.build_epoch = settings.build_epoch;
  options.alias_6to4 = settings.values.has("--alias-6to4");
  MmdbWritten written;
  if (!mmdb_write(ranges, options, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.ranges;
  summary->detail = ", " + std::to_string(written.record_size) + "-bit records";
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
    .default_text = "ipconv",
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

constexpr const FormatOption* kWriteOptions[] = {&kDatabaseType, &kAlias6to4, nullptr};
constexpr const char* kEndings[] = {".mmdb", nullptr};

}  // namespace

extern const Format kMmdbFormat = {
    .name = "MaxMind DB",
    .switch_name = "mmdb",
    .summary =
        "both families in one search tree; read at the paths chosen, written as "
        "{\"country\", \"area\"} maps",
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
    .form = LocationForm::kTwoTexts,
    .holds_fields = kTwoTextFields,
    .check = check,
    .write = write,
    .read_options = kTextChoiceOptions,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = read_detail,
};

}  // namespace ipconv
