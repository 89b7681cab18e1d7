// A database file of either format, told apart by its content and read range
// by range in address order, and the walk of two such files side by side.
// Used by ipconv-check's dump, diff and verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "output/output_reader.h"

namespace ipconv {

enum class DatabaseKind {
  kSource,  // the 17monipdb.dat format; records as the converter sees them
  kOutput,  // the qqwry.dat format; ranges as a reader of the format sees them
};

struct LocatedRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string country;  // GBK
  std::string area;     // GBK
};

struct DatabaseFile {
  std::vector<std::uint8_t> bytes;
  DatabaseKind kind = DatabaseKind::kSource;
  IpDatabasePtr source;  // kSource
  OutputCursor output;   // kOutput
  OutputRange output_range;
  std::uint32_t position = 0;    // ranges read so far
  std::uint32_t next_start = 0;  // where the next range must start
  bool ended = false;            // the last range ended at 255.255.255.255
};

// Takes `bytes` as a database: the output format when its header matches the
// file's size, else the source format when its header and index open. False,
// with `*error` saying why, when it is neither.
bool database_open(std::vector<std::uint8_t> bytes, DatabaseFile* file, std::string* error);

// Reads the next range. False at the end, with `*error` empty, or when the
// file is damaged, with `*error` saying where: a range that cannot be read,
// or ranges that do not follow one another from 0.0.0.0 without a gap.
bool database_next(DatabaseFile* file, LocatedRange* range, std::string* error);

// One step of a walk: [start, end] is a stretch of addresses inside which
// neither file changes range; `a` and `b` are the ranges of each that hold
// it, or null where that file has no more ranges.
struct WalkStep {
  std::uint32_t start;
  std::uint32_t end;
  const LocatedRange* a;
  const LocatedRange* b;
};

enum class WalkResult { kDone, kStopped, kDamaged };

// Walks both files together in one pass, range by range, and calls
// `visit(step)` for each step in address order until it returns false
// (kStopped), both files end (kDone) or one is damaged (kDamaged, with
// `*error` naming the file by `a_name` or `b_name`).
template <typename Visit>
WalkResult database_walk(DatabaseFile* a, const char* a_name, DatabaseFile* b, const char* b_name,
                         Visit visit, std::string* error);

bool same_location(const LocatedRange& a, const LocatedRange& b);

// An address in dotted form ("1.2.3.4").
void append_dotted(std::string* out, std::uint32_t address);
std::string dotted_address(std::uint32_t address);

// ---------------------------------------------------------------------------

template <typename Visit>
WalkResult database_walk(DatabaseFile* a, const char* a_name, DatabaseFile* b, const char* b_name,
                         Visit visit, std::string* error) {
  LocatedRange ra, rb;
  bool have_a = false;
  bool have_b = false;
  // Fetches the next range of one side; a damaged file ends the walk.
  const auto advance = [error](DatabaseFile* file, const char* name, LocatedRange* range,
                               bool* have) {
    *have = database_next(file, range, error);
    if (!*have && !error->empty()) {
      *error = std::string(name) + ": " + *error;
      return false;
    }
    return true;
  };
  if (!advance(a, a_name, &ra, &have_a) || !advance(b, b_name, &rb, &have_b)) {
    return WalkResult::kDamaged;
  }
  std::uint32_t at = 0;
  while (have_a || have_b) {
    // Both sides start every range where the last one ended, so the step
    // runs from `at` to the nearer of the current ends.
    std::uint32_t end = UINT32_MAX;
    if (have_a) end = ra.end;
    if (have_b && rb.end < end) end = rb.end;
    if (!visit(WalkStep{at, end, have_a ? &ra : nullptr, have_b ? &rb : nullptr})) {
      return WalkResult::kStopped;
    }
    const bool a_done = have_a && ra.end == end;
    const bool b_done = have_b && rb.end == end;
    if (a_done && !advance(a, a_name, &ra, &have_a)) return WalkResult::kDamaged;
    if (b_done && !advance(b, b_name, &rb, &have_b)) return WalkResult::kDamaged;
    if (end == UINT32_MAX) break;
    at = end + 1;
  }
  return WalkResult::kDone;
}

}  // namespace ipconv
