// ipconv-check: verifies a converted database against its source, looks
// addresses up in both, dumps a database of either format as CSV and
// compares two databases range by range.
//
//   ipconv-check verify [SOURCE] [OUTPUT]   exit 0 all ranges agree, 1 mismatch, 2 unusable file
//   ipconv-check lookup ADDRESS...          exit 0, or 2 when an address or a file is unusable
//   ipconv-check dump [--tsv] [FILE]        exit 0, 1 a text TSV cannot carry, 2 unusable file
//   ipconv-check diff A B                   exit 0 same locations, 1 some differ, 2 unusable file
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "check/database_file.h"
#include "database/source_reader.h"
#include "output/output_reader.h"
#include "platform/codepage.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

constexpr char kDefaultSource[] = "17monipdb.dat";
constexpr char kDefaultOutput[] = "qqwry.dat";
constexpr int kExitMismatch = 1;
constexpr int kExitUnusable = 2;

// Reads the whole file as bytes. It gives nullopt when the file cannot be opened or a read fails.
// An empty file gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool parse_dotted(const char* text, std::uint32_t* address) {
  std::uint32_t value = 0;
  const char* p = text;
  for (int octet = 0; octet < 4; ++octet) {
    // A dot comes before every octet but the first.
    if (octet > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    std::uint32_t part = 0;
    int digits = 0;
    // At most four digits are taken. A fourth makes `digits` 4, which the next check rejects, so a
    // long run of digits cannot overflow `part`.
    for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) {
      part = part * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    if (part > 255 || digits > 3) return false;
    value = (value << 8) | part;
  }
  if (*p != '\0') return false;
  *address = value;
  return true;
}

// Converts both texts from code page 936 to UTF-8 and joins them with one space.
std::string location(const std::string& country, const std::string& area) {
  return cp936_to_utf8(country) + " " + cp936_to_utf8(area);
}

// Only the first byte is checked. An empty text starts with its terminating zero, so it is false.
bool begins_like_redirect(const char* text) { return text[0] == 0x01 || text[0] == 0x02; }

// Reads a database file of either format. False when it cannot be read (said
// on standard error unless `quiet_if_missing`) or is neither format (`*error`
// says why, and `*error` is empty otherwise).
bool read_database(const char* path, DatabaseFile* file, bool quiet_if_missing,
                   std::string* error) {
  // Cleared so that a false return with an empty `*error` means the file could not be read at all.
  error->clear();
  auto bytes = read_file(path);
  if (!bytes) {
    if (!quiet_if_missing) std::fprintf(stderr, "ipconv-check: cannot read %s\n", path);
    return false;
  }
  return database_open(std::move(*bytes), file, error);
}

// Opens a database file of either format; prints why not and returns false.
bool open_database(const char* path, DatabaseFile* file) {
  std::string error;
  if (read_database(path, file, false, &error)) return true;
  // An empty error means read_file failed, which read_database has already reported.
  if (!error.empty())
    std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", path, error.c_str());
  return false;
}

// Opens a source database; prints why not and returns false.
bool open_source(const char* path, DatabaseFile* file, bool quiet_if_missing) {
  std::string error;
  const bool read = read_database(path, file, quiet_if_missing, &error);
  // A readable file of the output format is refused here, because callers use the source reader's
  // index and lookup.
  if (read && file->kind == DatabaseKind::kSource) return true;
  // Reports a file that was read but is of the wrong kind, or is neither format. A missing file
  // was already reported, or is meant to stay silent.
  if (read || !error.empty()) {
    std::fprintf(stderr, "ipconv-check: %s is not a usable source database (damaged or empty)\n",
                 path);
  }
  return false;
}

// Source entries whose text begins with 0x01 or 0x02: no reader of the
// output format can tell such a text from a redirect.
std::uint32_t count_unreadable_by_design(IpDatabase* source) {
  std::uint32_t count = 0;
  IpRecord record{};
  // Visits indexes from 0 upward until source_get has no record.
  for (std::uint32_t i = 0; source_get(source, &record, i); ++i) {
    if (begins_like_redirect(record.country) || begins_like_redirect(record.area)) ++count;
  }
  return count;
}

