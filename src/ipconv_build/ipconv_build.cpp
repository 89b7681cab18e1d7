// ipconv-build: writes qqwry.dat, CSV, TSV or MaxMind DB from databases of
// any format, laid over one another. The command line is parsed here; the
// work is in build_job.cpp.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "ipconv_build/build_job.h"
#include "cli/arguments.h"
#include "cli/text_choice_options.h"
#include <CLI/CLI.hpp>

namespace {

constexpr char kFooter[] =
    "\n"
    "Inputs are told apart by content: 17monipdb.dat, qqwry.dat, MaxMind DB, CSV or\n"
    "TSV with a header line (start,end,country,area, or network instead of start\n"
    "and end). For every address the last input that covers it gives its location,\n"
    "and within one CSV a later row overrides an earlier one; addresses no input\n"
    "covers get an empty location. Neighbouring ranges with the same location merge.\n"
    "\n"
    "A MaxMind DB layer covers only the addresses it has data for.\n"
    "\n"
    "FORMAT comes from -f, else from OUTPUT's extension, in any case: .csv, .tsv,\n"
    ".mmdb, and any other is qqwry. OUTPUT '-' is standard output (CSV unless -f\n"
    "tsv). Tables are read and written in UTF-8, or GBK with --encoding gbk.\n"
    "\n"
    "A MaxMind DB input gives its IPv4 part; its texts are the values at --country\n"
    "and --area, paths of map keys and array indexes apart by dots, several joined\n"
    "with '+'; a path that finds a text in no record is refused, naming the keys\n"
    "the records have. A MaxMind DB output holds, for every address with a\n"
    "location, the map {\"area\": ..., \"country\": ...}, under ::/96 and\n"
    "::ffff:0:0/96 of an IPv6 tree; build_epoch comes from SOURCE_DATE_EPOCH when set.\n"
    "A file is replaced in one step, only once it is whole.\n"
    "\n"
    "Examples:\n"
    "  ipconv-build -o qqwry.dat ranges.csv\n"
    "  ipconv-build -o qqwry.dat published/qqwry.dat my-networks.csv\n"
    "  ipconv-build -o ranges.csv qqwry.dat\n"
    "  ipconv-build -o ipv4.mmdb qqwry.dat\n"
    "  ipconv-build -o qqwry.dat --country country.names.zh-CN --area city.names.zh-CN City.mmdb\n"
    "  ipconv-build -o ranges.csv --encoding gbk excel-gbk.csv\n"
    "\n"
    "Exit status: 0 written; 2 a bad input or a failure, and nothing written.\n"
    "Manual: man ipconv-build\n";

}  // namespace

int main(int raw_argc, char** raw_argv) {
  using namespace ipconv;
  Utf8Arguments arguments(raw_argc, raw_argv);
  const int argc = arguments.count();
  char** argv = arguments.values();
  CLI::App app(
      "Writes qqwry.dat, CSV, TSV or MaxMind DB from IPv4 location databases of any "
      "format.",
      "ipconv-build");
  app.set_version_flag("--version", "ipconv-build " IPCONV_VERSION);
  app.footer(kFooter);

  BuildJob job;
  std::string format_name;
  const std::map<std::string, OutputFormat> formats = {
      {"qqwry", OutputFormat::kQqwry},
      {"csv", OutputFormat::kCsv},
      {"tsv", OutputFormat::kTsv},
      {"mmdb", OutputFormat::kMmdb},
  };
  app.add_option("-f,--format", format_name, "qqwry, csv, tsv or mmdb")
      ->check(CLI::IsMember({"qqwry", "csv", "tsv", "mmdb"}));
  app.add_option("-o,--output", job.output, "the file to write, or - for standard output")
      ->required();
  app.add_option("INPUT", job.inputs, "databases of any format; - reads CSV from standard input")
      ->required();
  TextChoiceOptions text_choice;
  add_text_choice_options(&app, &text_choice);
  app.add_flag("--bom", job.bom,
               "CSV and TSV output: begin with a UTF-8 byte order mark, so that Excel opens it "
               "as UTF-8");
  app.add_flag("--strict", job.strict,
               "qqwry.dat output: refuse texts with characters code page 936 cannot hold, "
               "instead of writing '?' for them");
  app.add_option("--database-type", job.database_type,
                 "MaxMind DB output: its database_type (default: ipconv)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, -h, --version
    std::fprintf(stderr, "ipconv-build: %s\nRun 'ipconv-build --help' for the usage.\n", e.what());
    return kBuildFailed;
  }
  job.format = format_name.empty() ? output_format_of_name(job.output) : formats.at(format_name);
  job.read_options = read_options_of(text_choice);
  job.texts_chosen = app.count("--country") + app.count("--area") + app.count("--join") != 0;
  if (app.count("--database-type") != 0 && job.database_type.empty()) {
    std::fprintf(stderr, "ipconv-build: --database-type needs a name\n");
    return kBuildFailed;
  }
  return build_run(job);
}
