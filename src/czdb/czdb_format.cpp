// CZDB as a format: the publisher's encrypted files, one family a file,
// opened with the user's key and read, never written. The key comes from
// --key-file, --key or IPCONV_CZDB_KEY; it is never printed, logged or
// written, and its bytes are cleared once the file is open.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "czdb/czdb_reader.h"
#include "formats/format.h"
#include "platform/platform.h"
#include "text/text.h"

namespace ipconv {
namespace {

constexpr const char* kKeyVariable = "IPCONV_CZDB_KEY";
// A key file holds 24 characters of base64; anything this long is not one.
constexpr std::uint64_t kKeyFileMaxSize = 4096;
constexpr std::string_view kEnDash = "\xE2\x80\x93";  // U+2013

// The reader, and what the database object hands out: the range read
// ahead of a gap, the texts of the record last handed out by the walk and
// by a search apart (a search between two steps of a walk must not change
// what the walk handed out).
struct CzdbState {
  CzdbReader reader;
  LocationRange ahead;
  std::uint32_t ahead_record = 0;  // its record pointer
  bool has_ahead = false;
  Uint128 next_start = 0;  // where the walk goes on
  bool walked = false;     // the walk reached the family's last address
  LocationRange walk_range;
  std::string walk_place, walk_area;
  LocationRange found_range;
  std::string found_place, found_area;
};

CzdbState* state_of(const IpDatabase* db) { return static_cast<CzdbState*>(db->priv); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The local time now, in seconds since 1970 as if it were UTC: the
// publisher's readers refuse a file from the day after its key's date as
// the user's own calendar counts days.
std::int64_t local_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return static_cast<std::int64_t>(now);
  return days_from_civil(local->tm_year + 1900, static_cast<unsigned>(local->tm_mon + 1),
                         static_cast<unsigned>(local->tm_mday)) *
             86400 +
         local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
}

// The place as one text: as the file stores it when it does, else the
// columns' fields joined by en dashes as the public files join them, the
// empty ones after the last that is not left out.
void place_text(const Location& location, std::string* place) {
  if (!location[Field::kPlace].empty()) {
    place->assign(location[Field::kPlace]);
    return;
  }
  static constexpr Field kFields[] = {Field::kCountry, Field::kRegion, Field::kCity,
                                      Field::kDistrict};
  std::size_t used = std::size(kFields);
  while (used > 0 && location[kFields[used - 1]].empty()) --used;
  place->clear();
  for (std::size_t k = 0; k < used; ++k) {
    if (k != 0) place->append(kEnDash);
    place->append(location[kFields[k]]);
  }
}

// Hands out `range`, of the record at `pointer`, in `*record`: the place
// and the area as two texts in `*place` and `*area`, the fields beside them.
void hand_out(const LocationRange& range, std::uint32_t pointer, std::string* place,
              std::string* area, IpRecord* record) {
  set_record_range(record, range.family, range.start, range.end);
  place_text(range.location, place);
  area->assign(range.location[Field::kArea]);
  record->country = place->c_str();
  record->area = area->c_str();
  record->location = &range.location;
  // Ranges of one record have one location.
  if (pointer != kUnknownTexts) record->text_key = pointer;
}

bool fail(IpDatabase* db, const std::string& why) {
  return ip_database_fail(db, why.empty() ? "reading stopped" : why);
}

bool czdb_db_get(IpDatabase* db, IpRecord* record, std::uint32_t) {
  CzdbState* s = state_of(db);
  if (!db->error.empty() || s->walked) return false;
  if (!s->has_ahead) {
    s->has_ahead = czdb_next(&s->reader, &s->ahead);
    if (!s->has_ahead && !czdb_error(&s->reader).empty()) return fail(db, czdb_error(&s->reader));
    // (A search before it is handed out reads another record.)
    s->ahead_record = s->reader.record;
  }
  const Family family = s->reader.family;
  const Uint128 last = family_max(family);
  Uint128 end;
  if (!s->has_ahead || s->ahead.start > s->next_start) {
    // Addresses no index block gives data: a range without.
    end = s->has_ahead ? s->ahead.start - 1 : last;
    set_record_range(record, family, s->next_start, end);
    record->country = "";
    record->area = "";
    db->has_data = false;
  } else {
    s->walk_range = s->ahead;
    s->has_ahead = false;
    hand_out(s->walk_range, s->ahead_record, &s->walk_place, &s->walk_area, record);
    end = s->walk_range.end;
  }
  s->walked = end == last;
  s->next_start = end + 1;
  return true;
}

bool find_in(IpDatabase* db, IpRecord* record, Family family, Uint128 address) {
  CzdbState* s = state_of(db);
  if (!db->error.empty() || family != s->reader.family) return false;
  if (!czdb_find(&s->reader, address, &s->found_range)) {
    if (!czdb_error(&s->reader).empty()) fail(db, czdb_error(&s->reader));
    return false;
  }
  hand_out(s->found_range, s->reader.record, &s->found_place, &s->found_area, record);
  return true;
}

bool czdb_db_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  return find_in(db, record, Family::kIpv4, address);
}

bool czdb_db_find6(IpDatabase* db, IpRecord* record, Uint128 address) {
  return find_in(db, record, Family::kIpv6, address);
}

void czdb_db_close(IpDatabase* db) {
  delete state_of(db);
  db->priv = nullptr;
}

constexpr IpDatabaseOps kCzdbOps = {
    .open = nullptr,
    .get = czdb_db_get,
    .find = czdb_db_find,
    .close = czdb_db_close,
    .find6 = czdb_db_find6,
};

int probe(const ProbeInput& in) { return czdb_probe(in.head, in.head_size, in.size); }

// The key's text, from --key-file, --key or the environment: false, with
// `*problem`, when an option's key cannot be had; `*given` false when none
// was given.
bool key_text(const ReadOptions& options, std::string* text, bool* given, std::string* source,
              ReadProblem* problem) {
  *given = true;
  const bool from_file = options.values.has("--key-file");
  if (from_file && options.values.has("--key")) {
    *problem = {"--key and --key-file both give a key: give one", "", false, true};
    return false;
  }
  if (from_file) {
    const std::string path = options.values.get("--key-file");
    *source = "--key-file " + path;
    std::uint64_t size = 0;
    bool regular = false;
    std::string why;
    InputStream stream = open_input_file(utf8_path(path), &size, &regular, &why);
    if (stream == nullptr) {
      *problem = {*source + ": " + why, "", false, true};
      return false;
    }
    // A pipe (a shell's process substitution) has no size: read a byte past
    // the bound to see whether it holds more.
    text->assign(kKeyFileMaxSize + 1, '\0');
    const std::size_t read = std::fread(text->data(), 1, text->size(), stream.get());
    const bool failed = std::ferror(stream.get()) != 0;
    text->resize(read);
    if (failed) {
      *problem = {*source + ": could not be read", "", false, true};
      return false;
    }
    if (read > kKeyFileMaxSize) {
      *problem = {
          *source + ": more than " + std::to_string(kKeyFileMaxSize) + " bytes, which is no key",
          "", false, true};
      return false;
    }
    return true;
  }
  if (options.values.has("--key")) {
    *source = "--key";
    *text = options.values.get("--key");
    return true;
  }
  // An empty variable is none (VARIABLE= before a command clears it).
  const char* variable = std::getenv(kKeyVariable);
  if (variable != nullptr && *variable != '\0') {
    *source = kKeyVariable;
    *text = variable;
    return true;
  }
  *given = false;
  return true;
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions& options, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = ip_database_new(data, size, &kCzdbOps);
  auto* state = new CzdbState;
  (*db)->priv = state;
  const std::string name = options.name.empty() ? "the file" : options.name;
  std::string text, source;
  bool given = false;
  if (!key_text(options, &text, &given, &source, problem)) return false;
  CzdbKey key;
  if (given) {
    std::string why;
    const bool parsed = czdb_key_of_text(text, &key, &why);
    std::fill(text.begin(), text.end(), '\0');
    if (!parsed) {
      // "the key is not base64 (...)": the key in the place it came from.
      constexpr std::string_view kTheKey = "the key";
      if (why.compare(0, kTheKey.size(), kTheKey) == 0) why.erase(0, kTheKey.size());
      *problem = {"the key " + (source == "--key" ? "given with --key" : "in " + source) + why, "",
                  false};
      return false;
    }
  }
  std::string why;
  const CzdbOpenResult result =
      czdb_open(data, size, given ? &key : nullptr, local_now(), &state->reader, &why);
  std::fill(key.bytes.begin(), key.bytes.end(), std::uint8_t{0});
  // A header that merely fits, with nothing behind it that fits the file,
  // is not taken for a CZDB that wants its key.
  const bool weak = czdb_probe(data, std::min(size, kProbeHeadSize), size) < kProbeConfident;
  switch (result) {
    case CzdbOpenResult::kOpened:
      break;
    case CzdbOpenResult::kNoKey:
    case CzdbOpenResult::kWrongKey:
      if (weak) {
        *problem = {"no database after its header that fits the file's size", "", true};
      } else if (result == CzdbOpenResult::kNoKey) {
        *problem = {name + " is a CZDB database: give its key with --key-file or " + kKeyVariable,
                    "", false, true};
      } else {
        *problem = {"the key does not open " + name + " (it was issued for another file or client)",
                    "", false, true};
      }
      return false;
    case CzdbOpenResult::kExpired:
      *problem = {name + "'s key expired on " + state->reader.info.expiry, "", false, true};
      return false;
    case CzdbOpenResult::kNotCzdb:
    case CzdbOpenResult::kDamaged:
      *problem = {why, "", true};
      return false;
  }
  (*db)->version = state->reader.info.version;
  (*db)->count =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(state->reader.info.ranges, UINT32_MAX));
  return true;
}

