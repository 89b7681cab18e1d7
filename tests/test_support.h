// Test fixtures: tiny source images, a fake database, temporary folders and
// a runner for the real binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formats/database_file.h"
#include "ranges/ip_database.h"
#include "ranges/layer_map.h"

namespace ipconv::test {

// Builds a source image entry by entry. Texts are stored in the order given,
// each at its own offset; the first-octet index is computed from the ends.
struct SourceImageBuilder {
  struct Entry {
    std::uint32_t end;
    std::string text;
  };
  std::vector<Entry> entries;
  std::uint32_t header_extra = 0;  // added to the header word (0 to 7 keep the count)

  SourceImageBuilder& add(std::uint32_t end, std::string text) {
    entries.push_back({end, std::move(text)});
    return *this;
  }
  std::vector<std::uint8_t> build() const;
};

// The one-entry image of the format's worked example: 0.0.0.0 to
// 255.255.255.255, "CN\tBJ\tBJ\t".
std::vector<std::uint8_t> worked_example_image();

// A .datx image of `records` (each the end of a range and its text), each
// text stored once in the order given; the prefix table is left zero, as
// readers need not use it.
struct DatxRecord {
  std::uint32_t end;
  std::string text;
};
std::vector<std::uint8_t> datx_image(const std::vector<DatxRecord>& records);

// A source database over its own copy of an image, opened at once.
struct OpenedSource {
  std::vector<std::uint8_t> image;
  IpDatabasePtr db;
  bool opened;
  explicit OpenedSource(std::vector<std::uint8_t> bytes);
};

// A file of tests/data, as the programs under test name it (under Wine the
// host's root is drive Z:).
std::string test_data_path(const std::string& name);

// Opens bytes held in memory as database_file_open does a file.
bool open_database_bytes(const std::vector<std::uint8_t>& bytes, DatabaseFile* file,
                         std::string* error, const std::string& name = "db",
                         const ReadOptions& options = {});

// A database over a vector of records, with its own operations table.
struct FakeRecord {
  std::uint32_t start;
  std::uint32_t end;
  std::string country;
  std::string area;
  bool operator==(const FakeRecord&) const = default;
};
void PrintTo(const FakeRecord& record, std::ostream* out);

// Every record of `db`, pulled with `get` from position 0 on.
std::vector<FakeRecord> records_of(IpDatabase* db);

// A range of either family, as a database hands it out.
struct FamilyRange {
  Family family;
  Uint128 start;
  Uint128 end;
  std::string country;
  std::string area;
  bool operator==(const FamilyRange&) const = default;
};

// Every record of `db`, both families.
std::vector<FamilyRange> ranges_of(IpDatabase* db);

// "FIRST-LAST COUNTRY|AREA", for messages and tables of expected ranges.
std::string range_line(const FamilyRange& range);

// The lines of every range of `db` that has data, or of every range with
// " (no data)" after those without when `mark` is set.
std::vector<std::string> range_lines(IpDatabase* db, bool mark = false);

// A range of either family in text, as tables of test cases give them.
struct RangeRow {
  const char* start;
  const char* end;
  const char* country;
  const char* area;
};

// The i-th of a run of random IPv4 ranges for oracle tests: lengths of
// many sizes, texts from a few countries, a third without an area (the
// area `area_prefix` and a number).
struct RandomRange {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t length;  // end - start, before it is cut at the last address
  std::string country;
  std::string area;
};
RandomRange random_ipv4_range(std::minstd_rand* random, int i, const std::string& area_prefix);

// Adds the rows to the map, a record each (UTF-8 texts), and commits it.
void lay_out_rows(LayerMap* map, const std::vector<RangeRow>& rows);

// Runs node with `args` (a script first) and `input` on standard input;
// the lines it printed. The run must succeed.
std::vector<std::string> node_lines(const std::vector<std::string>& args, const std::string& input);

struct FakeDatabase {
  std::vector<FakeRecord> records;
  std::uint32_t fail_at = UINT32_MAX;  // get fails from this position on
  bool reuse_buffers = false;          // hand texts out in one shared buffer
  bool throw_bad_alloc = false;        // get throws std::bad_alloc
  std::string country_buffer;
  std::string area_buffer;
  IpDatabase db{};

  explicit FakeDatabase(std::vector<FakeRecord> list, bool with_get = true);
  IpDatabase* get() { return &db; }
};

// The output file the writer assembles from `db`, or from `records`, as bytes.
std::vector<std::uint8_t> output_file_of(IpDatabase* db);
std::vector<std::uint8_t> output_file_of(const std::vector<FakeRecord>& records);

struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> read(const std::string& name) const;
};

struct RunResult {
  std::string output;  // standard output, bytes as written
  std::string error;   // standard error, bytes as written
  int exit_status = -1;
};

// Runs the real ipconv in `dir` with standard input at end of file;
// `file_size_limit` (bytes, 0 for none; POSIX only) is set with setrlimit in
// the child, with SIGXFSZ ignored.
RunResult run_ipconv(const std::filesystem::path& dir, std::uint64_t file_size_limit = 0);

// Runs `program` with `args` in `dir` the same way; `input`, when given, is
// written to its standard input.
RunResult run_program(const std::filesystem::path& dir, const char* program,
                      const std::vector<std::string>& args, std::uint64_t file_size_limit = 0,
                      const std::string* input = nullptr);

// True when the tests run with rights that ignore file permissions (root on
// POSIX systems).
bool is_root();

// Runs ipconv once in each of `dirs`, several at a time and without leak
// checking, and returns what each printed.
std::vector<RunResult> run_ipconv_in_each(const std::vector<std::filesystem::path>& dirs);

// `text` as a program writes it to standard output: with CR LF line ends on
// Windows, where standard output is in text mode.
std::string console_text(const std::string& text);

// The console output of a run that got as far as `messages`.
std::string expected_output(const std::string& messages);

// `length` pseudo-random lowercase letters, the same for the same seed.
std::string random_letters(std::size_t length, std::uint32_t seed);

std::string hex(const std::vector<std::uint8_t>& bytes);

// The full path of the Linux program `name`, found in PATH or the system
// folders (/usr/sbin, /sbin), for tests that check our files with the
// programs that load them; empty when it is not there, and always under
// Windows, which runs none of them.
std::string program_path(const char* name);

// One damaged copy of a sound file: a value written over its bytes at `at`
// (in `bytes` bytes, little- or big-endian), or the file cut to `at` bytes
// when `bytes` is 0; reading it must stop with the reason `why`.
enum class Endian { kLittle, kBig };
struct Corruption {
  const char* note;
  std::size_t at;
  std::uint64_t value;
  unsigned bytes;
  std::string why;
};

// The damaged copy a case makes of `sound`.
std::vector<std::uint8_t> corrupted(const std::vector<std::uint8_t>& sound, const Corruption& c,
                                    Endian endian);

// Checks that `sound` reads whole (`read` gives "") and that each case's
// copy is refused with its reason; `read` opens and reads every range of a
// file and gives why it stopped, or "".
void expect_refusals(const std::vector<std::uint8_t>& sound, const std::vector<Corruption>& cases,
                     Endian endian,
                     const std::function<std::string(const std::vector<std::uint8_t>&)>& read);

// Why reading `bytes` as a database file of any format stopped, or "": it
// is opened as database_file_open_image opens one, and every range read.
std::string database_error(const std::vector<std::uint8_t>& bytes, const ReadOptions& options = {});

// Sets an environment variable of the test process, which the programs it
// runs inherit.
void set_environment(const char* name, const char* value);

}  // namespace ipconv::test
