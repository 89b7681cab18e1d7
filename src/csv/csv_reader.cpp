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
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/text.h"
#include "text/text_pairs.h"

namespace ipconv {
namespace {

constexpr std::size_t kChunkSize = 1 << 16;
// A row, quoted line breaks and all, may not be longer: a file of one
// endless line must not take all memory.
constexpr std::size_t kMaxRowSize = std::size_t{32} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum Column {
  kStart,
  kEnd,
  kNetwork,
  kCountry,
  kArea,
  kGeonameId,
  kRegisteredGeonameId,
  kColumnCount
};
constexpr const char* kColumnNames[kColumnCount] = {
    "start", "end", "network", "country", "area", "geoname_id", "registered_country_geoname_id"};
constexpr int kAbsent = -1;

struct FieldSpan {
  std::size_t offset;  // from the row's start, or in the scratch
  std::size_t size;
  bool in_scratch;  // a quoted field, its quotes undoubled
};

struct CsvState {
  std::FILE* stream;
  std::string name;
  IpDatabase* db = nullptr;  // the object this is the state of (none for a Locations file)
  // Input: the bytes from `at` to `filled` are read and not yet consumed; a
  // row is parsed in place from `at`.
  std::vector<char> chunk = std::vector<char>(kChunkSize);
  std::size_t at = 0;
  std::size_t filled = 0;
  bool at_end = false;
  std::size_t row_length = 0;                   // of the row at `at`, consumed by the next read
  std::uint64_t line = 1;                       // where the next row begins
  std::string stopped;                          // why the input stopped before its end
  TextEncoding encoding = TextEncoding::kUtf8;  // of the texts
  // The file's shape, from its header.
  char separator = ',';
  bool quoting = true;
  int column_of[kColumnCount] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
  int header_fields = 0;  // every row has as many
  // A GeoLite2 Blocks file: its locations by geoname_id, from the
  // Locations file named in the layout.
  GeoLocations layout;
  std::unordered_map<std::uint64_t, std::uint32_t> location_of;
  TextPairs locations;
  std::uint64_t without_location = 0;
  std::string columns;         // for a file without a header line: its columns
  bool ipv6_integers = false;  // integer addresses are IPv6
  // The row at hand.
  std::vector<FieldSpan> fields;
  std::string scratch;
  std::string country;
  std::string area;
};

CsvState* state_of(const IpDatabase* db) { return static_cast<CsvState*>(db->priv); }

constexpr std::size_t kNoLineEnd = static_cast<std::size_t>(-1);

// The offset, from `at`, of the first LF at or after `from`, reading more
// input as needed; kNoLineEnd when the input ends first.
std::size_t find_line_end(CsvState* s, std::size_t from) {
  for (;;) {
    const std::size_t begin = s->at + from;
    if (begin < s->filled) {
      const void* lf = std::memchr(s->chunk.data() + begin, '\n', s->filled - begin);
      if (lf != nullptr)
        return static_cast<std::size_t>(static_cast<const char*>(lf) - s->chunk.data()) - s->at;
    }
    from = s->filled - s->at;
    if (s->at_end) return kNoLineEnd;
    if (s->filled - s->at >= kMaxRowSize) {
      s->stopped = "a row longer than " + std::to_string(kMaxRowSize >> 20) + " MiB";
      return kNoLineEnd;
    }
    // Keep the unconsumed bytes at the front; a row longer than the chunk
    // makes it grow.
    std::memmove(s->chunk.data(), s->chunk.data() + s->at, s->filled - s->at);
    s->filled -= s->at;
    s->at = 0;
    if (s->filled == s->chunk.size()) {
      s->chunk.resize(std::min(2 * s->chunk.size(), kMaxRowSize + kChunkSize));
    }
    errno = 0;
    const std::size_t n =
        std::fread(s->chunk.data() + s->filled, 1, s->chunk.size() - s->filled, s->stream);
    if (n == 0) {
      s->at_end = true;
      if (std::ferror(s->stream)) {
        s->stopped = std::string("the input could not be read on (") +
                     (errno != 0 ? std::strerror(errno) : "a read error") + ")";
        return kNoLineEnd;
      }
    }
    s->filled += n;
  }
}

std::string_view field(const CsvState* s, int index) {
  const FieldSpan& f = s->fields[static_cast<std::size_t>(index)];
  const char* base = f.in_scratch ? s->scratch.data() : s->chunk.data() + s->at;
  return {base + f.offset, f.size};
}

enum class RowRead { kRow, kEnd, kBad };

// Parses the next row in place. `*first_line` is where it begins.
RowRead read_row(CsvState* s, std::uint64_t* first_line, std::string* why) {
  for (;;) {
    s->at += s->row_length;
    s->row_length = 0;
    *first_line = s->line;
    std::size_t line_end = find_line_end(s, 0);
    if (!s->stopped.empty()) {
      *why = s->stopped;
      return RowRead::kBad;
    }
    std::size_t row_end = line_end == kNoLineEnd ? s->filled - s->at : line_end;
    if (line_end == kNoLineEnd && row_end == 0) return RowRead::kEnd;
    const auto content_end = [&] {
      return row_end > 0 && s->chunk[s->at + row_end - 1] == '\r' ? row_end - 1 : row_end;
    };
    std::size_t end = content_end();
    s->row_length = line_end == kNoLineEnd ? row_end : row_end + 1;
    ++s->line;
    if (end == 0) continue;  // a blank line

    s->fields.clear();
    s->scratch.clear();
    std::size_t i = 0;
    for (;;) {
      const char* row = s->chunk.data() + s->at;
      if (s->quoting && i < end && row[i] == '"') {
        // A quoted field, up to the quote that is not doubled; it may go on
        // past line ends.
        const std::size_t from = s->scratch.size();
        ++i;
        for (;;) {
          row = s->chunk.data() + s->at;
          const void* quote = std::memchr(row + i, '"', row_end - i);
          if (quote == nullptr) {
            if (line_end == kNoLineEnd) {
              *why = "a quote left open";
              return RowRead::kBad;
            }
            s->scratch.append(row + i, row_end + 1 - i);  // with its line end
            i = row_end + 1;
            line_end = find_line_end(s, i);
            if (!s->stopped.empty()) {
              *why = s->stopped;
              return RowRead::kBad;
            }
            row_end = line_end == kNoLineEnd ? s->filled - s->at : line_end;
            end = content_end();
            s->row_length = line_end == kNoLineEnd ? row_end : row_end + 1;
            ++s->line;
            continue;
          }
          const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - row);
          s->scratch.append(row + i, q - i);
          if (q + 1 < row_end && row[q + 1] == '"') {
            s->scratch += '"';
            i = q + 2;
            continue;
          }
          i = q + 1;
          break;
        }
        s->fields.push_back({from, s->scratch.size() - from, true});
        if (i < end && row[i] != s->separator) {
          *why = "text after a closing quote";
          return RowRead::kBad;
        }
      } else {
        // Fields are short: a plain loop beats a call per field.
        std::size_t stop = i;
        while (stop < end && row[stop] != s->separator) ++stop;
        s->fields.push_back({i, stop - i, false});
        i = stop;
      }
      if (i >= end) return RowRead::kRow;
      ++i;             // the separator
      if (i == end) {  // an empty last field
        s->fields.push_back({i, 0, false});
        return RowRead::kRow;
      }
    }
  }
}

// Messages of a table name it and the line themselves; a table that cannot
// be read as asked is not called damaged.
bool fail(CsvState* s, std::string why) { return ip_database_fail(s->db, std::move(why), {}, false); }

bool bad_row(CsvState* s, std::uint64_t line, const std::string& why) {
  return fail(s, s->name + ":" + std::to_string(line) + ": " + why);
}

bool take_text(CsvState* s, int column, std::string* out, std::string* why) {
  if (column == kAbsent) {
    out->clear();
    return true;
  }
  const std::string_view text = field(s, column);
  if (text.find('\0') != std::string_view::npos) {
    *why = std::string("a NUL in the ") +
           kColumnNames[column == s->column_of[kCountry] ? kCountry : kArea];
    return false;
  }
  const char* name = kColumnNames[column == s->column_of[kCountry] ? kCountry : kArea];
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
    return std::string(kColumnNames[column]) + " \"" + std::string(text.substr(0, 45)) + "\"";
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

// A header name as it is meant: without the quotes a CSV writer may put
// around it (a doubled quote inside stands for one), without the spaces
// around it, in lower case.
std::string header_name(std::string_view field, bool quoting) {
  const auto is_space = [](char c) { return c == ' '; };
  while (!field.empty() && is_space(field.front())) field.remove_prefix(1);
  while (!field.empty() && is_space(field.back())) field.remove_suffix(1);
  std::string name;
  if (quoting && field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    field = field.substr(1, field.size() - 2);
    for (std::size_t i = 0; i < field.size(); ++i) {
      name += field[i];
      if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
    }
  } else {
    name.assign(field);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The columns a header line names: for each known column its index, or
// kAbsent; the number of fields; how many known names it holds; and what
// keeps it from describing a range, if anything.
struct HeaderColumns {
  int column_of[kColumnCount] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
  int fields = 0;
  int known = 0;
  std::string problem;
};

HeaderColumns header_columns(std::string_view line, char separator) {
  HeaderColumns h;
  const bool quoting = separator == ',';
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = line.find(separator, from);
    const std::size_t stop = cut == std::string_view::npos ? line.size() : cut;
    const std::string name = header_name(line.substr(from, stop - from), quoting);
    for (int column = 0; column < kColumnCount; ++column) {
      if (name != kColumnNames[column]) continue;
      ++h.known;
      if (h.column_of[column] != kAbsent && h.problem.empty()) {
        h.problem = std::string("the column ") + kColumnNames[column] + " is named twice";
      }
      h.column_of[column] = h.fields;
    }
    ++h.fields;
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  if (!h.problem.empty()) return h;
  const bool start = h.column_of[kStart] != kAbsent;
  const bool end = h.column_of[kEnd] != kAbsent;
  const bool network = h.column_of[kNetwork] != kAbsent;
  if (network && (start || end)) {
    h.problem = "both network and start/end name the range; keep one";
  } else if (start != end) {
    h.problem =
        start ? "a start column without an end column" : "an end column without a start column";
  } else if (!start && !network) {
    h.problem = "no start and end columns, nor a network column";
  } else if (h.column_of[kCountry] == kAbsent && h.column_of[kGeonameId] == kAbsent) {
    h.problem = "no country column";
  }
  return h;
}

// The first line of `head` without its line end and byte order mark, and
// the separator it implies: a TAB makes the file TSV.
std::string_view header_line(std::string_view head, char* separator) {
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark) head.remove_prefix(3);
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  *separator = head.find('\t') != std::string_view::npos ? '\t' : ',';
  return head;
}

// Reads the Locations file the layout names: each geoname_id's texts from
// the columns chosen, the non-empty ones joined.
bool load_locations(CsvState* s) {
  const GeoLocations& layout = s->layout;
  std::uint64_t size;
  bool regular;
  std::string why;
  InputStream stream = open_input_file(utf8_path(layout.locations), &size, &regular, &why);
  if (stream == nullptr) {
    return fail(s, layout.locations + ": " + why);
  }
  CsvState file;
  file.stream = stream.get();
  file.name = layout.locations;
  std::uint64_t line;
  if (read_row(&file, &line, &why) != RowRead::kRow) {
    return fail(s, layout.locations + ":1: " + (why.empty() ? "no header line" : why));
  }
  std::vector<std::string> names;
  for (int i = 0; i < static_cast<int>(file.fields.size()); ++i) {
    std::string_view name = field(&file, i);
    if (i == 0 && name.starts_with(kByteOrderMark)) name.remove_prefix(kByteOrderMark.size());
    names.push_back(header_name(name, true));
  }
  const auto column = [&](const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? kAbsent : static_cast<int>(found - names.begin());
  };
  const int id_column = column("geoname_id");
  if (id_column == kAbsent) {
    return fail(s, layout.locations + ":1: no geoname_id column: not a GeoLite2 Locations file");
  }
  std::vector<int> text_columns[2];
  const std::vector<std::string>* chosen[2] = {&layout.location_country, &layout.location_area};
  const bool given[2] = {layout.country_chosen, layout.area_chosen};
  for (int k = 0; k < 2; ++k) {
    for (const std::string& name : *chosen[k]) {
      const int c = column(name);
      if (c != kAbsent) {
        text_columns[k].push_back(c);
      } else if (given[k]) {  // a default the file lacks is passed over
        return fail(s, layout.locations + ":1: no column " + name);
      }
    }
  }
  std::string texts[2];
  for (;;) {
    switch (read_row(&file, &line, &why)) {
      case RowRead::kEnd:
        return true;
      case RowRead::kBad:
        return fail(s, layout.locations + ":" + std::to_string(line) + ": " + why);
      case RowRead::kRow:
        break;
    }
    if (file.fields.size() != names.size()) {
      return fail(s, layout.locations + ":" + std::to_string(line) + ": the row has " +
                 std::to_string(file.fields.size()) + " fields, the header " +
                 std::to_string(names.size()));
    }
    Uint128 id;
    const std::string_view id_text = field(&file, id_column);
    if (!parse_decimal(id_text, UINT64_MAX, &id)) {
      return fail(s, layout.locations + ":" + std::to_string(line) + ": the geoname_id \"" +
                 std::string(id_text.substr(0, 45)) + "\" is not a number");
    }
    for (int k = 0; k < 2; ++k) {
      texts[k].clear();
      for (const int c : text_columns[k]) {
        const std::string_view text = field(&file, c);
        if (!utf8_is_well_formed(text) || text.find('\0') != std::string_view::npos) {
          return fail(s, layout.locations + ":" + std::to_string(line) + ": a text that is not UTF-8");
        }
        if (text.empty()) continue;
        if (!texts[k].empty()) texts[k] += layout.join;
        texts[k] += text;
      }
    }
    // A geoname_id given twice would leave the Blocks rows to one of two
    // locations: a Locations file names each place once.
    if (!s->location_of
             .emplace(static_cast<std::uint64_t>(id), s->locations.intern(texts[0], texts[1]))
             .second) {
      return fail(s, layout.locations + ":" + std::to_string(line) + ": the geoname_id " +
                 std::string(id_text) + " a second time");
    }
  }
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
  Uint128 id;
  const auto found = parse_decimal(id_text, UINT64_MAX, &id)
                         ? s->location_of.find(static_cast<std::uint64_t>(id))
                         : s->location_of.end();
  if (found == s->location_of.end()) {
    *why = "the geoname_id " + std::string(id_text.substr(0, 45)) + " is not in " +
           s->layout.locations;
    return false;
  }
  record->country = s->locations.first_c_str(found->second);
  record->area = s->locations.second_c_str(found->second);
  return true;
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
  // be read: the reader then says what is wrong with it.
  return header_columns(line, separator).known >= 2;
}

bool csv_reader_open(IpDatabase* db) {
  CsvState* s = state_of(db);
  // The header decides the separator: TSV when it holds a TAB. Its names
  // hold no separator, so it is split before quotes are taken off.
  const std::size_t line_end = find_line_end(s, 0);
  if (!s->stopped.empty()) {
    return fail(s, s->name + ":1: " + s->stopped);
  }
  std::string_view header(s->chunk.data() + s->at,
                          line_end == kNoLineEnd ? s->filled - s->at : line_end);
  s->row_length = line_end == kNoLineEnd ? header.size() : header.size() + 1;
  ++s->line;
  char separator;
  header = header_line(header, &separator);
  if (header.find('\r') != std::string_view::npos) {
    return fail(s, s->name +
               ":1: the header line holds a CR: lines that end in a CR alone are not read; end "
               "them in LF or CR LF");
  }
  s->separator = separator;
  s->quoting = separator == ',';
  HeaderColumns columns = header_columns(header, separator);
  if (columns.known == 0 && !s->columns.empty()) {
    // No header: the columns are the ones given, and the first line is a row.
    columns = header_columns(s->columns, ',');
    s->row_length = 0;
    s->line = 1;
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
  std::copy(std::begin(columns.column_of), std::end(columns.column_of), s->column_of);
  s->header_fields = columns.fields;
  if (s->column_of[kGeonameId] != kAbsent) {
    if (s->layout.locations.empty()) {
      return fail(s, s->name +
                 ": a GeoLite2 Blocks file (its locations are geoname_ids): name the Locations "
                 "file of your language with --locations");
    }
    if (!load_locations(s)) return false;
  }
  db->count = 0;
  return true;
}

bool csv_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  CsvState* s = state_of(db);
  if (!db->error.empty()) return false;
  std::uint64_t line;
  std::string why;
  switch (read_row(s, &line, &why)) {
    case RowRead::kEnd:
      // A header and no rows is no database: it would be written empty.
      return db->count == 0 && ip_database_fail(db, s->name + ": a header line and no rows", {},
                                                false);
    case RowRead::kBad:
      return bad_row(s, line, why);
    case RowRead::kRow:
      break;
  }
  if (static_cast<int>(s->fields.size()) != s->header_fields) {
    return bad_row(s, line,
                   "the row has " + std::to_string(s->fields.size()) + " fields, the header " +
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
  if (!take_text(s, s->column_of[kCountry], &s->country, &why) ||
      !take_text(s, s->column_of[kArea], &s->area, &why)) {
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
  IpDatabasePtr db = ip_database_new(nullptr, 0, &csv_reader_ops);
  auto* state = new CsvState;
  state->db = db.get();
  state->stream = stream;
  state->name = std::move(name);
  state->encoding = encoding;
  state->columns = layout.columns;
  state->ipv6_integers = layout.ipv6_integers;
  state->layout = geo;
  db->priv = state;
  return db;
}

bool csv_reader_is_tsv(const IpDatabase* db) { return state_of(db)->separator == '\t'; }

std::uint64_t csv_reader_without_location(const IpDatabase* db) {
  return state_of(db)->without_location;
}

std::string csv_columns_problem(const std::string& columns) {
  if (columns.find('\t') != std::string::npos) return "names apart by commas";
  for (const std::string& name : split_text(columns, ',')) {
    if (name == "-") continue;
    bool known = false;
    for (const char* column : kColumnNames) known = known || name == column;
    if (!known) {
      return "\"" + name + "\" is not a column (start, end, network, country, area, or - to skip)";
    }
  }
  return header_columns(columns, ',').problem;
}

}  // namespace ipconv
