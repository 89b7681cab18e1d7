// 17monipdb.dat as a format: read alone (ipconv writes its conversion, and
// no program writes the format itself).
#include <algorithm>
#include <cstring>
#include <string>

#include "17monipdb/17monipdb_reader.h"
#include "17monipdb/location_text.h"
#include "base/bytes.h"
#include "formats/common_options.h"
#include "formats/format.h"
#include "location/field_map.h"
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

// For ipconv-build and ipconv-check, each record carries its location's
// fields too: the four TAB fields of its text in code page 936 (country,
// region, city, then the fourth as owner, or as --field says; a field
// past the fourth is empty), beside the two texts the converter makes of
// them, kept as its place and area. ipconv itself reads with source_ops,
// the two texts alone.
struct SourceFields {
  FieldMap map;
  struct Made {
    std::uint32_t key = kUnknownTexts;
    std::string text;  // the entry's text in code page 936
    Location location;
  };
  Made walk;
  Made found;
};

SourceFields* fields_of(const IpDatabase* db) { return static_cast<SourceFields*>(db->priv); }

// After source_get or source_find, the converter's text buffer holds the
// entry's text in code page 936 with its first three TABs made NULs: the
// four fields, the last running to the text's end (location_text.h).
void add_fields(const IpDatabase* db, SourceFields* s, std::uint32_t entry,
                SourceFields::Made* made, IpRecord* record) {
  const std::uint32_t key = source_text_key(db, entry);
  if (key != made->key || key == kUnknownTexts) {
    made->key = key;
    std::string_view raw = source_raw_text(db, entry);
    raw = raw.substr(0, raw.find('\0'));  // as the converter reads it
    const std::size_t tabs = std::min<std::size_t>(std::count(raw.begin(), raw.end(), '\t'), 3);
    made->text.clear();
    std::size_t ends[4] = {};
    const char* field = location_text_buffer;
    for (std::size_t i = 0; i <= tabs; ++i) {
      const std::size_t length = std::strlen(field);
      made->text.append(field, length);
      ends[i] = made->text.size();
      field += length + 1;
    }
    std::string_view pieces[4];
    for (std::size_t i = 0, begin = 0; i <= tabs; begin = ends[i++]) {
      pieces[i] = std::string_view(made->text).substr(begin, ends[i] - begin);
    }
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      const std::size_t at = s->map.at[f];
      made->location.text[f] = at < 4 ? pieces[at] : std::string_view();
    }
  }
  made->location[Field::kPlace] = record->country;
  made->location[Field::kArea] = record->area;
  record->location = &made->location;
  record->text_key = key;
}

bool fields_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (!source_get(db, record, position)) return false;
  add_fields(db, fields_of(db), position, &fields_of(db)->walk, record);
  return true;
}

bool fields_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  if (!source_find(db, record, address)) return false;
  add_fields(db, fields_of(db), source_entry_of(db, address), &fields_of(db)->found, record);
  return true;
}

void fields_close(IpDatabase* db) {
  delete fields_of(db);
  db->priv = nullptr;
}

constexpr IpDatabaseOps kFieldOps = {
    .open = source_open,
    .get = fields_get,
    .find = fields_find,
    .close = fields_close,
    .find6 = nullptr,
};

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  auto fields = std::make_unique<SourceFields>();
  constexpr Field kOrder[] = {Field::kCountry, Field::kRegion, Field::kCity, Field::kOwner};
  for (std::size_t i = 0; i < std::size(kOrder); ++i) fields->map.set(kOrder[i], i);
  std::vector<FieldSource> sources;
  if (!chosen_field_sources(options, &sources, problem)) return false;
  for (const FieldSource& source : sources) {
    std::string why;
    if (!field_map_number(&fields->map, source.field, source.source, &why)) {
      *problem = {why, "", false};
      return false;
    }
  }
  *db = ip_database_new(data, static_cast<std::uint32_t>(size), &kFieldOps);
  (*db)->priv = fields.release();
  if (source_open(db->get())) return true;
  problem->why = source_failure_reason(db->get());
  return false;
}

constexpr const FormatOption* kReadOptions[] = {&kFieldOption, nullptr};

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
    .read_options = kReadOptions,
    .write_options = nullptr,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