// The output range holding `address`, by bisection over the starts.
const OutputRange* find_range(const std::vector<OutputRange>& ranges, std::uint32_t address) {
  // After the loop, `lo` counts the ranges that start at or before `address`. The last of those
  // holds it unless it ends before it. With ranges 0-9, 10-19, 20-29 and address 15, `lo` is 2,
  // giving 10-19. The ranges must be sorted by start.
  std::size_t lo = 0;
  std::size_t hi = ranges.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ranges[mid].start <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo is 0 when there are no ranges or every range starts after `address`.
  if (lo == 0 || ranges[lo - 1].end < address) return nullptr;
  return &ranges[lo - 1];
}

// The output file, read whole: every range and the redirect counts.
struct Output {
  // The bytes are kept so verify can open them again for the walk and print their size.
  std::vector<std::uint8_t> file;
  std::vector<OutputRange> ranges;
  OutputStats stats;
};

// kMissing: the file could not be read, and this has already been said on standard error.
// kUnreadable: output_read refused it, with `*error` saying why.
enum class OutputOpen { kRead, kMissing, kUnreadable };

// Loads and reads an output file; `*error` says why it could not be read.
OutputOpen open_output(const char* path, Output* output, std::string* error) {
  auto file = read_file(path);
  if (!file) {
    std::fprintf(stderr, "ipconv-check: cannot read %s\n", path);
    return OutputOpen::kMissing;
  }
  output->file = std::move(*file);
  if (!output_read(output->file.data(), output->file.size(), &output->ranges, &output->stats,
                   error)) {
    return OutputOpen::kUnreadable;
  }
  return OutputOpen::kRead;
}

// Opens the source, which must be of the source format. Reads the output whole, and checks that
// its ranges tile the address space. Walks both files, stopping at the first mismatch, then prints
// statistics. Exit 0, 1 on a mismatch, or 2 when a file is unusable.
int verify(const char* source_path, const char* output_path) {
  DatabaseFile source;
  Output output;
  if (!open_source(source_path, &source, false)) return kExitUnusable;
  std::string error;
  switch (open_output(output_path, &output, &error)) {
    case OutputOpen::kRead:
      break;
    case OutputOpen::kMissing:
      return kExitUnusable;
    case OutputOpen::kUnreadable:
      // An unreadable output counts as a mismatch (exit 1), not damage (exit 2), when some source
      // texts start like redirects.
      if (const std::uint32_t by_design = count_unreadable_by_design(source.source.get())) {
        std::printf(
            "FAIL: %s cannot be read back (%s), because %u source entries have a text that "
            "begins with byte 0x01 or 0x02, which every reader of the format takes for a "
            "redirect: unreadable by design, not corruption\n",
            output_path, error.c_str(), by_design);
        return kExitMismatch;
      }
      std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", output_path, error.c_str());
      return kExitUnusable;
  }

  const auto& ranges = output.ranges;
  // The ranges must tile the address space in order, like the source's.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // The first range must start at 0, and each later one one past the end of the range before it.
    const std::uint32_t expected_start = i == 0 ? 0 : ranges[i - 1].end + 1;
    if (ranges[i].start != expected_start || ranges[i].end < ranges[i].start) {
      std::printf("FAIL: output range %zu starts at %s, expected %s\n", i,
                  dotted_address(ranges[i].start).c_str(), dotted_address(expected_start).c_str());
      return kExitMismatch;
    }
  }

  // Every source range must lie inside one output range with its location.
  DatabaseFile walked_output;
  // database_open takes its bytes by value, so this copies output.file. `output` keeps its own
  // bytes for the size printed below.
  if (!database_open(output.file, &walked_output, &error)) return kExitUnusable;
  std::uint32_t by_design = 0;
  bool failed = false;
  // The source walks as `a` and the output as `b`, so step.a is the source range and step.b the
  // output range.
  const WalkResult walked = database_walk(
      &source, source_path, &walked_output, output_path,
      [&](const WalkStep& step) {
        const LocatedRange* in = step.a;
        const LocatedRange* out = step.b;
        // The source has ended while the output goes on. step.start - 1 is the last address the
        // source covered.
        if (in == nullptr) {
          std::printf("FAIL: output ends at %s, source at %s\n",
                      dotted_address(ranges.back().end).c_str(),
                      dotted_address(step.start - 1).c_str());
        } else if (out == nullptr || out->start > in->start || out->end < in->end) {
          std::printf("FAIL: %s (source range %s-%s) is not covered by one output range\n",
                      dotted_address(in->start).c_str(), dotted_address(in->start).c_str(),
                      dotted_address(in->end).c_str());
        } else if (begins_like_redirect(in->country.c_str()) ||
                   begins_like_redirect(in->area.c_str())) {
          ++by_design;  // a reader of the format takes the first byte for a redirect
          return true;
        } else if (!same_location(*in, *out)) {
          std::printf("FAIL: %s\n  source: %s\n  output: %s\n", dotted_address(in->start).c_str(),
                      location(in->country, in->area).c_str(),
                      location(out->country, out->area).c_str());
        } else {
          return true;
        }
        // Each failure above is printed once. The walk then stops, so only the first mismatch is
        // shown.
        failed = true;
        return false;
      },
      &error);
  // The error already names the damaged file, through database_walk.
  if (walked == WalkResult::kDamaged) {
    std::fprintf(stderr, "ipconv-check: %s\n", error.c_str());
    return kExitUnusable;
  }
  if (failed) return kExitMismatch;

  // The size the file would have with no texts referred to: 8 bytes, plus 7 per range, plus 4 per
  // range and each text with one byte more. The gap between this and the real size is printed as
  // bytes saved.
  std::uint64_t inline_size = 8 + std::uint64_t{7} * ranges.size();
  for (const OutputRange& r : ranges) inline_size += 4 + r.country.size() + 1 + r.area.size() + 1;
  std::printf("OK: every address of %s resolves to the same location in %s\n", source_path,
              output_path);
  std::printf("  source entries          %u\n", source.source->count);
  std::printf("  output ranges           %zu\n", ranges.size());
  std::printf("  output size             %zu bytes\n", output.file.size());
  std::printf("  texts referred to       %u\n", output.stats.text_redirects);
  std::printf("  pairs referred to       %u\n", output.stats.pair_redirects);
  // Signed, because the real file can be larger than the estimate.
  std::printf("  bytes saved             %lld\n",
              static_cast<long long>(inline_size) - static_cast<long long>(output.file.size()));
  if (by_design != 0) {
    std::printf(
        "  unreadable by design    %u source entries whose text begins with byte 0x01 or 0x02\n",
        by_design);
  }
  return 0;
}

