// A database file of any format ipconv reads, told apart by its content
// (the probes of formats/format_list.h), read through its format's reader
// record by record: texts come in the file's own character set (GBK for
// 17monipdb.dat and qqwry.dat, UTF-8 for the others). Also the walk of two
// files side by side, for diff and verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/format.h"
#include "formats/format_list.h"
#include "platform/file_image.h"
#include "platform/platform.h"
#include "ranges/ip_database.h"
#include "ranges/layer_map.h"
#include "text/text_encoding.h"

namespace ipconv {

struct DatabaseFile {
  std::string path;  // as given; "-" is standard input
  const Format* format = nullptr;
  // The file is sound, and its reader refused the options (texts chosen
  // that the file does not have).
  bool options_refused = false;
  TextEncoding encoding = TextEncoding::kGbk;
  FileImage image;     // binary formats, loaded whole
  InputStream stream;  // CSV and TSV, read as they come
  IpDatabasePtr db;
  std::uint32_t position = 0;  // records read so far
  // For database_next: texts in UTF-8 whatever the file holds, and where
  // the next range must start.
  bool texts_as_utf8 = false;
  Family family = Family::kIpv4;  // of the last range read
  Uint128 next_start = 0;
  bool ended = false;                // the last range ended at the family's last address
  std::unique_ptr<LayerMap> layers;  // a table read whole by database_file_lay_out
  Location found;                    // the fields of the range a search of `layers` found
};

// The format of an opened file as a person names it: "TSV" for a table
// with TABs, else its format's name.
const char* database_file_format_name(const DatabaseFile* file);

// Opens `path` ("-": CSV or TSV on standard input). False, with `*error`
// a message that begins with the path ("PATH: REASON"; for a damaged file a
// second line says where), when it cannot be read, is not a database, or is
// recognisably one format and damaged.
bool database_file_open(const std::string& path, const ReadOptions& options, DatabaseFile* file,
                        std::string* error);

// Opens a file image already in memory, as database_file_open does a file.
bool database_file_open_image(const std::string& name, FileImage image, const ReadOptions& options,
                              DatabaseFile* file, std::string* error);

// The next record, with texts valid until the next call. False at the end,
// with `*error` empty, or when the file breaks, with `*error` saying so.
bool database_file_get(DatabaseFile* file, IpRecord* record, std::string* error);

// The range that holds `address` in a file that can be searched by
// address (the binary formats, and tables and region text once laid out);
// false when none does, when the range has no location, or when the file
// cannot be searched.
bool database_file_find(DatabaseFile* file, const IpAddress& address, IpRecord* record);
bool database_file_searchable(const DatabaseFile* file);

// Whether `record`, the record just read, is covered by the file. A MaxMind
// DB has ranges without data: they are handed out with empty texts to keep
// the ranges following one another, but they say nothing of those
// addresses; nor does a range of any format whose texts are all empty.
bool database_file_covers(const DatabaseFile* file, const IpRecord& record);
// Whether the file has data for the record just read, whatever its texts.
bool database_file_has_data(const DatabaseFile* file);
// What stopped the file's reader (a search too), worded as
// database_file_get words it; empty while nothing has.
std::string database_file_error(const DatabaseFile* file);

// Reads a table whole and lays its rows out as ipconv-build does (a later
// row overrides an earlier one, gaps get the empty location), so that its
// ranges follow one another from 0.0.0.0 to 255.255.255.255 like those of
// the other formats. Nothing for the other formats. False, with `*error`,
// on a bad row.
bool database_file_lay_out(DatabaseFile* file, std::string* error);

struct LocatedRange {
  Family family = Family::kIpv4;
  Uint128 start = 0;
  Uint128 end = 0;
  std::string country;
  std::string area;
  // The reader's key of the texts (IpRecord's text_key) and the file it
  // belongs to: texts of one key are copied and compared once, however
  // many ranges of the file have them.
  std::uint32_t text_key = kUnknownTexts;
  const DatabaseFile* keyed_by = nullptr;
};

// Reads the next range for a walk: copied texts (not again when they are
// those `*range` holds by the reader's key), and a check that ranges
// follow one another from 0.0.0.0 to 255.255.255.255 without a gap or an
// overlap, then, if the file holds IPv6, from :: to the last IPv6 address.
// False at the end, with `*error` empty, or when the file breaks.
bool database_next(DatabaseFile* file, LocatedRange* range, std::string* error);

// One step of a walk: [start, end] is a stretch of addresses of one family
// inside which neither file changes range; `a` and `b` are the ranges of
// each that hold it, or null where that file has no range there. IPv4 comes
// first, then IPv6 where either file holds it.
struct WalkStep {
  Family family;
  Uint128 start;
  Uint128 end;
  const LocatedRange* a;
  const LocatedRange* b;
};

enum class WalkResult { kDone, kStopped, kDamaged };

// Walks both files together in one pass, range by range, and calls
// `visit(step)` for each step in address order until it returns false
// (kStopped), both files end (kDone) or one breaks (kDamaged, `*error`).
template <typename Visit>
WalkResult database_walk(DatabaseFile* a, DatabaseFile* b, Visit visit, std::string* error);

bool same_location(const LocatedRange& a, const LocatedRange& b);

// ---------------------------------------------------------------------------

template <typename Visit>
WalkResult database_walk(DatabaseFile* a, DatabaseFile* b, Visit visit, std::string* error) {
  LocatedRange ra, rb;
  bool have_a = false;
  bool have_b = false;
  // Fetches the next range of one side; a damaged file ends the walk.
  const auto advance = [error](DatabaseFile* file, LocatedRange* range, bool* have) {
    *have = database_next(file, range, error);
    return *have || error->empty();
  };
  if (!advance(a, &ra, &have_a) || !advance(b, &rb, &have_b)) return WalkResult::kDamaged;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    const Uint128 last = family_max(family);
    Uint128 at = 0;
    for (;;) {
      const bool in_a = have_a && ra.family == family;
      const bool in_b = have_b && rb.family == family;
      if (!in_a && !in_b) break;
      // Both sides start every range where the last one ended, so the step
      // runs from `at` to the nearer of the current ends.
      Uint128 end = last;
      if (in_a) end = ra.end;
      if (in_b && rb.end < end) end = rb.end;
      if (!visit(WalkStep{family, at, end, in_a ? &ra : nullptr, in_b ? &rb : nullptr})) {
        return WalkResult::kStopped;
      }
      if (in_a && ra.end == end && !advance(a, &ra, &have_a)) return WalkResult::kDamaged;
      if (in_b && rb.end == end && !advance(b, &rb, &have_b)) return WalkResult::kDamaged;
      if (end == last) break;
      at = end + 1;
    }
  }
  return WalkResult::kDone;
}

}  // namespace ipconv
