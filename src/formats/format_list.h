// The formats ipconv reads, in one list, and how a file is told to be one of
// them: every format's probe looks at the file's head, its tail and its size
// and answers with a score of evidence; the best score wins. A tie is
// reported, not decided by the order of the list, and a format that only a
// weak test points to is opened on trial: if its reader refuses the file,
// the file is reported as not a database, with what the reader found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_reader.h"
#include "mmdb/mmdb_reader.h"
#include "platform/console.h"
#include "ranges/ip_database.h"

namespace ipconv {

enum class DatabaseFormat {
  kSource,
  kQqwry,
  kTable,
  kMmdb,
  kIpv6wry,
  kXdb,
  kRegionText,
  kIpdb,
  kDatx,
};

// How texts are taken from a MaxMind DB file (paths) and from formats that
// keep a location as one text of fields (field numbers, from 1), and the
// character set and layout of tables (UTF-8, or GBK as Excel on Chinese
// Windows saves them).
struct ReadOptions : MmdbTextChoice {
  bool country_chosen = false;  // the country paths were chosen, not the default
  std::string language;         // .ipdb: the language read (empty: the first)
  TextEncoding table_encoding = TextEncoding::kUtf8;
  TableLayout table_layout;  // tables without a header line; integer addresses
  GeoLocations geo;          // GeoLite2 Blocks files: their Locations file
};

// Why a database of a format stopped: a bare reason ("" at a clean end),
// a second line that says where (may be empty), and whether the file is
// damaged (else it is sound, and the options asked for what it lacks).
struct ReadProblem {
  std::string why;
  std::string place;
  bool damaged = true;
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
// A header that agrees with the size, and index records in the head that
// check out one by one: more than a header alone.
inline constexpr int kProbeIndexChecked = 70;
// The user's own words: columns named for a table, or a name that ends in
// .csv or .tsv. More than a binary header that merely checks out, less
// than a text header that names what the file holds.
inline constexpr int kProbeNamed = 75;
inline constexpr int kProbeConsistent = 60;
inline constexpr int kProbeWeak = 25;
// Below this, a format is only tried.
inline constexpr int kProbeConfident = 50;

// What a writer is given besides the ranges, and what it tells back.
struct WriteSettings {
  std::string output;  // a path in UTF-8, or "-" for standard output (tables)
  bool tsv = false;    // tables: TSV, else CSV
  TextEncoding table_encoding = TextEncoding::kUtf8;
  bool bom = false;
  std::string database_type;  // MaxMind DB
  std::string description;
  std::uint64_t build_epoch = 0;
  bool alias_6to4 = false;
  std::string region_template;    // xdb and ip2region's source text
  Family family = Family::kIpv4;  // formats that hold one family a file
  std::string ipdb_fields;        // .ipdb: "COUNTRY,AREA", the names of the two fields
};
struct WriteSummary {
  std::uint64_t ranges = 0;
  std::uint64_t bytes = 0;
  std::string detail;              // ", 24-bit records"
  std::vector<std::string> notes;  // what a person should know of the file
};

// A format: how it is recognised, read and written. Formats read whole open an
// image of the file; tables are read as a stream by the CSV reader.
struct FormatInfo {
  DatabaseFormat format;
  const char* name;       // in messages: "17monipdb.dat", "CSV", ...
  bool whole;             // read from an image of the whole file; else streamed
  TextEncoding encoding;  // of its texts (a table's comes from the options)
  int (*probe)(const ProbeInput& input);
  // Opens an image as a database; false, with the problem, when the reader
  // refuses it. `*db` may be set either way.
  bool (*open)(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
               IpDatabasePtr* db, ReadProblem* problem);
  // Why reading stopped; empty at a clean end.
  ReadProblem (*problem)(const IpDatabase* db);
  // Whether the range just read has data (a range without says nothing of
  // its addresses); null: every range has.
  bool (*has_data)(const IpDatabase* db);
  // The range of an IPv6 address; null: the format is searched for IPv4
  // alone (through the database's `find`), or not at all.
  bool (*find6)(IpDatabase* db, IpRecord* record, Uint128 address);
  // The families a file of the format holds, and whether one file holds
  // one family only, either.
  FamilyChoice holds;
  bool one_family;
  // Read as lines of text: records in any order, laid out before a walk,
  // and a problem names its line.
  bool lines;
  // --country, --area and --join choose its texts.
  bool chooses_texts;
  // Writes `ranges` (the layered view: both families in address order, texts
  // in the format's character set, each at one address); null for a format
  // that is only read. False, with `*error` (the caller names the output),
  // and nothing replaced.
  bool (*write)(IpDatabase* ranges, const WriteSettings& settings, WriteSummary* summary,
                std::string* error);
  // Checks the writer's options before any input is read; null: none to
  // check. False, with `*error` naming the option.
  bool (*check)(const WriteSettings& settings, std::string* error);
};

extern const FormatInfo kFormats[];

const FormatInfo& format_info(DatabaseFormat format);

struct ProbeResult {
  const FormatInfo* best = nullptr;  // null when no format claims the file
  const FormatInfo* tied = nullptr;  // another format with the same score
  int score = 0;
};

ProbeResult probe_formats(const ProbeInput& input);

}  // namespace ipconv
