// One run of ipconv-build: read every input in turn, lay each over the ones
// before it, merge neighbouring ranges with the same location, and write the
// result in one format.
#pragma once

#include <string>
#include <vector>

#include "formats/database_file.h"

namespace ipconv {

// An input and the options that apply to it alone: the layout of a table
// without a header line (--columns, --ipv6-integers).
struct BuildInput {
  std::string path;  // "-" is standard input
  OptionValues table_options;
};

struct BuildJob {
  std::vector<BuildInput> inputs;
  std::string output;              // "-" is standard output
  const Format* format = nullptr;  // of the output
  ReadOptions read_options;        // the read options given, for every input
  OptionValues write_options;      // the output's options given
  FamilyChoice families;           // the families the output keeps
  bool quiet = false;              // errors alone on standard error
};

inline constexpr int kBuildWritten = 0;
inline constexpr int kBuildFailed = 2;

// Runs the job; says what it read and wrote, or why it failed, on standard
// error. kBuildWritten, or kBuildFailed with nothing written.
int build_run(const BuildJob& job);

}  // namespace ipconv
