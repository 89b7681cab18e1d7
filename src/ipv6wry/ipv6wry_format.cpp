// ipv6wry.db as a format: IPv6 alone, its text fields UTF-8.
#include "formats/format.h"
#include "ipv6wry/ipv6wry_reader.h"
#include "ipv6wry/ipv6wry_writer.h"
#include "text/text.h"

namespace ipconv {
namespace {

int probe(const ProbeInput& in) {
  return ipv6wry_image_matches(in.head, in.head_size) ? kProbeMagic : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = ipv6wry_reader_new(data, size);
  if (ipv6wry_reader_open(db->get())) return true;
  *problem = read_problem_of(db->get());
  return false;
}


bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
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

void info(IpDatabase* db, InfoRows* rows) {
  rows->push_back({"layout", ipv6wry_reader_layout(db)});
}

constexpr const char* kEndings[] = {"ipv6wry.db", nullptr};

}  // namespace

extern const Format kIpv6wryFormat = {
    .name = "ipv6wry.db",
    .switch_name = "ipv6wry",
    .summary = "IPv6 alone, the top 64 bits of each range's start, UTF-8 text fields",
    .endings = kEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {false, true},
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
    .write_options = nullptr,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
