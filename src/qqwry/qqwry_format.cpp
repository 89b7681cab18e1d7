// qqwry.dat as a format: IPv4 alone, two texts a range in GBK.
#include "formats/common_options.h"
#include "formats/format.h"
#include "qqwry/qqwry_reader.h"
#include "qqwry/qqwry_writer.h"
#include "text/shown_text.h"
#include "text/text.h"

namespace ipconv {
namespace {

// A qqwry.dat's header names its index, which must end where the file ends;
// one whose index is shaped right but ends elsewhere is a damaged one.
int probe(const ProbeInput& in) {
  std::string damaged;
  if (in.head_size < 8) return 0;
  if (qqwry_image_matches(in.head, in.size, &damaged)) return kProbeConsistent;
  return damaged.empty() ? 0 : kProbeWeak;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = qqwry_reader_new(data, size);
  if (qqwry_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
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
    case QqwryResult::kWritten:
      return true;
    case QqwryResult::kWriteFailed:
      return false;
    case QqwryResult::kTooLarge:
      *error = "the ranges need more than the 16 MiB a qqwry.dat file can address";
      return false;
  }
  return false;
}

// The last range's location names the release, as publishers write it.
void info(IpDatabase* db, InfoRows* rows) {
  IpRecord record{};
  if (qqwry_reader_find(db, &record, UINT32_MAX)) {
    rows->push_back(
        {"version record", shown_location(record.country, record.area, TextEncoding::kGbk)});
  }
}

constexpr const FormatOption* kWriteOptions[] = {&kStrictOption, nullptr};

}  // namespace

extern const Format kQqwryFormat = {
    .name = "qqwry.dat",
    .switch_name = "qqwry",
    .summary = "IPv4, two texts a range (place and area) in GBK; the default output",
    .endings = nullptr,
    .encoding = TextEncoding::kGbk,
    .holds = {true, false},
    .one_family = false,
    .lines = false,
    .dated = false,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kTwoTexts,
    .holds_fields = kTwoTextFields,
    .check = nullptr,
    .write = write,
    .read_options = nullptr,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
