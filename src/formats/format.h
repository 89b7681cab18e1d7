// One format's complete description, as each format's folder exports it
// (`kQqwryFormat` in qqwry/, ...): its names, the output names that choose
// it, its probe, its reader and writer, the options each takes, and what
// `ipconv-check info` shows of a file. formats/format_list.cpp lists them;
// everything that lists formats (the -f names, the help, the options of
// the command lines, the choice of a format by content or by name) comes
// from that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address/address.h"
#include "ranges/ip_database.h"
#include "ranges/layer_map.h"
#include "text/text.h"
#include "text/text_encoding.h"

namespace ipconv {

// An option of a format's reader or writer, as the command lines take it.
struct FormatOption {
  const char* name;          // "--region"
  const char* value_name;    // "TEMPLATE"; null for a flag
  const char* help;          // what it does
  const char* default_text;  // shown after the help; null for none
  // "" when the option takes `value`, else what is wrong with it; null:
  // any value.
  std::string (*check)(const std::string& value);
  // It may be given several times, each value kept (else the last one
  // counts); the values are then joined by kRepeatedValueSeparator.
  bool repeatable = false;
  // Said on standard error when the option is given ("a key on the command
  // line can be seen by ..."); null: nothing.
  const char* warning = nullptr;
};

// What joins the values of an option given several times: a NUL, which no
// command-line argument holds.
inline constexpr char kRepeatedValueSeparator = '\0';

// The options given, by name: "--region" -> its text; a flag given has "".
class OptionValues {
 public:
  void set(std::string_view name, std::string value) {
    values_[std::string(name)] = std::move(value);
  }
  void erase(std::string_view name) {
    const auto found = values_.find(name);
    if (found != values_.end()) values_.erase(found);
  }
  bool has(std::string_view name) const { return values_.find(name) != values_.end(); }
  // The option's text, or `fallback` when it was not given.
  std::string get(std::string_view name, std::string_view fallback = {}) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::string(fallback) : found->second;
  }
  // Each value of an option that may be given several times, in the order
  // given; none when it was not given.
  std::vector<std::string> every(std::string_view name) const {
    std::vector<std::string> values;
    const auto found = values_.find(name);
    if (found == values_.end()) return values;
    std::string_view rest = found->second;
    for (;;) {
      const std::size_t end = rest.find(kRepeatedValueSeparator);
      values.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) return values;
      rest.remove_prefix(end + 1);
    }
  }
  const StringMap<std::string>& all() const { return values_; }

 private:
  StringMap<std::string> values_;
};

// Why a database of a format stopped: a bare reason ("" at a clean end),
// a second line that says where (may be empty), and whether the file is
// damaged (else it is sound, and the options asked for what it lacks).
struct ReadProblem {
  std::string why;
  std::string place;
  bool damaged = true;
  // `why` is the whole message, naming the file itself (ReadOptions::name)
  // where it needs to ("FILE's key expired on ..."); else the message
  // begins with the file's name.
  bool whole = false;
};

// The problem a database object recorded (ip_database_fail).
inline ReadProblem read_problem_of(const IpDatabase* db) {
  return {db->error, db->error_place, db->damaged};
}

// What a reader is given: the read options (the table options given for
// this input among them), and the file's name as messages give it.
struct ReadOptions {
  OptionValues values;
  std::string name;
};

// What a probe sees: up to kProbeHeadSize bytes from the start, up to
// kProbeTailSize bytes from the end, and the whole size.
struct ProbeInput {
  const std::uint8_t* head;
  std::size_t head_size;
  const std::uint8_t* tail;
  std::size_t tail_size;
  std::uint64_t size;
};

inline constexpr std::size_t kProbeHeadSize = 1 << 20;
inline constexpr std::size_t kProbeTailSize = 128 * 1024;

// Scores: a magic number; a text header that names what the file holds;
// a header and index records that check out; a header whose values agree
// with one another and the size; one value that merely fits the size.
inline constexpr int kProbeMagic = 100;
inline constexpr int kProbeTextHeader = 80;
// The user's own words: columns named for a table, or a name that ends in
// .csv or .tsv. More than a binary header that merely checks out, less
// than a text header that names what the file holds.
inline constexpr int kProbeNamed = 75;
// A header that agrees with the size, and index records in the head that
// check out one by one: more than a header alone.
inline constexpr int kProbeIndexChecked = 70;
inline constexpr int kProbeConsistent = 60;
inline constexpr int kProbeWeak = 25;
// Below this, a format is only tried.
inline constexpr int kProbeConfident = 50;

