// ipconv-check: checks IPv4 location databases. The command line is parsed
// here; each command is a file of its own.
#include <cstdio>
#include <deque>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/format_options.h"
#include "ipconv_check/check_command.h"
#include <CLI/CLI.hpp>

namespace {

constexpr char kFooter[] =
    "\n"
    "Files are told apart by content (the formats are listed in ipconv-build\n"
    "--help); a table without a header line needs --columns. Addresses are IPv4\n"
    "or IPv6; dump prints the IPv4 rows, then the IPv6 rows, and --family keeps\n"
    "one family; a file of location fields gets a column per field any range\n"
    "has, and lookup a line per field of the location found. Texts are shown\n"
    "as UTF-8, each in double quotes, with '\"', '\\' and control characters escaped\n"
    "(\\n, \\t, \\x01).\n"
    "\n"
    "verify prints what it checked: the source entries, the output ranges and size,\n"
    "how many texts and (country, area) pairs are referred to by redirects, and\n"
    "the bytes those redirects save against a file with every text written inline.\n"
    "\n"
    "diff prints \"--- A\" and \"+++ B\", then each range of addresses whose location\n"
    "differs with a \"- \" line for its location in A and a \"+ \" line for B\n"
    "(\"(no range)\" where a file has none), then the totals, per family once an\n"
    "IPv6 range differs.\n"
    "\n"
    "Examples:\n"
    "  ipconv-check verify\n"
    "  ipconv-check lookup 114.114.114.114 2001:da8::1 -f qqwry.dat -f ipv6wry.db\n"
    "  ipconv-check dump qqwry.dat > ranges.csv\n"
    "  ipconv-check diff old/qqwry.dat qqwry.dat\n"
    "  ipconv-check info qqwry.dat City.mmdb\n"
    "  ipconv-check dump --country country.names.en --area city.names.en City.mmdb\n"
    "  ipconv-check info --key-file czdb.key data_v4.czdb data_v6.czdb\n"
    "\n"
    "Exit status: 0 success (for diff: no difference); 1 a mismatch (verify), a\n"
    "difference (diff) or a text TSV cannot carry (dump --tsv); 2 a missing,\n"
    "unreadable or damaged file, or a wrong command line.\n"
    "Manual: man ipconv-check\n";

}  // namespace

int main(int raw_argc, char** raw_argv) {
  using namespace ipconv;
  Utf8Arguments arguments(raw_argc, raw_argv);
  const int argc = arguments.count();
  char** argv = arguments.values();
  CLI::App app("Checks IPv4 and IPv6 location databases of every format ipconv-build reads.",
               "ipconv-check");
  app.set_version_flag("--version", "ipconv-check " IPCONV_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);

  // Every command that reads takes the read options of every format.
  std::deque<FormatOptionsCli> read_options;
  std::string source = kDefaultSource;
  std::string output = kDefaultOutput;
  CLI::App* verify = app.add_subcommand(
      "verify", "Check that every address of SOURCE has the same location in OUTPUT");
  verify->add_option("SOURCE", source, "the 17monipdb.dat to check against")->capture_default_str();
  verify->add_option("OUTPUT", output, "its conversion")->capture_default_str();

  std::vector<std::string> addresses;
  CLI::App* lookup =
      app.add_subcommand("lookup",
                         "Show the range and location of each address in each FILE, or in "
                         "qqwry.dat and 17monipdb.dat, those that are there");
  std::vector<std::string> lookup_files;
  lookup
      ->add_option("-f,--file", lookup_files,
                   "a database of any format that can be searched (may be given more than "
                   "once); default: qqwry.dat and 17monipdb.dat, those that are there")
      ->allow_extra_args(false);  // one file each time: the addresses follow
  lookup
      ->add_option("ADDRESS", addresses,
                   "IPv4 or IPv6 addresses (an IPv4-mapped one is looked up as IPv4)")
      ->required();

  bool tsv = false;
  std::string dump_path;
  CLI::App* dump = app.add_subcommand(
      "dump", "Write every range of FILE as CSV (header start,end,country,area, or a "
      "column per location field; CR LF)");
  dump->add_flag("--tsv", tsv, "tab-separated, LF line ends, no quoting");
  dump->add_option("FILE", dump_path, "default: qqwry.dat if present, else 17monipdb.dat");
  std::string dump_family;
  add_family_option(dump, &dump_family);

  std::string a_path;
  std::string b_path;
  bool summary = false;
  CLI::App* diff = app.add_subcommand(
      "diff", "Show every range of addresses whose location differs between A and B");
  diff->add_option("A", a_path, "a database of any format")->required();
  diff->add_option("B", b_path, "a database of any format")->required();
  diff->add_flag("--summary", summary, "print only the totals");
  std::vector<std::string> info_paths;
  CLI::App* info = app.add_subcommand(
      "info",
      "Show what each FILE is: format, families, ranges, distinct locations, character "
      "set, size, and its version record or metadata");
  info->add_option("FILE", info_paths, "databases of any format")->required();

  for (CLI::App* command : {verify, lookup, dump, diff, info}) {
    command->footer("\nRun 'ipconv-check --help' for the formats, examples and exit statuses.\n");
    read_options.emplace_back().add_read_options(command);
  }

  // A word where the command goes is named, not taken for a stray argument.
  const auto is_command = [&app](const std::string& word) {
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == word) return true;
    }
    return false;
  };
  if (argc > 1) {
    const std::string first = argv[1];
    const bool option = first[0] == '-';
    if (option ? first != "-h" && first != "--help" && first != "--version" : !is_command(first)) {
      std::fprintf(stderr,
                   "ipconv-check: unknown %s: %s\nRun 'ipconv-check --help' for the commands.\n",
                   option ? "option" : "command", argv[1]);
      return kExitUnusable;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, -h, --version
    std::fprintf(stderr, "ipconv-check: %s\nRun 'ipconv-check --help' for the commands.\n",
                 e.what());
    return kExitUnusable;
  }

  {
    ReadOptions chosen;
    for (const FormatOptionsCli& command_options : read_options) {
      const OptionValues given = command_options.given_read();
      for (const auto& [name, value] : given.all()) chosen.values.set(name, value);
      for (const std::string& warning : command_options.warnings()) {
        std::fprintf(stderr, "ipconv-check: %s\n", warning.c_str());
      }
    }
    check_choose_texts(chosen);
  }
  const auto run = [&]() {
    if (*verify) return check_verify(source, output);
    if (*lookup) return check_lookup(lookup_files, addresses);
    if (*info) return check_info(info_paths);
    if (*dump) {
      if (dump_path.empty()) {
        std::error_code ignored;
        if (std::filesystem::exists(kDefaultOutput, ignored)) {
          dump_path = kDefaultOutput;
        } else if (std::filesystem::exists(kDefaultSource, ignored)) {
          dump_path = kDefaultSource;
        } else {
          return check_fail(std::string("neither ") + kDefaultOutput + " nor " + kDefaultSource +
                            " is in this folder; name the file to dump");
        }
      }
      return check_dump(dump_path, tsv, family_choice_of(dump_family));
    }
    return check_diff(a_path, b_path, summary);
  };
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return check_fail("out of memory");
  } catch (const std::length_error&) {
    return check_fail("out of memory");
  }
}
