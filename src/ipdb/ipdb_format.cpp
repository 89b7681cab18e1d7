// .ipdb as a format: both families in one tree, the fields of one language
// apart by TAB a record.
#include "formats/common_options.h"
#include "formats/format.h"
#include "ipdb/ipdb_reader.h"
#include "ipdb/ipdb_writer.h"
#include "text/text.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  return ipdb_image_matches(in.head, in.head_size, in.size) ? kProbeConsistent : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  IpdbChoice choice;
  choice.language = options.values.get("--language");
  choice.country_chosen = options.values.has("--country");
  choice.area_chosen = options.values.has("--area");
  choice.country_fields = chosen_values(options, "--country", kIpdbDefaultCountryField);
  choice.area_fields = chosen_values(options, "--area", kIpdbDefaultAreaFields);
  choice.join = options.values.get("--join");
  // Texts chosen by hand are all a record carries, unless --field asks
  // for fields too.
  std::vector<FieldSource> sources;
  if (!chosen_field_sources(options, &sources, problem)) return false;
  choice.fields = !(choice.country_chosen || choice.area_chosen) || !sources.empty();
  for (FieldSource& source : sources)
    choice.sources.emplace_back(source.field, std::move(source.source));
  *db = ipdb_reader_new(data, size, std::move(choice));
  if (ipdb_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}

// The names of the two fields written, from --ipdb-fields.
bool field_names(const WriteSettings& settings, std::vector<std::string>* names,
                 std::string* error) {
  *names = split_text(settings.values.get("--ipdb-fields", kIpdbDefaultWrittenFields), ',');
  const std::vector<std::string>& n = *names;
  if (n.size() != 2 || n[0].empty() || n[1].empty() || n[0] == n[1]) {
    *error = "--ipdb-fields: two different names apart by a comma, COUNTRY,AREA";
    return false;
  }
  return true;
}

bool check(const WriteSettings& settings, std::string* error) {
  std::vector<std::string> names;
  return field_names(settings, &names, error);
}

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  IpdbWriteOptions options;
  std::vector<std::string> names;
  if (!field_names(settings, &names, error)) return false;
  // Two texts when the names of two fields are given, else every field.
  options.vendor_fields = !settings.values.has("--ipdb-fields");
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

void info(IpDatabase* db, InfoRows* rows) {
  for (const auto& row : ipdb_reader_metadata(db)) rows->push_back(row);
}

constexpr FormatOption kIpdbFields = {
    .name = "--ipdb-fields",
    .value_name = "COUNTRY,AREA",
    .help =
        "write two fields of these names, the two texts of qqwry.dat, instead of every "
        "location field under the vendor's names (country_name, region_name, city_name, "
        "district_name, owner_domain, isp_domain, latitude, longitude, timezone, "
        "country_code, continent_code, asn); the language is CN",
    .default_text = nullptr,
    .check = nullptr,
};

// The fields the vendor has names for.
constexpr FieldSet vendor_field_set() {
  FieldSet set = 0;
  for (const IpdbFieldName& name : kIpdbFieldNames) set |= field_bit(name.field);
  return set;
}

// --ipdb-fields: two texts, as qqwry.dat holds them, made of the fields
// where a location has no texts of its own.
void form_for(const OptionValues& values, LocationForm* form, FieldSet* held) {
  if (!values.has("--ipdb-fields")) return;
  *form = LocationForm::kTwoTexts;
  *held = kTwoTextFields;
}

constexpr const FormatOption* kReadOptions[] = {&kCountryOption, &kAreaOption,     &kJoinOption,
                                                &kFieldOption,   &kLanguageOption, nullptr};
constexpr const FormatOption* kWriteOptions[] = {&kIpdbFields, nullptr};
constexpr const char* kEndings[] = {".ipdb", nullptr};

}  // namespace

extern const Format kIpdbFormat = {
    .name = ".ipdb",
    .switch_name = "ipdb",
    .summary = "both families in one tree, the fields of each language apart by TAB",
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
    .form = LocationForm::kFields,
    .holds_fields = vendor_field_set(),
    .form_for = form_for,
    .check = check,
    .write = write,
    .read_options = kReadOptions,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
