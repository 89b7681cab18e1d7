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
  *db = datx_reader_new(data, size, std::move(choice));
  if (datx_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}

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
    .read_options = kTextChoiceOptions,
    .write_options = nullptr,
    .info = nullptr,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
