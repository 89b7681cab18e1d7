// One run of ipconv-build: read every input in turn, lay each over the ones
// before it, merge neighbouring ranges with the same location, and write the
// result in one format.
#pragma once

#include <string>
#include <vector>

#include "formats/database_file.h"

namespace ipconv {

enum class OutputFormat { kQqwry, kCsv, kTsv, kMmdb, kIpv6wry, kXdb, kRegionText, kIpdb };

// An input and the options that apply to it alone: the layout of a table
// without a header line.
struct BuildInput {
  std::string path;  // "-" is standard input
  TableLayout table_layout;
};

struct BuildJob {
  std::vector<BuildInput> inputs;
  std::string output;  // "-" is standard output
  OutputFormat format = OutputFormat::kQqwry;
  ReadOptions read_options;              // MaxMind DB inputs
  bool texts_chosen = false;             // --country, --area or --join was given
  bool strict = false;                   // refuse texts qqwry.dat cannot hold
  bool bom = false;                      // CSV and TSV output: a UTF-8 byte order mark
  std::string database_type = "ipconv";  // MaxMind DB output
  bool alias_6to4 = false;               // MaxMind DB output: 2002::/16 leads to IPv4
  FamilyChoice families;                 // the families the output keeps
  std::string region_template;           // xdb and region text output
  std::string ipdb_fields;               // .ipdb output: COUNTRY,AREA
};

inline constexpr int kBuildWritten = 0;
inline constexpr int kBuildFailed = 2;

// The format of the list of formats that writes an output format.
DatabaseFormat format_of_output(OutputFormat format);

// The format OUTPUT's name asks for: ".csv", ".tsv", ".mmdb", ".xdb", ".ipdb" or a
// name ending in "ipv6wry.db", in any case, else qqwry; standard output
// gets CSV.
OutputFormat output_format_of_name(const std::string& output);

// Runs the job; says what it read and wrote, or why it failed, on standard
// error. kBuildWritten, or kBuildFailed with nothing written.
int build_run(const BuildJob& job);

}  // namespace ipconv
