// Reader of CSV and TSV range lists; the accepted forms are in the header.
#include "csv/csv_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/address.h"
#include "csv/csv_rows.h"
#include "location/place_split.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/text.h"
#include "text/text_pairs.h"

namespace ipconv {
namespace {

// The columns a table may name: the range, a GeoLite2 Blocks file's ids,
// then one per field of the vocabulary, in its order.
enum Column {
  kStart,
  kEnd,
  kNetwork,
  kGeonameId,
  kRegisteredGeonameId,
  kFirstField,
  kColumnCount = kFirstField + static_cast<int>(kFieldCount)
};
constexpr int field_column(Field field) { return kFirstField + static_cast<int>(field_index(field)); }
constexpr int kCountry = field_column(Field::kCountry);
constexpr int kArea = field_column(Field::kArea);
constexpr const char* kRangeColumnNames[kFirstField] = {"start", "end", "network", "geoname_id",
                                                        "registered_country_geoname_id"};
std::string_view column_name(int column) {
  return column < kFirstField ? kRangeColumnNames[column]
                              : kFieldNames[static_cast<std::size_t>(column - kFirstField)];
}
constexpr int kAbsent = -1;

// The fields of a table of two texts: its columns country and area.
constexpr FieldSet kTwoTextColumns = field_bit(Field::kCountry) | field_bit(Field::kArea);

struct CsvState {
  explicit CsvState(std::FILE* stream) : rows(stream) {
    std::fill(std::begin(column_of), std::end(column_of), kAbsent);
  }
  IpDatabase* db = nullptr;  // the object this is the state of
  std::string name;
  CsvRows rows;
  TextEncoding encoding = TextEncoding::kUtf8;  // of the texts
  // The file's shape, from its header (and --field).
  int column_of[kColumnCount];
  std::size_t header_fields = 0;  // every row has as many
  // The location is read as fields: a column other than country and area
  // names one, or a GeoLite2 Blocks file whose texts were not chosen by
  // hand. Else the columns country and area are its two texts.
  bool as_fields = false;
  std::vector<FieldSource> field_sources;  // --field
  // A GeoLite2 Blocks file: its locations by geoname_id, from the
  // Locations file named in the layout.
  GeoLocations layout;
  GeoLocationTable locations;
  std::uint64_t without_location = 0;
  std::string columns;         // for a file without a header line: its columns
  bool ipv6_integers = false;  // integer addresses are IPv6
  // The row at hand.
  std::string country;
  std::string area;
  std::string field_texts[kFieldCount];
  Location location;
};

CsvState* state_of(const IpDatabase* db) { return static_cast<CsvState*>(db->priv); }

std::string_view field(const CsvState* s, int index) {
  return s->rows.field(static_cast<std::size_t>(index));
}

// Messages of a table name it and the line themselves; a table that cannot
// be read as asked is not called damaged.
bool fail(CsvState* s, std::string why) { return ip_database_fail(s->db, std::move(why), {}, false); }

bool bad_row(CsvState* s, std::uint64_t line, const std::string& why) {
  return fail(s, s->name + ":" + std::to_string(line) + ": " + why);
}

// The text of the column that gives `column` (a field), checked.
bool take_text(CsvState* s, int column, std::string* out, std::string* why) {
  if (s->column_of[column] == kAbsent) {
    out->clear();
    return true;
  }
  const std::string_view text = field(s, s->column_of[column]);
  const std::string name(column_name(column));
  if (text.find('\0') != std::string_view::npos) {
    *why = "a NUL in the " + name;
    return false;
  }
  if (s->encoding == TextEncoding::kGbk) {
    if (!cp936_is_well_formed(text)) {
      *why = std::string("bytes that are not GBK in the ") + name;
      return false;
    }
  } else if (!utf8_is_well_formed(text)) {
    *why = std::string("ill-formed UTF-8 in the ") + name;
    if (cp936_is_well_formed(text)) *why += " (the file may be GBK: read it with --encoding gbk)";
    return false;
  }
  out->assign(text);
  return true;
}

// An address of the start or end column: a dotted quad, an IPv6 form, or
// a decimal integer (IPv4, or IPv6 with --ipv6-integers). IPv6 is taken in
// 128 bits as it is, in ::ffff:0:0/96 too; the row decides what it means.
bool take_address(const CsvState* s, Column column, IpAddress* address, std::string* why) {
  const std::string_view text = field(s, s->column_of[column]);
  const auto shown = [&] {
    return std::string(column_name(column)) + " \"" + std::string(text.substr(0, 45)) + "\"";
  };
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    Uint128 value;
    if (!parse_decimal(text, s->ipv6_integers ? kUint128Max : UINT32_MAX, &value)) {
      *why = "the " + shown() +
             (s->ipv6_integers ? " is past the last IPv6 address"
                               : " is past the last IPv4 address (--ipv6-integers reads the "
                                 "file's integers as IPv6)");
      return false;
    }
    *address = {s->ipv6_integers ? Family::kIpv6 : Family::kIpv4, value};
    return true;
  }
  std::uint32_t v4;
  if (parse_dotted_quad(text, &v4)) {
    *address = {Family::kIpv4, v4};
    return true;
  }
  Uint128 v6;
  if (parse_ipv6(text, &v6)) {
    *address = {Family::kIpv6, v6};
    return true;
  }
  *why = "the " + shown() + " is not an IPv4 or IPv6 address";
  return false;
}

// The columns a header line names: for each known column its index, or
// kAbsent; the number of fields; how many known names it holds; and a
// name given twice, if any (columns_problem says the rest, once --field
// has named its columns).
struct HeaderColumns {
  HeaderColumns() { std::fill(std::begin(column_of), std::end(column_of), kAbsent); }
  int column_of[kColumnCount];
  std::vector<std::string> names;  // of every column, as header_name gives them
  int fields = 0;
  int known = 0;
  // Of the names that made a table before locations had fields: range
  // columns, country, area and a Blocks file's ids.
  int known_before_fields = 0;
  std::string problem;
};

// Whether `column` of a table was known before locations had fields.
bool known_before_fields(int column) {
  return column < kFirstField || column == kCountry || column == kArea;
}

// What keeps the columns from describing a range, or "".
std::string columns_problem(const int* column_of) {
  const bool start = column_of[kStart] != kAbsent;
  const bool end = column_of[kEnd] != kAbsent;
  const bool network = column_of[kNetwork] != kAbsent;
  bool other_fields = false;
  for (int column = kFirstField; column < kColumnCount; ++column) {
    other_fields = other_fields ||
                   (column != kCountry && column != kArea && column_of[column] != kAbsent);
  }
  if (network && (start || end)) return "both network and start/end name the range; keep one";
  if (start != end) {
    return start ? "a start column without an end column" : "an end column without a start column";
  }
  if (!start && !network) return "no start and end columns, nor a network column";
  if (column_of[kCountry] == kAbsent && column_of[kGeonameId] == kAbsent && !other_fields) {
    return "no country column";
  }
  return "";
}

HeaderColumns header_columns(std::string_view line, char separator) {
  HeaderColumns h;
  const bool quoting = separator == ',';
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = line.find(separator, from);
    const std::size_t stop = cut == std::string_view::npos ? line.size() : cut;
    const std::string name = csv_header_name(line.substr(from, stop - from), quoting);
    for (int column = 0; column < kColumnCount; ++column) {
      if (name != column_name(column)) continue;
      ++h.known;
      h.known_before_fields += known_before_fields(column);
      if (h.column_of[column] != kAbsent && h.problem.empty()) {
        h.problem = "the column " + name + " is named twice";
      }
      h.column_of[column] = h.fields;
    }
    h.names.push_back(name);
    ++h.fields;
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  return h;
}

// Applies --field to the columns: a field taken from the column named, or
// numbered from 1. False, with `*why`, for a column the table lacks. A
// GeoLite2 Blocks file's name that is none of its columns is left to its
// Locations file, in `*left`.
bool take_field_sources(const std::vector<FieldSource>& sources, HeaderColumns* h,
                        std::vector<FieldSource>* left, std::string* why) {
  for (const FieldSource& source : sources) {
    const int column = field_column(source.field);
    Uint128 number;
    if (parse_decimal(source.source, UINT32_MAX, &number) &&
        number <= static_cast<Uint128>(h->fields)) {
      if (number == 0) {
        *why = "--field " + std::string(field_name(source.field)) +
               "=0: columns are numbered from 1";
        return false;
      }
      h->column_of[column] = static_cast<int>(number) - 1;
      continue;
    }
    const std::string name = csv_header_name(source.source, false);
    const auto found = std::find(h->names.begin(), h->names.end(), name);
    if (found != h->names.end() && name != "-") {
      h->column_of[column] = static_cast<int>(found - h->names.begin());
    } else if (h->column_of[kGeonameId] != kAbsent) {
      h->column_of[column] = kAbsent;
      left->push_back({source.field, source.source});
    } else {
      *why = "--field " + std::string(field_name(source.field)) + "=" + source.source +
             ": the table has no column " +
             (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })
                  ? "numbered " + name
                  : "named " + name);
      return false;
    }
  }
  return true;
}

