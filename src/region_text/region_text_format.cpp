// ip2region's source text as a format: a range and its region a line, both
// families, in any order.
#include "formats/common_options.h"
#include "formats/format.h"
#include "region_text/region_text.h"
#include "text/fields.h"
#include "text/text.h"
#include "xdb/xdb_reader.h"
#include "xdb/xdb_writer.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  const std::string_view head(reinterpret_cast<const char*>(in.head), in.head_size);
  return region_text_matches(head, in.head_size == in.size) ? kProbeTextHeader : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  RegionChoice choice;
  if (!region_choice_of(options, &choice, problem)) return false;
  *db = region_text_new(data, size, std::move(choice));
  return region_text_open(db->get());
}

bool check(const WriteSettings& settings, std::string* error) {
  FieldTemplate region;
  return region_template_of(settings.values, &region, error);
}

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  FieldTemplate region;
  if (!region_template_of(settings.values, &region, error)) return false;
  RegionTextWritten written;
  if (!region_text_write(ranges, region, utf8_path(settings.output), &written, error)) {
    return false;
  }
  summary->ranges = written.lines;
  return true;
}

void info(IpDatabase* db, InfoRows* rows) { rows->push_back({"regions", region_text_layout(db)}); }

constexpr const FormatOption* kReadOptions[] = {&kCountryOption, &kAreaOption, &kJoinOption,
                                                &kFieldOption, nullptr};
constexpr const FormatOption* kWriteOptions[] = {&kRegionLayoutOption, &kRegionOption, nullptr};

}  // namespace

extern const Format kRegionTextFormat = {
    .name = "region text",
    .switch_name = "region-text",
    .summary = "ip2region's source text, start|end|region or CIDR|region a line, both families",
    .endings = nullptr,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = true,
    .dated = false,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kFields,
    .holds_fields = kRegionHeldFields,
    .check = check,
    .write = write,
    .read_options = kReadOptions,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