void info(IpDatabase* db, InfoRows* rows) {
  const CzdbInfo& info = state_of(db)->reader.info;
  rows->push_back({"version", std::to_string(info.version)});
  std::string columns;
  for (const CzdbColumn& column : info.columns) {
    if (!columns.empty()) columns += ", ";
    columns += std::to_string(column.number) + " (" + column.fields + ")";
  }
  rows->push_back(
      {"columns", columns.empty() ? "none: each record holds its whole location" : columns});
  rows->push_back({"key expires", info.expiry});
}

constexpr FormatOption kKeyFile = {
    .name = "--key-file",
    .value_name = "FILE",
    .help =
        "the file that holds the key (base64, as the publisher gives it); also "
        "the environment variable IPCONV_CZDB_KEY",
    .default_text = nullptr,
    .check = nullptr,
};
constexpr FormatOption kKey = {
    .name = "--key",
    .value_name = "KEY",
    .help =
        "the key itself; other users of this machine can see it: prefer --key-file or "
        "IPCONV_CZDB_KEY",
    .default_text = nullptr,
    .check = nullptr,
    .warning =
        "other users of this machine can see a key given on the command line; "
        "--key-file or the environment variable IPCONV_CZDB_KEY keeps it from them",
};

constexpr const FormatOption* kReadOptions[] = {&kKeyFile, &kKey, nullptr};

}  // namespace

extern const Format kCzdbFormat = {
    .name = "CZDB",
    .switch_name = nullptr,
    .summary =
        "encrypted, one family a file, opened with the key its publisher gives each "
        "user (--key-file or IPCONV_CZDB_KEY)",
    .endings = nullptr,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = true,
    .lines = false,
    .dated = false,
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