// The first line of `head` without its line end and byte order mark, and
// the separator it implies: a TAB makes the file TSV.
std::string_view header_line(std::string_view head, char* separator) {
  if (head.starts_with(kUtf8ByteOrderMark)) head.remove_prefix(kUtf8ByteOrderMark.size());
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  *separator = head.find('\t') != std::string_view::npos ? '\t' : ',';
  return head;
}

// The fields of the row's columns, over those in `s->location`, and the
// two texts they make.
bool take_fields(CsvState* s, IpRecord* record, std::string* why) {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const int column = kFirstField + static_cast<int>(f);
    if (s->column_of[column] == kAbsent) continue;
    if (!take_text(s, column, &s->field_texts[f], why)) return false;
    s->location.text[f] = s->field_texts[f];
  }
  compose_place(s->location, &s->country, &s->area);
  record->country = s->country.c_str();
  record->area = s->area.c_str();
  record->location = &s->location;
  return true;
}

// The location of a Blocks row: its geoname_id, else its registered
// country's; false, with `*why`, for an id the Locations file lacks.
bool take_location(CsvState* s, IpRecord* record, std::string* why) {
  std::string_view id_text = field(s, s->column_of[kGeonameId]);
  if (id_text.empty() && s->column_of[kRegisteredGeonameId] != kAbsent) {
    id_text = field(s, s->column_of[kRegisteredGeonameId]);
  }
  s->db->has_data = !id_text.empty();
  if (id_text.empty()) {
    ++s->without_location;
    record->country = "";
    record->area = "";
    return true;
  }
  const auto found = s->locations.find(id_text);
  if (!found) {
    *why = "the geoname_id " + std::string(id_text.substr(0, 45)) + " is not in " +
           s->layout.locations;
    return false;
  }
  if (!s->as_fields) {
    record->country = found->country;
    record->area = found->area;
    return true;
  }
  s->location = Location{};
  location_of_fields_text(found->fields, &s->location);
  return take_fields(s, record, why);
}

}  // namespace

