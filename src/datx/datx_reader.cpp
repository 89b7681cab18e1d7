// Reader of .datx files; the layout is drawn in the header.
#include "datx/datx_reader.h"

#include "address/address.h"
#include "base/bytes.h"

namespace ipconv {
namespace {

struct DatxState {
  DatxState(std::size_t image_size, FieldChoice choice, FieldMap fields)
      : size(image_size),
        texts(std::move(choice), '\t', 4 * std::uint64_t{image_size} + (1 << 20)),
        field_map(fields) {}
  std::size_t size;
  std::uint64_t count = 0;
  std::uint64_t texts_at = 0;  // L - 262,144
  ChosenTexts texts;
  FieldMap field_map;
  // The fields of the record `get` handed out last, and of the one a
  // search found: views into the image.
  Location walk_fields;
  Location found_fields;
  std::uint64_t next = 0;  // the next record of the walk
  bool gap_done = false;   // the addresses past the last record
};

DatxState* state_of(const IpDatabase* db) { return static_cast<DatxState*>(db->priv); }

struct Record {
  std::uint32_t end;
  std::uint32_t offset;
  std::uint32_t length;
};

Record record_at(const std::uint8_t* data, std::uint64_t i) {
  const std::uint8_t* p = data + kDatxIndexStart + i * kDatxRecordSize;
  return {load_be32(p), load_le24(p + 4), static_cast<std::uint32_t>(load_be(p + 7, 2))};
}

// The length word's index: its records, and where the texts begin; false
// when it does not fit the file.
bool index_of(std::uint64_t length_word, std::size_t size, std::uint64_t* count,
              std::uint64_t* texts_at) {
  if (length_word < kDatxIndexStart + kDatxTextBias || length_word > size + kDatxTextBias) {
    return false;
  }
  const std::uint64_t index_bytes = length_word - kDatxTextBias - kDatxIndexStart;
  if (index_bytes % kDatxRecordSize != 0 || index_bytes == 0) return false;
  *count = index_bytes / kDatxRecordSize;
  *texts_at = length_word - kDatxTextBias;
  return *texts_at <= size;
}

bool fill(IpDatabase* db, DatxState* s, std::uint64_t i, IpRecord* record, Location* fields) {
  const Record r = record_at(db->data, i);
  const std::uint32_t start = i == 0 ? 0 : record_at(db->data, i - 1).end + 1;
  set_record_range(record, Family::kIpv4, start, r.end);
  db->has_data = r.length != 0;
  if (r.length == 0) {
    record->country = "";
    record->area = "";
    return true;
  }
  const std::uint64_t at = s->texts_at + r.offset;
  ByteReader in(db->data, s->size);
  const std::string_view text = in.seek(at) ? in.text(r.length) : std::string_view();
  if (!in.ok) {
    return ip_database_fail(db, "a text past the end of the file (record " + std::to_string(i) + ")");
  }
  switch (s->texts.texts(at | (std::uint64_t{r.length} << 40), text, &record->country,
                         &record->area, &record->text_key)) {
    case ChosenTexts::Result::kMade:
      if (s->field_map.any()) {
        field_map_split(s->field_map, text, '\t', fields);
        record->location = fields;
        // Equal texts of the pair's key may hold other fields.
        record->text_key = kUnknownTexts;
      }
      return true;
    case ChosenTexts::Result::kNotUtf8:
      return ip_database_fail(db, "a text that is not UTF-8 (record " + std::to_string(i) + ")");
    case ChosenTexts::Result::kHoldsNul:
      return ip_database_fail(db, "a text that holds a NUL (record " + std::to_string(i) + ")");
    case ChosenTexts::Result::kOverBudget:
      return ip_database_fail(db, "texts that overlap one another past four times the file's size");
  }
  return false;
}

}  // namespace

bool datx_image_matches(const std::uint8_t* head, std::size_t head_size, std::size_t size) {
  if (head_size < 4) return false;
  std::uint64_t count, texts_at;
  if (!index_of(load_be32(head), size, &count, &texts_at)) return false;
  // The records the head holds end in ascending order. Where their texts
  // lie is the reader's to check: a text outside the file makes a damaged
  // .datx, not another format.
  std::uint64_t last_end = 0;
  for (std::uint64_t i = 0; i < count && i < 64; ++i) {
    if (kDatxIndexStart + (i + 1) * kDatxRecordSize > head_size) break;
    const Record r = record_at(head, i);
    if (i > 0 && r.end <= last_end) return false;
    last_end = r.end;
  }
  return true;
}

bool datx_reader_open(IpDatabase* db) {
  DatxState* s = state_of(db);
  if (db->data == nullptr || s->size < 4) return ip_database_fail(db, "shorter than its length word");
  if (!index_of(load_be32(db->data), s->size, &s->count, &s->texts_at)) {
    return ip_database_fail(db, "a length word of " + std::to_string(load_be32(db->data)) +
                       " that names no whole index inside the file");
  }
  for (std::uint64_t i = 1; i < s->count; ++i) {
    const std::uint32_t before = record_at(db->data, i - 1).end;
    if (record_at(db->data, i).end <= before) {
      return ip_database_fail(db, "records out of address order (record " + std::to_string(i) + ")");
    }
  }
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(s->count + 1, UINT32_MAX));
  return true;
}

bool datx_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  DatxState* s = state_of(db);
  if (!db->error.empty()) return false;
  if (s->next < s->count) return fill(db, s, s->next++, record, &s->walk_fields);
  // Addresses past the last record have no data.
  const std::uint32_t last = record_at(db->data, s->count - 1).end;
  if (s->gap_done || last == UINT32_MAX) return false;
  s->gap_done = true;
  set_record_range(record, Family::kIpv4, Uint128{last} + 1, UINT32_MAX);
  record->country = "";
  record->area = "";
  db->has_data = false;
  return true;
}

bool datx_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  DatxState* s = state_of(db);
  if (!db->error.empty()) return false;
  std::uint64_t low = 0;
  std::uint64_t high = s->count;  // the first record whose end is at or past the address
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (record_at(db->data, middle).end < address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < s->count && record_at(db->data, low).length != 0 &&
         fill(db, s, low, record, &s->found_fields);
}

void datx_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr datx_reader_new(const std::uint8_t* data, std::size_t size, FieldChoice choice,
                              FieldMap fields) {
  IpDatabasePtr db = ip_database_new(data, size, &datx_reader_ops);
  db->priv = new DatxState(size, std::move(choice), fields);
  return db;
}

}  // namespace ipconv
