// 17monipdb.dat as a format: read alone (ipconv writes its conversion, and
// no program writes the format itself).
#include "17monipdb/17monipdb_reader.h"
#include "base/bytes.h"
#include "formats/format.h"
#include "text/shown_text.h"

namespace ipconv {
namespace {

// A source has no magic number: its header counts entries, and its index of
// first octets names positions in the table that never go down. An index
// like that is evidence enough for a file cut short, whose reader then says
// where it ends.
int probe(const ProbeInput& in) {
  if (in.head_size < k17monipdbHeaderSize) return 0;
  const std::uint32_t header_word = load_be32(in.head);
  if (header_word < k17monipdbHeaderBase + k17monipdbEntrySize) return 0;
  const std::uint64_t count = (header_word - k17monipdbHeaderBase) >> 3;
  const bool fits = k17monipdbTableOffset + count * k17monipdbEntrySize <= in.size;
  if (in.head_size >= k17monipdbTableOffset) {
    std::uint32_t last = 0;
    bool ordered = true;
    for (std::uint32_t k = 0; k < 256 && ordered; ++k) {
      const std::uint32_t position = load_le32(in.head + k17monipdbHeaderSize + 4 * k);
      ordered = position >= last && position <= count;
      last = position;
    }
    if (ordered) return kProbeConsistent;
  }
  return fits ? kProbeWeak : 0;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = ip_database_new(data, static_cast<std::uint32_t>(size), &source_ops);
  if (source_open(db->get())) return true;
  problem->why = source_failure_reason(db->get());
  return false;
}


// The last range's location names the release, as publishers write it.
// The texts are stored in UTF-8, and read as GBK.
void info(IpDatabase* db, InfoRows* rows) {
  for (auto& [name, value] : *rows) {
    if (name == "texts") value = "UTF-8 (read as GBK)";
  }
  IpRecord record{};
  if (source_find(db, &record, UINT32_MAX)) {
    rows->push_back(
        {"version record", shown_location(record.country, record.area, TextEncoding::kGbk)});
  }
}

}  // namespace

extern const Format k17monipdbFormat = {
    .name = "17monipdb.dat",
    .switch_name = nullptr,
    .summary = "the converter's source: IPv4, UTF-8 texts of TAB fields",
    .endings = nullptr,
    .encoding = TextEncoding::kGbk,
    .holds = {true, false},
    .one_family = false,
    .lines = false,
    .dated = true,
    .probe = probe,
    .not_read = nullptr,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kTwoTexts,
    .holds_fields = 0,
    .check = nullptr,
    .write = nullptr,
    .read_options = nullptr,
    .write_options = nullptr,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