bool csv_header_recognised(std::string_view head, bool whole) {
  if (head.find('\n') == std::string_view::npos && !whole) return false;  // longer than the head
  char separator;
  std::string_view line = header_line(head, &separator);
  // Lines that end in a CR alone: the header is what comes before the
  // first, and the reader refuses the file with a reason.
  line = line.substr(0, line.find('\r'));
  // Two names of range-list columns make a header, even one that cannot
  // be read: the reader then says what is wrong with it. Names of fields
  // count beside a range column, so that a file of other columns that
  // share some names (a GeoLite2 Locations file) is not taken for one.
  const HeaderColumns h = header_columns(line, separator);
  const bool range_named = h.column_of[kStart] != kAbsent || h.column_of[kEnd] != kAbsent ||
                           h.column_of[kNetwork] != kAbsent;
  return h.known_before_fields >= 2 || (range_named && h.known >= 2);
}

bool csv_reader_open(IpDatabase* db) {
  CsvState* s = state_of(db);
  // The header decides the separator: TSV when it holds a TAB. Its names
  // hold no separator, so it is split before quotes are taken off.
  std::string_view header;
  if (!s->rows.peek_line(&header)) return fail(s, s->name + ":1: " + s->rows.stopped());
  char separator;
  header = header_line(header, &separator);
  if (header.find('\r') != std::string_view::npos) {
    return fail(s, s->name +
               ":1: the header line holds a CR: lines that end in a CR alone are not read; end "
               "them in LF or CR LF");
  }
  s->rows.set_separator(separator);
  HeaderColumns columns = header_columns(header, separator);
  if (columns.known != 0 || s->columns.empty()) {
    s->rows.take_line();
  } else {
    // No header: the columns are the ones given, and the first line is a row.
    columns = header_columns(s->columns, ',');
    if (columns.problem.empty()) columns.problem = columns_problem(columns.column_of);
    if (columns.problem.empty() && columns.known == 0) columns.problem = "no column named";
    if (!columns.problem.empty()) {
      return fail(s, s->name + ": --columns " + s->columns + " cannot describe a range: " + columns.problem);
    }
  }
  if (columns.known == 0) {
    return fail(s, s->name +
               ":1: no header line naming the columns (start,end,country,area or "
               "network,country,area); for a file without one, name them with --columns");
  }
  if (!columns.problem.empty()) {
    return fail(s, s->name + ":1: the header line cannot describe a range: " + columns.problem);
  }
  std::string why;
  if (!take_field_sources(s->field_sources, &columns, &s->layout.fields, &why)) {
    return fail(s, s->name + ": " + why);
  }
  if (const std::string problem = columns_problem(columns.column_of); !problem.empty()) {
    return fail(s, s->name + ":1: the header line cannot describe a range: " + problem);
  }
  std::copy(std::begin(columns.column_of), std::end(columns.column_of), s->column_of);
  s->header_fields = static_cast<std::size_t>(columns.fields);
  for (int column = kFirstField; column < kColumnCount; ++column) {
    s->as_fields = s->as_fields || (column != kCountry && column != kArea &&
                                    s->column_of[column] != kAbsent);
  }
  if (s->column_of[kGeonameId] != kAbsent) {
    // Texts chosen by hand from the Locations file are two texts, as they
    // always were; else its columns and the Blocks file's give fields.
    s->as_fields = !s->layout.country_chosen && !s->layout.area_chosen;
    s->layout.as_fields = s->as_fields;
    if (s->layout.locations.empty()) {
      return fail(s, s->name +
                 ": a GeoLite2 Blocks file (its locations are geoname_ids): name the Locations "
                 "file of your language with --locations");
    }
    std::string error;
    if (!s->locations.load(s->layout, &error)) return fail(s, error);
  }
  db->count = 0;
  return true;
}