// The output file is required, and the source is optional. An address that does not parse sets
// exit 2, but the remaining addresses are still looked up.
int lookup(int count, char** addresses) {
  Output output;
  std::string error;
  switch (open_output(kDefaultOutput, &output, &error)) {
    case OutputOpen::kRead:
      break;
    case OutputOpen::kUnreadable:
      std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", kDefaultOutput, error.c_str());
      return kExitUnusable;
    case OutputOpen::kMissing:
      return kExitUnusable;
  }
  DatabaseFile source;
  // A missing source is silent. A source that is present but unusable is reported, and lookup goes
  // on with the output alone.
  const bool have_source = open_source(kDefaultSource, &source, true);
  int status = 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t address;
    if (!parse_dotted(addresses[i], &address)) {
      std::fprintf(stderr, "ipconv-check: not a dotted IPv4 address: %s\n", addresses[i]);
      status = kExitUnusable;
      continue;
    }
    std::printf("%s\n", dotted_address(address).c_str());
    if (const OutputRange* r = find_range(output.ranges, address)) {
      std::printf("  %-14s %s-%s  %s\n", kDefaultOutput, dotted_address(r->start).c_str(),
                  dotted_address(r->end).c_str(), location(r->country, r->area).c_str());
    } else {
      std::printf("  %-14s not found\n", kDefaultOutput);
    }
    if (!have_source) continue;
    IpRecord record{};
    // The source is searched by its own index, not by find_range over the output's ranges.
    if (source_find(source.source.get(), &record, address)) {
      std::printf("  %-14s %s-%s  %s\n", kDefaultSource, dotted_address(record.start).c_str(),
                  dotted_address(record.end).c_str(),
                  location(record.country, record.area).c_str());
    } else {
      std::printf("  %-14s not found\n", kDefaultSource);
    }
  }
  return status;
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, with each quote doubled.
void append_csv_field(std::string* line, std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    *line += utf8;
    return;
  }
  *line += '"';
  for (const char c : utf8) {
    if (c == '"') *line += '"';
    *line += c;
  }
  *line += '"';
}

// TSV has no quoting, so these characters would break the row and column structure.
bool has_tab_or_line_break(std::string_view text) {
  return text.find_first_of("\t\r\n") != std::string_view::npos;
}