// What a writer is given besides the ranges, and what it tells back.
struct WriteSettings {
  std::string output;             // a path in UTF-8, or "-" for standard output (tables)
  Family family = Family::kIpv4;  // formats that hold one family a file
  // The families the ranges are of (those chosen that some input gives a
  // location): a format that writes a file per family writes those.
  FamilyChoice families;
  TextEncoding table_encoding = TextEncoding::kUtf8;  // tables: of the texts written
  std::uint64_t build_epoch = 0;                      // SOURCE_DATE_EPOCH, or now
  std::string description;                            // of the data, for formats that store one
  OptionValues values;                                // the write options given
  // The families asked for (--family), whether or not the inputs have
  // ranges of each: formats that write a part per family (a list's sets)
  // write each one asked for, empty where the view has no ranges.
  FamilyChoice families_asked;
  // The fields that any location of the view has (place and area among
  // them), for writers whose layout follows them (tables).
  FieldSet fields = 0;
};
struct WriteSummary {
  std::uint64_t ranges = 0;
  // Of a file streamed out (tables), or of the files written where they
  // are not the output named alone; else read off the file.
  std::uint64_t bytes = 0;
  // The files written, where they are not the output named alone
  // ("GeoIP.dat and GeoIPv6.dat").
  std::string files;
  std::string detail;              // ", 24-bit records"
  std::vector<std::string> notes;  // what a person should know of the file
};

// A record of the view as a range of its family with its fields, for the
// writers of formats of fields: none for a record without.
inline LocationRange record_location_range(const IpRecord& record) {
  LocationRange range;
  range.family = record_family(record);
  range.start = record_start(record);
  range.end = record_end(record);
  if (record.location != nullptr) range.location = *record.location;
  return range;
}

// The fields the two texts of qqwry.dat and ipv6wry.db hold: place and
// area, and those they are made of where a location has none.
inline constexpr FieldSet kTwoTextFields = field_bit(Field::kPlace) | field_bit(Field::kArea) |
                                           field_bit(Field::kCountry) | field_bit(Field::kRegion) |
                                           field_bit(Field::kCity) | field_bit(Field::kDistrict) |
                                           field_bit(Field::kIsp) | field_bit(Field::kOwner);
inline constexpr FieldSet kAllFields = (FieldSet{1} << kFieldCount) - 1;

// Rows of `ipconv-check info`: a name and a value.
using InfoRows = std::vector<std::pair<std::string, std::string>>;

struct Format {
  const char* name;         // in messages: "qqwry.dat", "CSV", "MaxMind DB"
  const char* switch_name;  // for -f: "qqwry"; null for a format only read
  const char* summary;      // one line for the help: what it is
  // Output names that choose it, in any case: an extension (".csv") or the
  // end of a name ("ipv6wry.db"); null-terminated, or null for none.
  const char* const* endings;
  TextEncoding encoding;  // of its texts (a table's comes from --encoding)
  // The families a file holds, and whether one file holds one only.
  FamilyChoice holds;
  bool one_family;
  // Read as lines of text: records in any order, laid out before a walk,
  // and a problem names its line.
  bool lines;
  // Its files carry the time they were built (from SOURCE_DATE_EPOCH when
  // it is set, so that the same inputs give the same bytes).
  bool dated;

  // The format's evidence in a file (kProbe... scores), 0 for none; null:
  // never told by content.
  int (*probe)(const ProbeInput& input);
  // What a file no probe claims is, when it is of a kind of this format's
  // that is not read ("an ip2region .db of the old format, ...") or one of
  // its files damaged past what the probe takes; "" when it is not one;
  // null: nothing to say.
  std::string (*not_read)(const ProbeInput& input);
  // Opens an image as a database; `*db` is set either way. False, with
  // `*problem`, when the reader refuses it.
  bool (*open)(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem);
  // Opens a stream (a table read as it comes): the same; null for formats
  // read whole.
  bool (*open_stream)(std::FILE* stream, const std::string& name, const ReadOptions& options,
                      IpDatabasePtr* db, ReadProblem* problem);
  // What its writer is given of each location (ranges/layer_map.h), and
  // the fields it writes, of those it is given: a location with others is
  // counted in the summary, naming them.
  LocationForm form;
  FieldSet holds_fields;
  // Where they depend on the write options (a schema chosen): sets
  // `*form` and `*held` from them; null: `form` and `holds_fields`.
  void (*form_for)(const OptionValues& values, LocationForm* form, FieldSet* held) = nullptr;
  // Checks the writer's options before any input is read; null: none to
  // check. False, with `*error` naming the option.
  bool (*check)(const WriteSettings& settings, std::string* error);
  // Writes `ranges` (the layered view: both families in address order,
  // texts in the format's character set, each at one address, in `form`);
  // null for a format only read. False, with `*error` (the caller names
  // the output), and nothing replaced.
  bool (*write)(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                std::string* error);

  // The options of its reader and its writer; null-terminated, or null.
  const FormatOption* const* read_options;
  const FormatOption* const* write_options;

  // What `ipconv-check info` shows of an opened file beyond what every
  // file shows; null: nothing more.
  void (*info)(IpDatabase* db, InfoRows* rows);
  // The name of the format of an opened file as a person says it, where it
  // depends on the file ("TSV" for a table with TABs); null: `name`.
  const char* (*name_of)(const IpDatabase* db);
  // What the summary of a build adds to the line of an input read whole
  // (", 3 without a country text"); null: nothing.
  std::string (*read_detail)(const IpDatabase* db, const ReadOptions& options);
};

// Whether `format` takes the option named `name` when it reads, or writes.
bool format_reads_with(const Format& format, std::string_view name);
bool format_writes_with(const Format& format, std::string_view name);

}  // namespace ipconv