bool csv_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  CsvState* s = state_of(db);
  if (!db->error.empty()) return false;
  std::uint64_t line;
  std::string why;
  switch (s->rows.next(&line, &why)) {
    case CsvRows::Read::kEnd:
      // A header and no rows is no database: it would be written empty.
      return db->count == 0 && ip_database_fail(db, s->name + ": a header line and no rows", {},
                                                false);
    case CsvRows::Read::kBad:
      return bad_row(s, line, why);
    case CsvRows::Read::kRow:
      break;
  }
  if (s->rows.size() != s->header_fields) {
    return bad_row(s, line,
                   "the row has " + std::to_string(s->rows.size()) + " fields, the header " +
                       std::to_string(s->header_fields));
  }
  IpAddress start;
  IpAddress end;
  if (s->column_of[kNetwork] != kAbsent) {
    std::string network_error;
    const std::string_view network = field(s, s->column_of[kNetwork]);
    if (!parse_network(network, &start, &end, &network_error)) {
      return bad_row(
          s, line, "the network \"" + std::string(network.substr(0, 45)) + "\": " + network_error);
    }
  } else {
    if (!take_address(s, kStart, &start, &why) || !take_address(s, kEnd, &end, &why)) {
      return bad_row(s, line, why);
    }
    if (!range_of_bounds(&start, &end, &why)) return bad_row(s, line, why);
  }
  set_record_range(record, start.family, start.value, end.value);
  ++db->count;
  if (s->column_of[kGeonameId] != kAbsent) {
    if (!take_location(s, record, &why)) return bad_row(s, line, why);
    return true;
  }
  if (s->as_fields) {
    s->location = Location{};
    if (!take_fields(s, record, &why)) return bad_row(s, line, why);
    return true;
  }
  if (!take_text(s, kCountry, &s->country, &why) || !take_text(s, kArea, &s->area, &why)) {
    return bad_row(s, line, why);
  }
  record->country = s->country.c_str();
  record->area = s->area.c_str();
  return true;
}

void csv_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr csv_reader_new(std::FILE* stream, std::string name, TextEncoding encoding,
                             const TableLayout& layout, const GeoLocations& geo) {
  return csv_reader_new(stream, std::move(name), encoding, layout, geo, {});
}

IpDatabasePtr csv_reader_new(std::FILE* stream, std::string name, TextEncoding encoding,
                             const TableLayout& layout, const GeoLocations& geo,
                             const std::vector<FieldSource>& fields) {
  IpDatabasePtr db = ip_database_new(nullptr, 0, &csv_reader_ops);
  auto* state = new CsvState(stream);
  state->db = db.get();
  state->name = std::move(name);
  state->encoding = encoding;
  state->columns = layout.columns;
  state->ipv6_integers = layout.ipv6_integers;
  state->layout = geo;
  state->field_sources = fields;
  db->priv = state;
  return db;
}

bool csv_reader_is_tsv(const IpDatabase* db) { return state_of(db)->rows.separator() == '\t'; }

std::uint64_t csv_reader_without_location(const IpDatabase* db) {
  return state_of(db)->without_location;
}

std::string csv_columns_problem(const std::string& columns) {
  if (columns.find('\t') != std::string::npos) return "names apart by commas";
  for (const std::string& name : split_text(columns, ',')) {
    if (name == "-") continue;
    bool known = false;
    for (int column = 0; column < kColumnCount; ++column) known = known || name == column_name(column);
    if (!known) {
      return "\"" + name +
             "\" is not a column (start, end, network, a location field such as country, "
             "region, city, isp or area, or - to skip)";
    }
  }
  const HeaderColumns h = header_columns(columns, ',');
  return h.problem.empty() ? columns_problem(h.column_of) : h.problem;
}

}  // namespace ipconv
