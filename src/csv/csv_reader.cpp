// Reader of CSV and TSV range lists; the accepted forms are in the header.
#include "csv/csv_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "platform/codepage.h"

namespace ipconv {
namespace {

constexpr std::size_t kChunkSize = 1 << 16;
constexpr int kEndOfInput = -1;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum Column { kStart, kEnd, kNetwork, kCountry, kArea, kColumnCount };
constexpr const char* kColumnNames[kColumnCount] = {"start", "end", "network", "country", "area"};
constexpr int kAbsent = -1;

struct CsvState {
  std::FILE* stream;
  std::string name;
  std::string error;
  // Input, a chunk at a time.
  std::vector<char> chunk = std::vector<char>(kChunkSize);
  std::size_t at = 0;
  std::size_t filled = 0;
  bool at_end = false;
  std::uint64_t line = 1;  // of the next character
  // The file's shape, from its header.
  char separator = ',';
  bool quoting = true;
  int column_of[kColumnCount] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
  int columns_needed = 0;  // one past the last column used
  // The row at hand: its fields, one behind the other, and where each begins.
  std::string fields;
  std::vector<std::size_t> field_starts;
  std::string country;
  std::string area;
};

CsvState* state_of(const IpDatabase* db) { return static_cast<CsvState*>(db->priv); }

int next_char(CsvState* s) {
  if (s->at == s->filled) {
    if (s->at_end) return kEndOfInput;
    s->filled = std::fread(s->chunk.data(), 1, s->chunk.size(), s->stream);
    s->at = 0;
    if (s->filled == 0) {
      s->at_end = true;
      return kEndOfInput;
    }
  }
  const auto c = static_cast<unsigned char>(s->chunk[s->at++]);
  if (c == '\n') ++s->line;
  return c;
}

int peek_char(CsvState* s) {
  const int c = next_char(s);
  if (c != kEndOfInput) {
    --s->at;
    if (c == '\n') --s->line;
  }
  return c;
}

std::string_view field(const CsvState* s, int index) {
  const std::size_t begin = s->field_starts[static_cast<std::size_t>(index)];
  const std::size_t end = static_cast<std::size_t>(index) + 1 < s->field_starts.size()
                              ? s->field_starts[static_cast<std::size_t>(index) + 1]
                              : s->fields.size();
  return std::string_view(s->fields).substr(begin, end - begin);
}

enum class RowRead { kRow, kEnd, kBad };

// Reads one line of fields into s->fields. `*first_line` is where it began.
RowRead read_row(CsvState* s, std::uint64_t* first_line, std::string* why) {
  for (;;) {
    s->fields.clear();
    s->field_starts.assign(1, 0);
    *first_line = s->line;
    int c = next_char(s);
    if (c == kEndOfInput) return RowRead::kEnd;
    if (c == '\n' || (c == '\r' && peek_char(s) == '\n')) {  // a blank line
      if (c == '\r') next_char(s);
      continue;
    }
    for (;;) {
      if (s->quoting && c == '"' && s->fields.size() == s->field_starts.back()) {
        // A quoted field, up to the quote that is not doubled.
        for (;;) {
          c = next_char(s);
          if (c == kEndOfInput) {
            *why = "a quote left open";
            return RowRead::kBad;
          }
          if (c == '"') {
            if (peek_char(s) != '"') break;
            next_char(s);
          }
          s->fields += static_cast<char>(c);
        }
        c = next_char(s);
        if (c != s->separator && c != '\n' && c != '\r' && c != kEndOfInput) {
          *why = "text after a closing quote";
          return RowRead::kBad;
        }
      }
      if (c == kEndOfInput || c == '\n') return RowRead::kRow;
      if (c == '\r' && peek_char(s) == '\n') {
        next_char(s);
        return RowRead::kRow;
      }
      if (c == s->separator) {
        s->field_starts.push_back(s->fields.size());
      } else {
        s->fields += static_cast<char>(c);
      }
      c = next_char(s);
    }
  }
}

bool bad_row(CsvState* s, std::uint64_t line, const std::string& why) {
  s->error = s->name + ":" + std::to_string(line) + ": " + why;
  return false;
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
  if (!utf8_is_well_formed(text)) {
    *why = std::string("ill-formed UTF-8 in the ") +
           kColumnNames[column == s->column_of[kCountry] ? kCountry : kArea];
    return false;
  }
  out->assign(text);
  return true;
}

bool take_address(const CsvState* s, Column column, std::uint32_t* address, std::string* why) {
  const std::string_view text = field(s, s->column_of[column]);
  if (parse_dotted_quad(text, address)) return true;
  *why = std::string("the ") + kColumnNames[column] + " \"" + std::string(text.substr(0, 40)) +
         "\" is not a dotted IPv4 address";
  return false;
}

// The header's column names; false when they cannot describe a range.
bool take_header(CsvState* s) {
  for (int i = 0; i < static_cast<int>(s->field_starts.size()); ++i) {
    const std::string_view name = field(s, i);
    for (int column = 0; column < kColumnCount; ++column) {
      if (name == kColumnNames[column] && s->column_of[column] == kAbsent) s->column_of[column] = i;
    }
  }
  const bool by_bounds = s->column_of[kStart] != kAbsent && s->column_of[kEnd] != kAbsent;
  if (by_bounds) s->column_of[kNetwork] = kAbsent;
  if ((!by_bounds && s->column_of[kNetwork] == kAbsent) || s->column_of[kCountry] == kAbsent) {
    return false;
  }
  for (const int index : s->column_of) s->columns_needed = std::max(s->columns_needed, index + 1);
  return true;
}

}  // namespace

bool csv_header_recognised(std::string_view head) {
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark) head.remove_prefix(3);
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  const char separator = head.find('\t') != std::string_view::npos ? '\t' : ',';
  bool start = false, end = false, network = false, country = false;
  while (true) {
    const std::size_t cut = head.find(separator);
    const std::string_view name = head.substr(0, cut);
    start = start || name == "start";
    end = end || name == "end";
    network = network || name == "network";
    country = country || name == "country";
    if (cut == std::string_view::npos) break;
    head.remove_prefix(cut + 1);
  }
  return country && ((start && end) || network);
}

