// ipconv-build: writes qqwry.dat, CSV, TSV or MaxMind DB from databases of
// any format, laid over one another. The command line is parsed here; the
// work is in build_job.cpp.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/arguments.h"
#include "cli/text_choice_options.h"
#include "ipconv_build/build_job.h"
#include "ipdb/ipdb_writer.h"
#include "qqwry/string_table.h"
#include "xdb/xdb_writer.h"
#include <CLI/CLI.hpp>

namespace {

constexpr char kFooter[] =
    "\n"
    "Inputs are told apart by content: 17monipdb.dat, qqwry.dat, MaxMind DB,\n"
    "ipv6wry.db, CSV or TSV with a header line (start,end,country,area, or network\n"
    "instead of start and end); a table without one needs --columns. For every\n"
    "address the last input that covers it gives its location, and within one CSV\n"
    "a later row overrides an earlier one; addresses no input covers get an empty\n"
    "location. Neighbouring ranges with the same location merge. IPv4 and IPv6 are\n"
    "laid out apart; an IPv4-mapped address (::ffff:0:0/96) is IPv4.\n"
    "\n"
    "A MaxMind DB layer covers only the addresses it has data for.\n"
    "\n"
    "FORMAT comes from -f, else from OUTPUT's name, in any case: .csv, .tsv, .mmdb,\n"
    "a name ending in ipv6wry.db, and any other is qqwry. OUTPUT '-' is standard\n"
    "output (CSV unless -f tsv). Tables are read and written in UTF-8, or GBK with\n"
    "--encoding gbk; they hold IPv4 rows, then IPv6 rows. qqwry.dat holds IPv4\n"
    "alone and ipv6wry.db IPv6 alone: the other family's ranges are left out and\n"
    "counted. ipv6wry.db keeps /64 starts alone: a /64 in which a range begins\n"
    "takes the location of its first address, and the addresses so moved are\n"
    "counted.\n"
    "\n"
    "A MaxMind DB input gives both families; its texts are the values at --country\n"
    "and --area, paths of map keys and array indexes apart by dots, several joined\n"
    "with '+'; a path that finds a text in no record is refused, naming the keys\n"
    "the records have. A MaxMind DB output holds, for every address with a\n"
    "location, the map {\"area\": ..., \"country\": ...}: IPv4 under ::/96 and\n"
    "::ffff:0:0/96 (and 2002::/16 with --alias-6to4) of an IPv6 tree, IPv6 in the\n"
    "rest; build_epoch comes from SOURCE_DATE_EPOCH when set.\n"
    "A file is replaced in one step, only once it is whole.\n"
    "\n"
    "Examples:\n"
    "  ipconv-build -o qqwry.dat ranges.csv\n"
    "  ipconv-build -o qqwry.dat published/qqwry.dat my-networks.csv\n"
    "  ipconv-build -o ranges.csv qqwry.dat\n"
    "  ipconv-build -o ipv4.mmdb qqwry.dat\n"
    "  ipconv-build -o qqwry.dat --country country.names.zh-CN --area city.names.zh-CN City.mmdb\n"
    "  ipconv-build -o ranges.csv --encoding gbk excel-gbk.csv\n"
    "  ipconv-build -o both.mmdb --alias-6to4 ipv4.csv ipv6.csv\n"
    "  ipconv-build -o ipv6wry.db --columns start,end,-,country,area --ipv6-integers \\\n"
    "      IP2LOCATION-LITE-DB3.IPV6.CSV\n"
    "\n"
    "Exit status: 0 written; 2 a bad input or a failure, and nothing written.\n"
    "Manual: man ipconv-build\n";

// The inputs, each with the table options given before it (after the last
// input they are an error, unless there is one input alone): a table
// without a header line and one of IPv6 integers can be read together.
bool inputs_with_their_options(const CLI::App& app, const CLI::Option* input_option,
                               const std::vector<std::string>& paths,
                               std::vector<ipconv::BuildInput>* inputs, std::string* why) {
  const CLI::Option* columns = app.get_option("--columns");
  const CLI::Option* integers = app.get_option("--ipv6-integers");
  ipconv::TableLayout pending;
  std::size_t next_columns = 0;  // of the --columns values, in order
  std::vector<const char*> given;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == columns) {
      pending.columns = columns->results().at(next_columns++);
      given.push_back("--columns");
    } else if (option == integers) {
      pending.ipv6_integers = true;
      given.push_back("--ipv6-integers");
    } else if (option == input_option) {
      inputs->push_back({paths.at(inputs->size()), pending});
      pending = {};
      given.clear();
    }
  }
  if (!given.empty()) {
    if (inputs->size() != 1) {
      *why = std::string(given.front()) +
             " after the last input: it applies to the input that follows it";
      return false;
    }
    if (!pending.columns.empty()) inputs->front().table_layout.columns = pending.columns;
    inputs->front().table_layout.ipv6_integers |= pending.ipv6_integers;
  }
  return true;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
  using namespace ipconv;
  string_tables_left_to_process_end();  // one file is written, then the process ends
  Utf8Arguments arguments(raw_argc, raw_argv);
  const int argc = arguments.count();
  char** argv = arguments.values();
  CLI::App app(
      "Writes qqwry.dat, CSV, TSV, MaxMind DB, ipv6wry.db, xdb, .ipdb or ip2region's region text "
      "from "
      "IPv4 and IPv6 location databases of any format.",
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
      {"ipv6wry", OutputFormat::kIpv6wry},
      {"xdb", OutputFormat::kXdb},
      {"region-text", OutputFormat::kRegionText},
      {"ipdb", OutputFormat::kIpdb},
  };
  app.add_option("-f,--format", format_name,
                 "qqwry, csv, tsv, mmdb, ipv6wry, xdb, ipdb or region-text (ip2region's source "
                 "text)")
      ->check(
          CLI::IsMember({"qqwry", "csv", "tsv", "mmdb", "ipv6wry", "xdb", "ipdb", "region-text"}));
  app.add_option("-o,--output", job.output, "the file to write, or - for standard output")
      ->required();
  std::vector<std::string> inputs;
  CLI::Option* input_option =
      app.add_option("INPUT", inputs, "databases of any format; - reads CSV from standard input")
          ->required();
  TextChoiceOptions text_choice;
  add_text_choice_options(&app, &text_choice);
  // The table options apply to the input that follows them, each time.
  app.get_option("--columns")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->description(
          "CSV and TSV without a header line: the columns of the input that follows, in order, "
          "apart by commas (start,end or network; country; area; - to skip one), e.g. "
          "start,end,-,country,area");
  app.get_option("--ipv6-integers")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->description(
          "CSV and TSV: the integer addresses of the input that follows are IPv6 "
          "(128-bit), not IPv4");
  app.add_flag("--bom", job.bom,
               "CSV and TSV output: begin with a UTF-8 byte order mark, so that Excel opens it "
               "as UTF-8");
  app.add_flag("--strict", job.strict,
               "qqwry.dat output: refuse texts with characters code page 936 cannot hold, "
               "instead of writing '?' for them");
  app.add_option("--database-type", job.database_type,
                 "MaxMind DB output: its database_type (default: ipconv)");
  app.add_flag("--alias-6to4", job.alias_6to4,
               "MaxMind DB output: 2002::/16 (6to4) leads to the IPv4 ranges too, unless an "
               "input holds IPv6 data there");
  app.add_option("--region", job.region_template,
                 std::string("xdb and region-text output: the region made of the texts, "
                             "{country} and {area} standing for them (default: ") +
                     kXdbDefaultTemplate +
                     ", five fields as ip2region's data has them: the country first, the area "
                     "fourth)");
  app.add_option("--ipdb-fields", job.ipdb_fields,
                 std::string(".ipdb output: the names of its two fields, COUNTRY,AREA (default: ") +
                     kIpdbDefaultWrittenFields + "; the language is " + kIpdbLanguage + ")");
  std::string family;
  add_family_option(&app, &family);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, -h, --version
    std::fprintf(stderr, "ipconv-build: %s\nRun 'ipconv-build --help' for the usage.\n", e.what());
    return kBuildFailed;
  }
  job.format = format_name.empty() ? output_format_of_name(job.output) : formats.at(format_name);
  job.read_options = read_options_of(text_choice);
  std::string why;
  if (!inputs_with_their_options(app, input_option, inputs, &job.inputs, &why)) {
    std::fprintf(stderr, "ipconv-build: %s\n", why.c_str());
    return kBuildFailed;
  }
  job.families = family_choice_of(family);
  job.texts_chosen = app.count("--country") + app.count("--area") + app.count("--join") != 0;
  if (app.count("--database-type") != 0 && job.database_type.empty()) {
    std::fprintf(stderr, "ipconv-build: --database-type needs a name\n");
    return kBuildFailed;
  }
  return build_run(job);
}
