// CSV and TSV as formats: both families, read as they come (from a file, a
// pipe or standard input) and written as a stream; TSV is told from CSV by
// the TAB in its header, so one probe and one reader serve both.
#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "formats/common_options.h"
#include "formats/format.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  const std::string_view head(reinterpret_cast<const char*>(in.head), in.head_size);
  return csv_header_recognised(head, in.head_size == in.size) ? kProbeTextHeader : 0;
}

// The layout, character set and GeoLite2 Locations file the options give.
bool open_stream(std::FILE* stream, const std::string& name, const ReadOptions& options,
                 IpDatabasePtr* db, ReadProblem* problem) {
  const OptionValues& values = options.values;
  TableLayout layout;
  layout.columns = values.get("--columns");
  layout.ipv6_integers = values.has("--ipv6-integers");
  GeoLocations geo;
  geo.locations = values.get("--locations");
  geo.country_chosen = values.has("--country");
  geo.area_chosen = values.has("--area");
  geo.join = values.get("--join");
  if (geo.country_chosen) geo.location_country = chosen_values(options, "--country", "");
  if (geo.area_chosen) geo.location_area = chosen_values(options, "--area", "");
  const TextEncoding encoding =
      values.get("--encoding") == "gbk" ? TextEncoding::kGbk : TextEncoding::kUtf8;
  std::vector<FieldSource> fields;
  if (!chosen_field_sources(options, &fields, problem)) return false;
  *db = csv_reader_new(stream, name, encoding, layout, geo, fields);
  if (csv_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}


const char* name_of(const IpDatabase* db) { return csv_reader_is_tsv(db) ? "TSV" : "CSV"; }

std::string read_detail(const IpDatabase* db, const ReadOptions&) {
  const std::uint64_t blocks = csv_reader_without_location(db);
  if (blocks == 0) return "";
  return " and " + counted(blocks, "block", "blocks") + " without a geoname_id (not covered)";
}

bool write_as(TableForm form, IpDatabase* ranges, const WriteSettings& settings,
              WriteSummary* summary, std::string* error) {
  summary->ranges = ranges->count;
  return table_write(ranges, form, table_columns(settings.fields), settings.table_encoding,
                     settings.values.has("--bom"), settings.output, &summary->bytes, error);
}

bool write_csv(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
               std::string* error) {
  return write_as(TableForm::kCsv, ranges, settings, summary, error);
}

bool write_tsv(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
               std::string* error) {
  return write_as(TableForm::kTsv, ranges, settings, summary, error);
}

// --split: the fields recovered from two texts, beside those texts.
void form_for(const OptionValues& write_options, LocationForm* form, FieldSet*) {
  if (write_options.has("--split")) *form = LocationForm::kFields;
}

bool check(const WriteSettings& settings, std::string* error) {
  if (settings.values.has("--bom") && settings.table_encoding != TextEncoding::kUtf8) {
    *error = "--bom is for CSV and TSV output in UTF-8";
    return false;
  }
  return true;
}

std::string encoding_problem(const std::string& value) {
  return value == "utf8" || value == "gbk" ? "" : "utf8 or gbk";
}

constexpr FormatOption kEncoding = {
    .name = "--encoding",
    .value_name = "SET",
    .help =
        "the character set of the texts of tables, read and written, utf8 or gbk (as "
        "Excel on Chinese Windows saves CSV)",
    .default_text = "utf8",
    .check = encoding_problem,
};
constexpr FormatOption kColumns = {
    .name = "--columns",
    .value_name = "LIST",
    .help =
        "a table without a header line: its columns in order, apart by commas (start,end "
        "or network; country; area; - to skip one), e.g. start,end,-,country,area",
    .default_text = nullptr,
    .check = csv_columns_problem,
};
constexpr FormatOption kIpv6Integers = {
    .name = "--ipv6-integers",
    .value_name = nullptr,
    .help = "a table's integer addresses are IPv6 (128-bit), not IPv4",
    .default_text = nullptr,
    .check = nullptr,
};
constexpr FormatOption kLocations = {
    .name = "--locations",
    .value_name = "FILE",
    .help =
        "a GeoLite2 Blocks table's Locations file, of the language wanted (e.g. "
        "GeoLite2-City-Locations-zh-CN.csv); --country and --area then name its columns",
    .default_text = nullptr,
    .check = nullptr,
};
constexpr FormatOption kBom = {
    .name = "--bom",
    .value_name = nullptr,
    .help = "begin with a UTF-8 byte order mark, so that Excel opens the table as UTF-8",
    .default_text = nullptr,
    .check = nullptr,
};

// With --locations, --country, --area and --join choose the Locations
// file's columns.
constexpr const FormatOption* kReadOptions[] = {
    &kEncoding, &kColumns, &kIpv6Integers, &kLocations, &kFieldOption, nullptr};
constexpr FormatOption kSplit = {
    .name = "--split",
    .value_name = nullptr,
    .help =
        "add the fields recovered from two texts (country, country_code, region, city, "
        "district, isp, owner) as columns of their own, before the columns place and area",
    .default_text = nullptr,
    .check = nullptr,
};
constexpr const FormatOption* kWriteOptions[] = {&kBom, &kSplit, &kStrictOption, nullptr};
constexpr const char* kCsvEndings[] = {".csv", nullptr};
constexpr const char* kTsvEndings[] = {".tsv", nullptr};

}  // namespace

extern const Format kCsvFormat = {
    .name = "CSV",
    .switch_name = "csv",
    .summary =
        "a table of ranges (start,end or network, then the texts), both families, RFC "
        "4180 quoting; read with a header line or --columns; - is standard input and "
        "output",
    .endings = kCsvEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = true,
    .dated = false,
    .probe = probe,
    .not_read = nullptr,
    .open = nullptr,
    .open_stream = open_stream,
    .form = LocationForm::kAsRead,
    .holds_fields = kAllFields,
    .form_for = form_for,
    .check = check,
    .write = write_csv,
    .read_options = kReadOptions,
    .write_options = kWriteOptions,
    .info = nullptr,
    .name_of = name_of,
    .read_detail = read_detail,
};

// Read as CSV is, from a file named .tsv too: its header's TAB makes it
// TSV.
extern const Format kTsvFormat = {
    .name = "TSV",
    .switch_name = "tsv",
    .summary = "the same table apart by TABs, without quoting",
    .endings = kTsvEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = true,
    .dated = false,
    .probe = nullptr,
    .not_read = nullptr,
    .open = nullptr,
    .open_stream = open_stream,
    .form = LocationForm::kAsRead,
    .holds_fields = kAllFields,
    .form_for = form_for,
    .check = check,
    .write = write_tsv,
    .read_options = nullptr,
    .write_options = kWriteOptions,
    .info = nullptr,
    .name_of = name_of,
    .read_detail = read_detail,
};

}  // namespace ipconv
