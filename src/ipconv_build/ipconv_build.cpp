// ipconv-build: writes a location database of any format the list of
// formats writes, from databases of any format it reads, laid over one
// another. The command line is parsed here; the work is in build_job.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/format_options.h"
#include "formats/format_list.h"
#include "ipconv_build/build_job.h"
#include "qqwry/string_table.h"
#include "text/text.h"
#include <CLI/CLI.hpp>

namespace {

using ipconv::Format;

// The formats: what -f names, and the output names that choose each.
std::string formats_help() {
  std::string help =
      "\nFormats: FORMAT comes from -f, else from OUTPUT's name, in any case (the endings\n"
      "below; any other name writes qqwry.dat); OUTPUT '-' is standard output (CSV\n"
      "unless -f tsv). Inputs are told apart by content.\n";
  for (const Format* format : ipconv::all_formats()) {
    std::string line =
        "  " + std::string(format->switch_name != nullptr ? format->switch_name : "-");
    line.append(line.size() < 14 ? 14 - line.size() : 1, ' ');
    line += format->name;
    for (const char* const* e = format->endings; e != nullptr && *e != nullptr; ++e) {
      line += std::string(e == format->endings ? " (" : ", ") + "*" + *e;
    }
    if (format->endings != nullptr && *format->endings != nullptr) line += ")";
    line += format->write == nullptr ? ", read only: " : ": ";
    help += line + format->summary + "\n";
  }
  return help;
}

constexpr char kFooter[] =
    "\n"
    "For every address the last input that covers it gives its location, and within\n"
    "one table a later row overrides an earlier one; a range without a location\n"
    "(empty texts, or a MaxMind DB's addresses without data) covers nothing, and\n"
    "addresses no input covers get an empty location. Neighbouring ranges with the\n"
    "same location merge. IPv4 and IPv6 are laid out apart; an IPv4-mapped address\n"
    "(::ffff:0:0/96) is IPv4. An output that holds one family leaves the other's\n"
    "ranges out and counts them. --columns and --ipv6-integers apply to the input\n"
    "that follows them. A file is replaced in one step, only once it is whole;\n"
    "build times come from SOURCE_DATE_EPOCH when it is set.\n"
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
    "  ipconv-build -f nft --select country_code=CN -o cn.nft qqwry.dat ipv6wry.db\n"
    "  ipconv-build --key-file czdb.key -o qqwry.dat data_v4.czdb\n"
    "  ipconv-build -f geoip-dat --edition city -o GeoIPCity.dat qqwry.dat ipv6wry.db\n"
    "  ipconv-build -o both.bin --bin-type 11 IP2LOCATION-LITE-DB11.IPV6.BIN more.csv\n"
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
  ipconv::OptionValues pending;
  std::size_t next_columns = 0;  // of the --columns values, in order
  std::vector<const char*> given;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == columns) {
      pending.set("--columns", columns->results().at(next_columns++));
      given.push_back("--columns");
    } else if (option == integers) {
      pending.set("--ipv6-integers", "");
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
    for (const auto& [name, value] : pending.all()) inputs->front().table_options.set(name, value);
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
      "Writes a location database of any format below from IPv4 and IPv6 location "
      "databases of any format, laid over one another.",
      "ipconv-build");
  app.set_version_flag("--version", "ipconv-build " IPCONV_VERSION);
  app.footer(formats_help() + kFooter);

  BuildJob job;
  std::string format_name;
  app.add_option("-f,--format", format_name, "the output's format: " + switch_names())
      ->check([](const std::string& name) {
        return format_of_switch(name) != nullptr ? "" : "not a format written: " + switch_names();
      });
  app.add_option("-o,--output", job.output, "the file to write, or - for standard output")
      ->required();
  std::vector<std::string> inputs;
  CLI::Option* input_option =
      app.add_option("INPUT", inputs, "databases of any format; - reads CSV from standard input")
          ->required();
  FormatOptionsCli options;
  options.add_read_options(&app);
  options.add_write_options(&app);
  // The table options apply to the input that follows them, each time.
  app.get_option("--columns")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.get_option("--ipv6-integers")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string family;
  add_family_option(&app, &family);
  app.add_flag("-q,--quiet", job.quiet,
               "say nothing on standard error but errors: no summary, no progress (which shows "
               "on a terminal alone)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, -h, --version
    std::fprintf(stderr, "ipconv-build: %s\nRun 'ipconv-build --help' for the usage.\n", e.what());
    return kBuildFailed;
  }
  if (!job.quiet) {
    for (const std::string& warning : options.warnings()) {
      std::fprintf(stderr, "ipconv-build: %s\n", warning.c_str());
    }
  }
  job.format =
      format_name.empty() ? &format_of_output_name(job.output) : format_of_switch(format_name);
  job.read_options.values = options.given_read({"--columns", "--ipv6-integers"});
  job.write_options = options.given_write();
  job.families = family_choice_of(family);
  std::string why;
  if (!inputs_with_their_options(app, input_option, inputs, &job.inputs, &why)) {
    std::fprintf(stderr, "ipconv-build: %s\n", why.c_str());
    return kBuildFailed;
  }
  return build_run(job);
}
