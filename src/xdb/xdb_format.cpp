// ip2region's xdb as a format: one family a file, a region text of fields
// apart by '|' a range, read by its layout and written in ip2region's
// current one.
#include "formats/common_options.h"
#include "formats/format.h"
#include "text/fields.h"
#include "text/text.h"
#include "xdb/xdb_reader.h"
#include "xdb/xdb_writer.h"

namespace ipconv {
namespace {

// Only the first head_size bytes and the total size are read. The result is kProbeConsistent when
// the header's index ends exactly where the file ends, and kProbeWeak when the header names whole
// entries but ends somewhere else, which is a damaged file. Anything else gives 0.
int probe(const ProbeInput& in) {
  bool damaged;
  if (xdb_image_matches(in.head, in.head_size, in.size, &damaged)) return kProbeConsistent;
  return damaged ? kProbeWeak : 0;
}

// ip2region's older format, which no probe claims, is named.
std::string not_read(const ProbeInput& in) {
  // An empty string means the input does not look like the old format, so there is nothing to
  // explain.
  if (!xdb_old_format_matches(in.head, in.head_size, in.tail, in.tail_size, in.size)) return "";
  return "an ip2region .db of the old format, which ipconv does not read; its text export or an "
         "xdb works";
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  RegionChoice choice;
  // The read options become a RegionChoice before any byte of the image is touched, so a bad
  // option fails on its own.
  if (!region_choice_of(options, &choice, problem)) return false;
  *db = xdb_reader_new(data, size, std::move(choice));
  // A failed open still leaves the object in *db, and the problem is taken from the error recorded
  // on it.
  if (xdb_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}


bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  XdbWriteOptions options;
  if (!region_template_of(settings.values, &options.region, error)) return false;
  options.family = settings.family;
  // The header stores the build time as a u32. An epoch past 4,294,967,295 is clamped to
  // UINT32_MAX rather than wrapping.
  options.build_time =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(settings.build_epoch, UINT32_MAX));
  XdbWritten written;
  if (!xdb_write(ranges, options, utf8_path(settings.output), &written, error)) return false;
  summary->ranges = written.ranges;
  // The detail names the family, then the entry count (cut entries and gaps included) and the
  // count of distinct region texts.
  summary->detail = std::string(settings.family == Family::kIpv4 ? ", IPv4, " : ", IPv6, ") +
                    counted(written.entries, "entry", "entries") + ", " +
                    counted(written.regions, "distinct region", "distinct regions");
  return true;
}

// Parses the region template exactly as write does, so a bad template is reported without building
// anything.
bool check(const WriteSettings& settings, std::string* error) {
  FieldTemplate region;
  return region_template_of(settings.values, &region, error);
}

void info(IpDatabase* db, InfoRows* rows) {
  rows->push_back({"layout", xdb_reader_layout(db)});
  rows->push_back({"regions", xdb_reader_region_layout(db)});
}

// Each of these arrays ends in nullptr.
constexpr const FormatOption* kReadOptions[] = {&kCountryOption, &kAreaOption, &kJoinOption,
                                                &kFieldOption, nullptr};
constexpr const FormatOption* kWriteOptions[] = {&kRegionLayoutOption, &kRegionOption, nullptr};
constexpr const char* kEndings[] = {".xdb", nullptr};

}  // namespace

extern const Format kXdbFormat = {
    .name = "xdb",
    .switch_name = "xdb",
    .summary =
        "ip2region's binary file: one family a file (IPv4, or IPv6 with --family 6), a "
        "region of fields apart by '|' a range (country|region|city|isp|country_code)",
    .endings = kEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = true,
    .lines = false,
    .dated = true,
    .probe = probe,
    .not_read = not_read,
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
