// IP2Location BIN as a format: an IPv4 file, or an IPv6 file that holds
// IPv4 too, of one database type (DB1 to DB26), read with every field its
// columns hold; written as the smallest type that holds the fields given,
// or the one chosen.
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "formats/format.h"
#include "ip2location_bin/ip2location_bin_reader.h"
#include "ip2location_bin/ip2location_bin_writer.h"
#include "location/place_split.h"
#include "ranges/field_reader_database.h"
#include "text/text.h"

namespace ipconv {
namespace {

using Ip2lBinDatabase = FieldReaderDatabase<Ip2lBinReader, ip2location_bin_next, ip2location_bin_find>;
using Ip2lBinState = Ip2lBinDatabase::State;

Ip2lBinState* state_of(const IpDatabase* db) { return Ip2lBinDatabase::state_of(db); }

int probe(const ProbeInput& in) {
  const int score = ip2location_bin_probe(in.head, in.head_size, in.size);
  return score >= kIp2lBinProbeSized       ? kProbeIndexChecked
         : score >= kIp2lBinProbeConsistent ? kProbeConsistent
         : score != 0                       ? kProbeWeak
                                            : 0;
}

// A file cut short (or grown) after its header was written: the header
// holds together but names another size, which the probe does not take.
std::string not_read(const ProbeInput& in) {
  if (in.head_size < kIp2lBinHeaderSize) return "";
  const std::uint8_t* h = in.head;
  const int type = h[kIp2lBinTypeAt];
  const std::uint32_t named = load_le32(h + kIp2lBinFileSizeAt);
  if (type < 1 || type > kIp2lBinTypeMax || h[kIp2lBinColumnsAt] != ip2l_bin_columns(type) ||
      h[kIp2lBinProductCodeAt] != kIp2lBinProductLocation || h[kIp2lBinMonthAt] < 1 ||
      h[kIp2lBinMonthAt] > 12 || h[kIp2lBinDayAt] < 1 || h[kIp2lBinDayAt] > 31 || named == 0 ||
      named == in.size) {
    return "";
  }
  return "a damaged IP2Location BIN file: its header gives its size as " +
         counted(named, "byte", "bytes") + ", and it has " + std::to_string(in.size);
}

bool open(const std::uint8_t* data, std::size_t size, const ReadOptions&, IpDatabasePtr* db,
          ReadProblem* problem) {
  *db = Ip2lBinDatabase::make(data, size);
  auto state = std::make_unique<Ip2lBinState>();
  std::string why;
  if (!ip2location_bin_open(data, size, &state->walk, &why) ||
      !ip2location_bin_open(data, size, &state->finder, &why)) {
    *problem = {why, "", true};
    return false;
  }
  const Ip2lBinInfo& info = state->walk.info;
  // A row holds one range or gap, one over ::ffff:0:0/96 three.
  (*db)->count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{info.rows4} + info.rows6 + 2, UINT32_MAX));
  (*db)->version = static_cast<std::uint32_t>(info.year * 10000 + info.month * 100 + info.day);
  state->cover.ipv6 = state->walk.info.ipv6;
  (*db)->priv = state.release();
  return true;
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

void info(IpDatabase* db, InfoRows* rows) {
  const Ip2lBinInfo& i = state_of(db)->walk.info;
  rows->push_back({"database type", "DB" + std::to_string(i.db_type) + ", " +
                                        counted(i.columns, "column", "columns")});
  rows->push_back(
      {"date", std::to_string(i.year) + "-" + two_digits(i.month) + "-" + two_digits(i.day)});
  rows->push_back({"file", i.ipv6 ? "IPv6 (with an IPv4 part)" : "IPv4"});
  rows->push_back({"rows", std::to_string(i.rows4) + " IPv4" +
                               (i.ipv6 ? ", " + std::to_string(i.rows6) + " IPv6" : "")});
  const char* const product_types[] = {"none", "commercial", "LITE", "generated"};
  rows->push_back({"product", "code " + std::to_string(i.product_code) + ", type " +
                                  std::to_string(i.product_type) +
                                  (i.product_type < 4
                                       ? std::string(" (") + product_types[i.product_type] + ")"
                                       : std::string())});
  std::string fields;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if ((i.fields >> f & 1) != 0) fields += (fields.empty() ? "" : ", ") + std::string(kFieldNames[f]);
  }
  rows->push_back({"fields", fields});
}

// The type chosen with --bin-type: "11" or "DB11"; 0 when not given.
// False, with `*error`, for another text.
bool bin_type_of(const WriteSettings& settings, int* type, std::string* error) {
  *type = 0;
  if (!settings.values.has("--bin-type")) return true;
  const std::string text = settings.values.get("--bin-type");
  std::string_view digits = text;
  if (digits.size() > 2 && std::toupper(static_cast<unsigned char>(digits[0])) == 'D' &&
      std::toupper(static_cast<unsigned char>(digits[1])) == 'B') {
    digits.remove_prefix(2);
  }
  int value = 0;
  bool valid = !digits.empty() && digits.size() <= 2;
  for (const char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    value = value * 10 + (c - '0');
  }
  if (!valid || value < 1 || value > kIp2lBinTypeMax) {
    *error = "--bin-type " + text + ": a database type from 1 to 26 (DB1 to DB26)";
    return false;
  }
  *type = value;
  return true;
}