// Writes a header and then one row per range as it is read. Exit 1 when a TSV row cannot carry a
// text. Exit 2 when the file is damaged or standard output fails.
int dump(const char* path, bool tsv) {
  DatabaseFile file;
  if (!open_database(path, &file)) return kExitUnusable;
  platform_binary_stdout();  // the line ends are the format's own
  const char separator = tsv ? '\t' : ',';
  // CR LF for CSV, as RFC 4180 writes rows; LF for TSV.
  const char* line_end = tsv ? "\n" : "\r\n";
  std::string line = std::string("start") + separator + "end" + separator + "country" + separator +
                     "area" + line_end;
  std::fwrite(line.data(), 1, line.size(), stdout);

  // Rows go out as they are read; the strings keep their storage.
  LocatedRange range;
  std::string country;
  std::string area;
  std::string error;
  std::size_t replaced_texts = 0;
  while (database_next(&file, &range, &error)) {
    country.clear();
    area.clear();
    // A non-zero result is counted as one text that needed replacement, however many bytes were
    // replaced in it.
    replaced_texts += cp936_append_utf8(range.country, &country) != 0;
    replaced_texts += cp936_append_utf8(range.area, &area) != 0;
    line.clear();
    append_dotted(&line, range.start);
    line += separator;
    append_dotted(&line, range.end);
    line += separator;
    if (!tsv) {
      append_csv_field(&line, country);
      line += ',';
      append_csv_field(&line, area);
    } else if (has_tab_or_line_break(country) || has_tab_or_line_break(area)) {
      // Flushes first, so the rows already written come out before the message.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "ipconv-check: range %s-%s: a text holds a tab or a line break, which TSV "
                   "cannot carry; dump it as CSV\n",
                   dotted_address(range.start).c_str(), dotted_address(range.end).c_str());
      return kExitMismatch;
    } else {
      line += country;
      line += '\t';
      line += area;
    }
    line += line_end;
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  // database_next returns false both at the end and on damage. Only damage leaves an error.
  if (!error.empty()) {
    std::fprintf(stderr, "ipconv-check: %s is damaged: %s\n", path, error.c_str());
    return kExitUnusable;
  }
  if (replaced_texts != 0) {
    std::fprintf(stderr,
                 "ipconv-check: %zu texts hold bytes that are not code page 936; they show "
                 "U+FFFD there\n",
                 replaced_texts);
  }
  // A failed write to standard output turns an otherwise complete dump into exit 2.
  return std::ferror(stdout) ? kExitUnusable : 0;
}

// A differing stretch of addresses and the locations both files give it.
struct Difference {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool in_a = false;
  bool in_b = false;
  // Copies, because the step's pointers refer to ranges that database_walk overwrites when it
  // reads on.
  LocatedRange a;
  LocatedRange b;
};

// A file with no range for the stretch shows "(no range)" in place of a location.
std::string location_or_none(bool present, const LocatedRange& range) {
  return present ? location(range.country, range.area) : "(no range)";
}

// Whether `step` differs in the same way as `pending`, right behind it.
bool continues(const Difference& pending, const WalkStep& step) {
  return pending.end + 1 == step.start && pending.in_a == (step.a != nullptr) &&
         pending.in_b == (step.b != nullptr) &&
         (step.a == nullptr || same_location(pending.a, *step.a)) &&
         (step.b == nullptr || same_location(pending.b, *step.b));
}

// Walks both files and merges adjacent differing steps, printing each merged stretch with both
// locations. Exit 0 when every address agrees, 1 when some differ, 2 when a file is unusable.
int diff(const char* a_path, const char* b_path) {
  DatabaseFile a;
  DatabaseFile b;
  if (!open_database(a_path, &a) || !open_database(b_path, &b)) return kExitUnusable;
  std::printf("--- %s\n+++ %s\n", a_path, b_path);

  Difference pending;
  bool have_pending = false;
  std::uint64_t ranges = 0;
  std::uint64_t addresses = 0;
  // Prints the pending difference, if there is one, and adds it to the totals.
  const auto flush = [&] {
    if (!have_pending) return;
    std::printf("%s-%s\n  - %s\n  + %s\n", dotted_address(pending.start).c_str(),
                dotted_address(pending.end).c_str(),
                location_or_none(pending.in_a, pending.a).c_str(),
                location_or_none(pending.in_b, pending.b).c_str());
    ++ranges;
    addresses += std::uint64_t{pending.end} - pending.start + 1;
    have_pending = false;
  };
  std::string error;
  const WalkResult walked = database_walk(
      &a, a_path, &b, b_path,
      [&](const WalkStep& step) {
        // An agreeing stretch ends any pending difference.
        if (step.a != nullptr && step.b != nullptr && same_location(*step.a, *step.b)) {
          flush();
        } else if (have_pending && continues(pending, step)) {
          pending.end = step.end;  // the same difference goes on
        } else {
          flush();
          pending.start = step.start;
          pending.end = step.end;
          pending.in_a = step.a != nullptr;
          pending.in_b = step.b != nullptr;
          if (step.a != nullptr) pending.a = *step.a;
          if (step.b != nullptr) pending.b = *step.b;
          have_pending = true;
        }
        return true;
      },
      &error);
  if (walked == WalkResult::kDamaged) {
    std::fflush(stdout);
    std::fprintf(stderr, "ipconv-check: %s\n", error.c_str());
    return kExitUnusable;
  }
  // The last difference is still pending when the walk ends.
  flush();
  if (ranges == 0) {
    std::printf("no difference: every address has the same location in both\n");
    return 0;
  }
  std::printf("%llu ranges differ, %llu addresses in all\n",
              static_cast<unsigned long long>(ranges), static_cast<unsigned long long>(addresses));
  return kExitMismatch;
}

