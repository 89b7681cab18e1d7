// .datx as a format: IPv4, read alone; its texts are fields apart by TAB.
#include "datx/datx_reader.h"
#include "formats/common_options.h"
#include "formats/format.h"
#include "text/fields.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  return datx_image_matches(in.head, in.head_size, in.size) ? kProbeIndexChecked : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  FieldChoice choice;
  if (!numbered_fields(options, kDatxDefaultCountryField, kDatxDefaultAreaFields, &choice,
                       problem)) {
    return false;
  }
  // Texts chosen by hand are all a record carries, unless --field asks
  // for fields too.
  std::vector<FieldSource> sources;
  if (!chosen_field_sources(options, &sources, problem)) return false;
  FieldMap fields;
  if (!(options.values.has("--country") || options.values.has("--area")) || !sources.empty()) {
    fields = datx_vendor_fields();
  }
  for (const FieldSource& source : sources) {
    std::string why;
    if (!field_map_number(&fields, source.field, source.source, &why)) {
      *problem = {why, "", false};
      return false;
    }
  }
  *db = datx_reader_new(data, size, std::move(choice), fields);
  if (datx_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}

constexpr const FormatOption* kReadOptions[] = {&kCountryOption, &kAreaOption, &kJoinOption,
                                                &kFieldOption, nullptr};

}  // namespace

extern const Format kDatxFormat = {
    .name = ".datx",
    .switch_name = nullptr,
    .summary = "IPv4, the fields of a range apart by TAB",
    .endings = nullptr,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, false},
    .one_family = false,
    .lines = false,
    .dated = false,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kTwoTexts,
    .holds_fields = 0,
    .check = nullptr,
    .write = nullptr,
    .read_options = kReadOptions,
    .write_options = nullptr,
    .info = nullptr,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