bool check(const WriteSettings& settings, std::string* error) {
  int type;
  return bin_type_of(settings, &type, error);
}

// Every field some database type has a column for.
constexpr FieldSet held_fields() {
  FieldSet set = 0;
  for (const Ip2lFieldColumn& c : kIp2lFieldColumns) set |= field_bit(c.field);
  return set;
}
constexpr FieldSet kHeldFields = held_fields();
// A location's place and area are not stored as such, but they are what
// its other fields make (this reader's texts), or what those fields were
// split from.
constexpr FieldSet kHeldWithTexts =
    kHeldFields | field_bit(Field::kPlace) | field_bit(Field::kArea);

bool write(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
           std::string* error) {
  Ip2lBinWriteOptions options;
  if (!bin_type_of(settings, &options.db_type, error)) return false;
  options.build_epoch = settings.build_epoch;
  options.file = !settings.families.ipv6   ? Ip2lBinFile::kIpv4
                 : !settings.families.ipv4 ? Ip2lBinFile::kIpv6
                                           : Ip2lBinFile::kAuto;
  // The view keeps each text at one address while it lives.
  options.texts_stay = true;
  std::uint32_t position = 0;
  const auto next = [&](LocationRange* range) {
    IpRecord record{};
    if (!ip_database_get(ranges, &record, position)) return false;
    ++position;
    *range = record_location_range(record);
    return true;
  };
  Ip2lBinWritten written;
  if (!ip2location_bin_write(next, options, utf8_path(settings.output), &written, error)) {
    return false;
  }
  summary->ranges = written.ranges;
  summary->detail = ", DB" + std::to_string(written.db_type) +
                    (written.ipv6 ? ", IPv6 file" : ", IPv4 file") + ", " +
                    counted(written.texts, "distinct text", "distinct texts");
  std::string lost;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (written.not_held[f] == 0 || (kHeldFields >> f & 1) == 0) continue;
    lost += (lost.empty() ? "" : ", ") + std::string(kFieldNames[f]) + " (" +
            counted(written.not_held[f], "range", "ranges") + ")";
  }
  if (!lost.empty()) {
    summary->notes.push_back("values DB" + std::to_string(written.db_type) +
                             " has no column for, or that its columns cannot hold: " + lost);
  }
  if (written.texts_cut != 0) {
    summary->notes.push_back(counted(written.texts_cut, "range", "ranges") +
                             " with a text over 255 bytes, cut at the end of a character");
  }
  if (written.coordinates_rounded != 0) {
    summary->notes.push_back(counted(written.coordinates_rounded, "range", "ranges") +
                             " whose coordinates the file's 32-bit floats round");
  }
  if (written.ipv6_left_out != 0) {
    summary->notes.push_back(counted(written.ipv6_left_out, "IPv6 range", "IPv6 ranges") +
                             " left out of the IPv4 file");
  }
  if (written.mapped_left_out != 0) {
    summary->notes.push_back(counted(written.mapped_left_out, "IPv6 range", "IPv6 ranges") +
                             " inside ::ffff:0:0/96 left out: readers answer those addresses "
                             "from the IPv4 part");
  }
  if (written.answered_from_ipv4 != 0) {
    summary->notes.push_back(
        counted(written.answered_from_ipv4, "IPv6 range", "IPv6 ranges") +
        " in 2002::/16 (6to4) or 2001::/32 (Teredo) written, but readers answer those "
        "addresses from the IPv4 part");
  }
  if (written.last_address_changed != 0) {
    summary->notes.push_back(
        "the last address of " +
        counted(written.last_address_changed, "family", "families") +
        " takes the location of the one before it, as readers look it up");
  }
  return true;
}

constexpr FormatOption kBinType = {
    .name = "--bin-type",
    .value_name = "N",
    .help = "the IP2Location BIN database type, 1 to 26 (DB1 to DB26)",
    .default_text = "the smallest that holds the fields the inputs have",
    .check = nullptr,
};

constexpr const FormatOption* kWriteOptions[] = {&kBinType, nullptr};
constexpr const char* kEndings[] = {".bin", nullptr};

}  // namespace

extern const Format kIp2locationBinFormat = {
    .name = "IP2Location BIN",
    .switch_name = "ip2location-bin",
    .summary =
        "IP2Location's binary file of one database type (DB1 to DB26): the IPv6 file (with "
        "its IPv4 part) when the inputs have IPv6, else the IPv4 file",
    .endings = kEndings,
    .encoding = TextEncoding::kUtf8,
    .holds = {true, true},
    .one_family = false,
    .lines = false,
    .dated = true,
    .probe = probe,
    .not_read = not_read,
    .open = open,
    .open_stream = nullptr,
    .form = LocationForm::kFields,
    .holds_fields = kHeldWithTexts,
    .check = check,
    .write = write,
    .read_options = nullptr,
    .write_options = kWriteOptions,
    .info = info,
    .name_of = nullptr,
    .read_detail = nullptr,
};

}  // namespace ipconv