constexpr char kUsage[] =
    "usage: ipconv-check verify [SOURCE [OUTPUT]]\n"
    "       ipconv-check lookup ADDRESS...\n"
    "       ipconv-check dump [--tsv] [FILE]\n"
    "       ipconv-check diff A B\n"
    "       ipconv-check --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Checks IPv4 location databases of the source format (17monipdb.dat) and the\n"
    "output format (qqwry.dat); dump and diff tell the two apart by their content.\n"
    "Texts are shown as UTF-8.\n"
    "\n"
    "  verify [SOURCE [OUTPUT]]  check that every address of SOURCE (17monipdb.dat)\n"
    "                            has the same location in OUTPUT (qqwry.dat)\n"
    "  lookup ADDRESS...         the range and location of each address in\n"
    "                            qqwry.dat, and in 17monipdb.dat when present\n"
    "  dump [--tsv] [FILE]       every range of FILE as CSV with a header line\n"
    "                            start,end,country,area and CR LF line ends; with\n"
    "                            --tsv tab-separated, LF line ends, no quoting.\n"
    "                            FILE: qqwry.dat if present, else 17monipdb.dat\n"
    "  diff A B                  every range of addresses whose location differs\n"
    "                            between A and B, with both locations, then a summary\n"
    "\n"
    "Examples:\n"
    "  ipconv-check verify\n"
    "  ipconv-check lookup 114.114.114.114\n"
    "  ipconv-check dump qqwry.dat > ranges.csv\n"
    "  ipconv-check diff old/qqwry.dat qqwry.dat\n"
    "\n"
    "Exit status: 0 success (for diff: no difference); 1 a mismatch (verify), a\n"
    "difference (diff) or a text TSV cannot carry (dump --tsv); 2 a missing or\n"
    "damaged file, or a wrong command line.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUnusable;
}

// True when the file can be opened for reading.
bool file_exists(const char* path) { return static_cast<bool>(std::ifstream(path)); }

}  // namespace
}  // namespace ipconv

// Each command needs an exact shape of arguments. Anything else prints the usage and exits 2.
int main(int argc, char** argv) {
  using namespace ipconv;
  const auto is = [&](int i, const char* word) {
    return argc > i && std::strcmp(argv[i], word) == 0;
  };
  if (argc == 2 && is(1, "--help")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && is(1, "--version")) {
    std::puts("ipconv-check " IPCONV_VERSION);
    return 0;
  }
  // Zero, one or two paths; a missing one takes the default name.
  if (is(1, "verify") && argc <= 4) {
    return verify(argc > 2 ? argv[2] : kDefaultSource, argc > 3 ? argv[3] : kDefaultOutput);
  }
  if (is(1, "lookup") && argc >= 3) return lookup(argc - 2, argv + 2);
  if (is(1, "dump")) {
    // --tsv counts only as the word right after dump.
    const bool tsv = is(2, "--tsv");
    const int file_at = tsv ? 3 : 2;
    if (argc > file_at + 1) return usage();
    if (argc == file_at + 1) return dump(argv[file_at], tsv);
    // With no FILE, the output file is dumped if it can be opened, else the source.
    return dump(file_exists(kDefaultOutput) ? kDefaultOutput : kDefaultSource, tsv);
  }
  if (is(1, "diff") && argc == 4) return diff(argv[2], argv[3]);
  return usage();
}
