// The formats ipconv reads and writes, their probes, openers and writers;
// the rule of the probes is in the header.
#include "formats/format_list.h"

#include "17monipdb/source_reader.h"
#include "base/bytes.h"
#include "base/text.h"
#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "datx/datx_reader.h"
#include "ipdb/ipdb_reader.h"
#include "ipdb/ipdb_writer.h"
#include "ipv6wry/ipv6wry_reader.h"
#include "ipv6wry/ipv6wry_writer.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "qqwry/output_reader.h"
#include "qqwry/output_writer.h"
#include "region_text/region_text.h"
#include "xdb/xdb_reader.h"
#include "xdb/xdb_writer.h"

namespace ipconv {
namespace {

// A source has no magic number: its header counts entries, and its index of
// first octets names positions in the table that never go down. An index
// like that is evidence enough for a file cut short, whose reader then says
// where it ends.
int probe_source(const ProbeInput& in) {
  if (in.head_size < kSourceHeaderSize) return 0;
  const std::uint32_t header_word = load_be32(in.head);
  if (header_word < kSourceHeaderBase + kSourceEntrySize) return 0;
  const std::uint64_t count = (header_word - kSourceHeaderBase) >> 3;
  const bool fits = kSourceTableOffset + count * kSourceEntrySize <= in.size;
  if (in.head_size >= kSourceTableOffset) {
    std::uint32_t last = 0;
    bool ordered = true;
    for (std::uint32_t k = 0; k < 256 && ordered; ++k) {
      const std::uint32_t position = load_le32(in.head + kSourceHeaderSize + 4 * k);
      ordered = position >= last && position <= count;
      last = position;
    }
    if (ordered) return kProbeConsistent;
  }
  return fits ? kProbeWeak : 0;
}

// A qqwry.dat's header names its index, which must end where the file ends;
// one whose index is shaped right but ends elsewhere is a damaged one.
int probe_qqwry(const ProbeInput& in) {
  std::string damaged;
  if (in.head_size < 8) return 0;
  if (output_image_matches(in.head, in.size, &damaged)) return kProbeConsistent;
  return damaged.empty() ? 0 : kProbeWeak;
}

int probe_table(const ProbeInput& in) {
  const std::string_view head(reinterpret_cast<const char*>(in.head), in.head_size);
  return csv_header_recognised(head, in.head_size == in.size) ? kProbeTextHeader : 0;
}

int probe_mmdb(const ProbeInput& in) {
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

int probe_ipv6wry(const ProbeInput& in) {
  return ipv6wry_image_matches(in.head, in.head_size) ? kProbeMagic : 0;
}

bool open_source(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                 ReadProblem* problem) {
  *db = ip_database_new(data, static_cast<std::uint32_t>(size), &source_ops);
  if (source_open(db->get())) return true;
  problem->why = source_failure_reason(db->get());
  return false;
}

ReadProblem source_problem(const IpDatabase*) { return {}; }  // checked whole when it opened

bool open_qqwry(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                ReadProblem* problem) {
  *db = output_reader_new(data, size);
  if (output_reader_open(db->get())) return true;
  problem->why = output_reader_error(db->get());
  return false;
}

ReadProblem qqwry_problem(const IpDatabase* db) {
  return {output_reader_error(db), output_reader_error_place(db), true};
}

ReadProblem table_problem(const IpDatabase* db) { return {csv_reader_error(db), "", false}; }

ReadProblem mmdb_problem(const IpDatabase* db) {
  return {mmdb_reader_error(db), "", mmdb_reader_problem(db) != MmdbProblem::kChoice};
}

bool open_mmdb(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem) {
  *db = mmdb_reader_new(data, size, options);
  if (mmdb_reader_open(db->get())) return true;
  *problem = mmdb_problem(db->get());
  return false;
}

bool open_ipv6wry(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
                  ReadProblem* problem) {
  *db = ipv6wry_reader_new(data, size);
  if (ipv6wry_reader_open(db->get())) return true;
  problem->why = ipv6wry_reader_error(db->get());
  return false;
}

ReadProblem ipv6wry_problem(const IpDatabase* db) { return {ipv6wry_reader_error(db), "", true}; }

bool write_qqwry(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                 std::string* error) {
  // The layered view joins neighbours whose texts are the same, as the
  // converter's range list does, so the writer takes it as it is.
  summary->ranges = ranges->count;
  // Without any range the index would be empty, which the header's two
  // index offsets cannot express.
  if (ranges->count == 0) {
    *error = "no IPv4 range to write: a qqwry.dat holds IPv4 alone";
    return false;
  }
  switch (write_output_database(ranges, error, utf8_path(settings.output))) {
    case OutputResult::kWritten:
      return true;
    case OutputResult::kWriteFailed:
      return false;
    case OutputResult::kTooLarge:
      *error = "the ranges need more than the 16 MiB a qqwry.dat file can address";
      return false;
  }
  return false;
}

bool write_table(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                 std::string* error) {
  summary->ranges = ranges->count;
  return table_write(ranges, settings.tsv ? TableForm::kTsv : TableForm::kCsv,
                     settings.table_encoding, settings.bom, settings.output, &summary->bytes,
                     error);
}

bool write_mmdb(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                std::string* error) {
  MmdbWriteOptions options;
  options.database_type = settings.database_type;
  options.description = settings.description;
  options.build_epoch = settings.build_epoch;
  options.alias_6to4 = settings.alias_6to4;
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

bool write_ipv6wry(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                   std::string* error) {
  Ipv6wryWritten written;
  if (!ipv6wry_write(ranges, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.entries;
  summary->detail = ", " + std::to_string(written.offset_length) + "-byte offsets";
  if (written.moved != 0) {
    summary->notes.push_back(decimal_text(written.moved) +
                             " IPv6 addresses took the location of the first address of their "
                             "/64: the format keeps /64 starts alone");
  }
  return true;
}

int probe_xdb(const ProbeInput& in) {
  bool damaged;
  if (xdb_image_matches(in.head, in.head_size, in.size, &damaged)) return kProbeConsistent;
  return damaged ? kProbeWeak : 0;
}

int probe_region_text(const ProbeInput& in) {
  const std::string_view head(reinterpret_cast<const char*>(in.head), in.head_size);
  return region_text_matches(head, in.head_size == in.size) ? kProbeTextHeader : 0;
}

// The fields of a location kept as one text, chosen by number from 1 with
// --country and --area; the defaults when they are not given.
bool numbered_fields(const ReadOptions& options, const char* country, const char* area,
                     FieldChoice* choice, ReadProblem* problem) {
  std::string why;
  if (!field_numbers_of(options.country_chosen ? options.country_paths : split_text(country, '+'),
                        &choice->country, &why) ||
      !field_numbers_of(options.area_chosen ? options.area_paths : split_text(area, '+'),
                        &choice->area, &why)) {
    *problem = {"--country and --area choose its fields by number: " + why, "", false};
    return false;
  }
  choice->join = options.join;
  return true;
}

bool open_xdb(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
              IpDatabasePtr* db, ReadProblem* problem) {
  FieldChoice choice;
  if (!numbered_fields(options, kXdbDefaultCountryField, kXdbDefaultAreaField, &choice, problem)) {
    return false;
  }
  *db = xdb_reader_new(data, size, std::move(choice));
  if (xdb_reader_open(db->get())) return true;
  problem->why = xdb_reader_error(db->get());
  return false;
}

ReadProblem xdb_problem(const IpDatabase* db) { return {xdb_reader_error(db), "", true}; }

bool open_region_text(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
                      IpDatabasePtr* db, ReadProblem* problem) {
  FieldChoice choice;
  if (!numbered_fields(options, kXdbDefaultCountryField, kXdbDefaultAreaField, &choice, problem)) {
    return false;
  }
  *db = region_text_new(data, size, std::move(choice));
  return region_text_open(db->get());
}

ReadProblem region_text_problem(const IpDatabase* db) {
  const std::uint64_t line = region_text_error_line(db);
  return {region_text_error(db), line == 0 ? "" : std::to_string(line), true};
}

bool region_template(const WriteSettings& settings, FieldTemplate* region, std::string* error) {
  if (region->parse(
          settings.region_template.empty() ? kXdbDefaultTemplate : settings.region_template,
          error)) {
    return true;
  }
  *error = "--region: " + *error;
  return false;
}

bool check_region(const WriteSettings& settings, std::string* error) {
  FieldTemplate region;
  return region_template(settings, &region, error);
}

bool write_xdb(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
               std::string* error) {
  XdbWriteOptions options;
  if (!region_template(settings, &options.region, error)) return false;
  options.family = settings.family;
  options.build_time =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(settings.build_epoch, UINT32_MAX));
  XdbWritten written;
  if (!xdb_write(ranges, options, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.ranges;
  summary->detail = std::string(settings.family == Family::kIpv4 ? ", IPv4, " : ", IPv6, ") +
                    counted(written.entries, "entry", "entries") + ", " +
                    counted(written.regions, "distinct region", "distinct regions");
  return true;
}

bool write_region_text(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                       std::string* error) {
  FieldTemplate region;
  if (!region_template(settings, &region, error)) return false;
  RegionTextWritten written;
  if (!region_text_write(ranges, region, utf8_path(settings.output), &written, error)) {
    return false;
  }
  summary->ranges = written.lines;
  return true;
}

int probe_ipdb(const ProbeInput& in) {
  return ipdb_image_matches(in.head, in.head_size, in.size) ? kProbeConsistent : 0;
}

bool open_ipdb(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem) {
  IpdbChoice choice;
  choice.language = options.language;
  choice.country_chosen = options.country_chosen;
  choice.area_chosen = options.area_chosen;
  choice.country_fields = options.country_chosen
                              ? options.country_paths
                              : std::vector<std::string>{kIpdbDefaultCountryField};
  choice.area_fields =
      options.area_chosen ? options.area_paths : split_text(kIpdbDefaultAreaFields, '+');
  choice.join = options.join;
  *db = ipdb_reader_new(data, size, std::move(choice));
  if (ipdb_reader_open(db->get())) return true;
  *problem = {ipdb_reader_error(db->get()), "", ipdb_reader_damaged(db->get())};
  return false;
}

ReadProblem ipdb_problem(const IpDatabase* db) {
  return {ipdb_reader_error(db), "", ipdb_reader_damaged(db)};
}

// The names of the two fields written, from --ipdb-fields.
bool ipdb_field_names(const WriteSettings& settings, std::vector<std::string>* names,
                      std::string* error) {
  *names = split_text(
      settings.ipdb_fields.empty() ? kIpdbDefaultWrittenFields : settings.ipdb_fields, ',');
  const std::vector<std::string>& n = *names;
  if (n.size() != 2 || n[0].empty() || n[1].empty() || n[0] == n[1]) {
    *error = "--ipdb-fields: two different names apart by a comma, COUNTRY,AREA";
    return false;
  }
  return true;
}

bool check_ipdb(const WriteSettings& settings, std::string* error) {
  std::vector<std::string> names;
  return ipdb_field_names(settings, &names, error);
}

bool write_ipdb(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                std::string* error) {
  IpdbWriteOptions options;
  std::vector<std::string> names;
  if (!ipdb_field_names(settings, &names, error)) return false;
  options.country_field = names[0];
  options.area_field = names[1];
  options.build_epoch = settings.build_epoch;
  IpdbWritten written;
  if (!ipdb_write(ranges, options, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.ranges;
  summary->detail = ", " + counted(written.nodes, "node", "nodes") + ", " +
                    counted(written.records, "distinct location", "distinct locations");
  return true;
}

int probe_datx(const ProbeInput& in) {
  return datx_image_matches(in.head, in.head_size, in.size) ? kProbeIndexChecked : 0;
}

bool open_datx(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem) {
  FieldChoice choice;
  if (!numbered_fields(options, kDatxDefaultCountryField, kDatxDefaultAreaFields, &choice,
                       problem)) {
    return false;
  }
  *db = datx_reader_new(data, size, std::move(choice));
  if (datx_reader_open(db->get())) return true;
  problem->why = datx_reader_error(db->get());
  return false;
}

ReadProblem datx_problem(const IpDatabase* db) { return {datx_reader_error(db), "", true}; }

constexpr FamilyChoice kIpv4Only{true, false};
constexpr FamilyChoice kIpv6Only{false, true};
constexpr FamilyChoice kBoth{true, true};

}  // namespace

// A new format joins with one entry.
const FormatInfo kFormats[] = {
    {.format = DatabaseFormat::kSource,
     .name = "17monipdb.dat",
     .whole = true,
     .encoding = TextEncoding::kGbk,
     .probe = probe_source,
     .open = open_source,
     .problem = source_problem,
     .has_data = nullptr,
     .find6 = nullptr,
     .holds = kIpv4Only,
     .one_family = false,
     .lines = false,
     .chooses_texts = false,
     .write = nullptr,
     .check = nullptr},
    {.format = DatabaseFormat::kQqwry,
     .name = "qqwry.dat",
     .whole = true,
     .encoding = TextEncoding::kGbk,
     .probe = probe_qqwry,
     .open = open_qqwry,
     .problem = qqwry_problem,
     .has_data = nullptr,
     .find6 = nullptr,
     .holds = kIpv4Only,
     .one_family = false,
     .lines = false,
     .chooses_texts = false,
     .write = write_qqwry,
     .check = nullptr},
    {.format = DatabaseFormat::kTable,
     .name = "CSV",
     .whole = false,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_table,
     .open = nullptr,
     .problem = table_problem,
     .has_data = csv_reader_has_data,
     .find6 = nullptr,
     .holds = kBoth,
     .one_family = false,
     .lines = true,
     .chooses_texts = false,
     .write = write_table,
     .check = nullptr},
    {.format = DatabaseFormat::kMmdb,
     .name = "MaxMind DB",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_mmdb,
     .open = open_mmdb,
     .problem = mmdb_problem,
     .has_data = mmdb_reader_has_data,
     .find6 = mmdb_reader_find6,
     .holds = kBoth,
     .one_family = false,
     .lines = false,
     .chooses_texts = true,
     .write = write_mmdb,
     .check = nullptr},
    {.format = DatabaseFormat::kIpv6wry,
     .name = "ipv6wry.db",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_ipv6wry,
     .open = open_ipv6wry,
     .problem = ipv6wry_problem,
     .has_data = ipv6wry_reader_has_data,
     .find6 = ipv6wry_reader_find6,
     .holds = kIpv6Only,
     .one_family = false,
     .lines = false,
     .chooses_texts = false,
     .write = write_ipv6wry,
     .check = nullptr},
    {.format = DatabaseFormat::kXdb,
     .name = "xdb",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_xdb,
     .open = open_xdb,
     .problem = xdb_problem,
     .has_data = xdb_reader_has_data,
     .find6 = xdb_reader_find6,
     .holds = kBoth,
     .one_family = true,
     .lines = false,
     .chooses_texts = true,
     .write = write_xdb,
     .check = check_region},
    {.format = DatabaseFormat::kRegionText,
     .name = "region text",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_region_text,
     .open = open_region_text,
     .problem = region_text_problem,
     .has_data = region_text_has_data,
     .find6 = nullptr,
     .holds = kBoth,
     .one_family = false,
     .lines = true,
     .chooses_texts = true,
     .write = write_region_text,
     .check = check_region},
    {.format = DatabaseFormat::kIpdb,
     .name = ".ipdb",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_ipdb,
     .open = open_ipdb,
     .problem = ipdb_problem,
     .has_data = ipdb_reader_has_data,
     .find6 = ipdb_reader_find6,
     .holds = kBoth,
     .one_family = false,
     .lines = false,
     .chooses_texts = true,
     .write = write_ipdb,
     .check = check_ipdb},
    {.format = DatabaseFormat::kDatx,
     .name = ".datx",
     .whole = true,
     .encoding = TextEncoding::kUtf8,
     .probe = probe_datx,
     .open = open_datx,
     .problem = datx_problem,
     .has_data = datx_reader_has_data,
     .find6 = nullptr,
     .holds = kIpv4Only,
     .one_family = false,
     .lines = false,
     .chooses_texts = true,
     .write = nullptr,
     .check = nullptr},
};

const FormatInfo& format_info(DatabaseFormat format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

ProbeResult probe_formats(const ProbeInput& input) {
  ProbeResult result;
  for (const FormatInfo& info : kFormats) {
    const int score = info.probe(input);
    if (score == 0) continue;
    if (score > result.score) {
      result = {&info, nullptr, score};
    } else if (score == result.score) {
      result.tied = &info;
    }
  }
  return result;
}

}  // namespace ipconv