bool csv_reader_open(IpDatabase* db) {
  CsvState* s = state_of(db);
  // The header decides the separator, so it is read by lines first.
  std::string header;
  for (int c = next_char(s); c != kEndOfInput && c != '\n'; c = next_char(s)) {
    header += static_cast<char>(c);
  }
  if (!header.empty() && header.back() == '\r') header.pop_back();
  if (std::string_view(header).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    header.erase(0, kByteOrderMark.size());
  }
  s->separator = header.find('\t') != std::string::npos ? '\t' : ',';
  s->quoting = s->separator == ',';
  s->fields.clear();
  s->field_starts.assign(1, 0);
  for (const char c : header) {
    if (c == s->separator) {
      s->field_starts.push_back(s->fields.size());
    } else {
      s->fields += c;
    }
  }
  if (!take_header(s)) {
    s->error = s->name +
               ":1: no header line naming the columns (start,end,country,area or "
               "network,country,area)";
    return false;
  }
  db->count = 0;
  return true;
}

bool csv_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  CsvState* s = state_of(db);
  if (!s->error.empty()) return false;
  std::uint64_t line;
  std::string why;
  switch (read_row(s, &line, &why)) {
    case RowRead::kEnd:
      return false;
    case RowRead::kBad:
      return bad_row(s, line, why);
    case RowRead::kRow:
      break;
  }
  if (static_cast<int>(s->field_starts.size()) < s->columns_needed) {
    for (int column = 0; column < kColumnCount; ++column) {
      if (s->column_of[column] >= static_cast<int>(s->field_starts.size())) {
        return bad_row(s, line, std::string("no ") + kColumnNames[column] + " column");
      }
    }
  }
  std::uint32_t start;
  std::uint32_t end;
  if (s->column_of[kNetwork] != kAbsent) {
    std::string network_error;
    const std::string_view network = field(s, s->column_of[kNetwork]);
    if (!parse_cidr(network, &start, &end, &network_error)) {
      return bad_row(
          s, line, "the network \"" + std::string(network.substr(0, 40)) + "\": " + network_error);
    }
  } else {
    if (!take_address(s, kStart, &start, &why) || !take_address(s, kEnd, &end, &why)) {
      return bad_row(s, line, why);
    }
    if (end < start) return bad_row(s, line, "the end comes before the start");
  }
  if (!take_text(s, s->column_of[kCountry], &s->country, &why) ||
      !take_text(s, s->column_of[kArea], &s->area, &why)) {
    return bad_row(s, line, why);
  }
  record->start = start;
  record->end = end;
  record->country = s->country.c_str();
  record->area = s->area.c_str();
  ++db->count;
  return true;
}

void csv_reader_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

IpDatabasePtr csv_reader_new(std::FILE* stream, std::string name) {
  IpDatabasePtr db = ip_database_new(nullptr, 0, &csv_reader_ops);
  auto* state = new CsvState;
  state->stream = stream;
  state->name = std::move(name);
  db->priv = state;
  return db;
}

const std::string& csv_reader_error(const IpDatabase* db) { return state_of(db)->error; }

}  // namespace ipconv
