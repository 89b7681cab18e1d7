// Lists for firewalls, routers and web servers: the aggregation against
// independent aggregators (Debian's aggregate and iprange for IPv4, netmask
// for both families), each output loaded by the program that uses it (nft,
// ipset in a network namespace of its own, BIRD, nginx answering for every
// range, xt_geoip's own builder and query tool), the selection, the names
// and values each syntax cannot take, and the folder replaced whole or not
// at all. tools/test installs the programs; a test whose program cannot
// run here says so and skips.
#include "lists/lists.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "address/address.h"
#include "lists/selection.h"
#include "platform/platform.h"
#include "ranges/cidr.h"
#include "test_support.h"
#include "text/text.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

#if defined(_WIN32)
#define PROGRAM_OR_SKIP(variable, name)                                                \
  GTEST_SKIP() << name << " is a Linux program, which the Windows build does not run"; \
  const std::string variable
#else
#define PROGRAM_OR_SKIP(variable, name)                                        \
  const std::string variable = test::program_path(name);                       \
  if (variable.empty()) {                                                      \
    GTEST_SKIP() << name << " is not installed here (tools/test installs it)"; \
  }
#endif

// A range of the inputs with the texts of its location.
struct Row {
  Family family;
  Uint128 first;
  Uint128 last;
  std::string code;  // country_code
  std::string isp;
};

LocationRange location_range(const Row& row) {
  LocationRange range;
  range.family = row.family;
  range.start = row.first;
  range.end = row.last;
  range.location[Field::kCountryCode] = row.code;
  range.location[Field::kIsp] = row.isp;
  return range;
}

Uint128 ip(const char* text) {
  IpAddress address;
  EXPECT_TRUE(parse_ip_address(text, &address)) << text;
  return address.value;
}

Row row(const char* first, const char* last, std::string code, std::string isp = "") {
  IpAddress a, b;
  EXPECT_TRUE(parse_ip_address(first, &a) && parse_ip_address(last, &b)) << first;
  return {a.family, a.value, b.value, std::move(code), std::move(isp)};
}

// Ranges that follow one another over both whole spaces, as layered inputs
// give them: lengths from one address to large blocks, unaligned, codes
// from a few countries, a few ranges without a location, neighbours often
// of the same country (which the lists join).
std::vector<Row> country_rows(std::uint32_t seed, int per_family) {
  static const char* const kCodes[] = {"CN", "CN", "US", "JP", "DE", "A1", ""};
  std::minstd_rand random(seed);
  std::vector<Row> rows;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    const int bits = family == Family::kIpv4 ? 32 : 128;
    const Uint128 max = family_max(family);
    // An average step that about reaches the end in `per_family` ranges.
    const int step_bits = bits - std::bit_width(static_cast<unsigned>(per_family));
    Uint128 next = 0;
    for (int i = 0;; ++i) {
      const int shape = static_cast<int>(random() % 4);
      Uint128 length;
      if (shape == 0) {
        length = 1;  // one address
      } else if (shape == 1) {
        length = 1 + random() % 300;
      } else {
        const int width = static_cast<int>(random() % static_cast<unsigned>(step_bits + 1));
        length = (Uint128{1} << width) + (width > 1 ? random() % (Uint128{1} << (width - 1)) : 0);
      }
      const bool end = i + 1 >= per_family || length - 1 >= max - next;
      const Uint128 last = end ? max : next + length - 1;
      rows.push_back(
          {family, next, last, kCodes[random() % 7], random() % 3 == 0 ? "电信" : "联通"});
      if (end) break;
      next = last + 1;
    }
  }
  return rows;
}

bool make_list(const ListOptions& options, const Selection& selection, const std::vector<Row>& rows,
               std::string* text, ListSummary* summary, std::string* error) {
  ListMaker maker;
  if (!list_maker_begin(&maker, options, selection, error)) return false;
  for (const Row& r : rows) list_maker_add(&maker, location_range(r));
  return list_maker_text(&maker, text, summary, error);
}

bool write_list(const ListOptions& options, const Selection& selection,
                const std::vector<Row>& rows, const std::filesystem::path& path,
                ListSummary* summary, std::string* error) {
  ListMaker maker;
  if (!list_maker_begin(&maker, options, selection, error)) return false;
  for (const Row& r : rows) list_maker_add(&maker, location_range(r));
  return list_maker_write(&maker, path, summary, error);
}

ListOptions options_for(ListFormat format, std::string name = "cn") {
  ListOptions options;
  options.format = format;
  options.name = std::move(name);
  return options;
}

Selection select(std::initializer_list<const char*> terms) {
  Selection selection;
  for (const char* text : terms) {
    SelectionTerm term;
    std::string error;
    EXPECT_TRUE(selection_term_parse(text, &term, &error)) << error;
    selection.select.push_back(term);
  }
  return selection;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = split_text(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A block as another program prints it ("1.2.3.4", "  10.0.0.0/8",
// "2001:db8::/32"), in our form: family, and "ADDRESS/PREFIX".
std::string canonical_block(std::string line) {
  line.erase(0, line.find_first_not_of(' '));
  const std::size_t slash = line.find('/');
  const std::string address = line.substr(0, slash);
  std::uint32_t v4;
  Uint128 v6;
  std::string out;
  if (parse_dotted_quad(address, &v4)) {
    append_cidr(&out, Family::kIpv4, v4,
                slash == std::string::npos ? 32 : std::stoi(line.substr(slash + 1)));
  } else if (parse_ipv6(address, &v6)) {
    append_cidr(&out, Family::kIpv6, v6,
                slash == std::string::npos ? 128 : std::stoi(line.substr(slash + 1)));
  } else {
    return "unreadable: " + line;
  }
  return out;
}

// Our blocks of `ranges` of one family, as the cidr list writes them.
std::vector<std::string> our_blocks(Family family, std::vector<AddressRange> ranges) {
  cidr_merge(&ranges);
  std::vector<std::string> blocks;
  for (const AddressRange& range : ranges) {
    cidr_each_of(family, range.first, range.last, [&](Uint128 start, int prefix) {
      std::string text;
      append_cidr(&text, family, start, prefix);
      blocks.push_back(text);
    });
  }
  return blocks;
}

// Random ranges that overlap, touch and nest, with the edges of the space.
std::vector<AddressRange> tangled_ranges(Family family, std::uint32_t seed, int count) {
  std::minstd_rand random(seed);
  const int bits = family == Family::kIpv4 ? 32 : 128;
  const Uint128 max = family_max(family);
  std::vector<AddressRange> ranges = {{0, 0}, {max, max}, {1, 3}, {4, 7}};
  for (int i = 0; i < count; ++i) {
    Uint128 first = 0;
    for (int b = 0; b < bits; b += 16) first = (first << 16) | (random() & 0xFFFF);
    // Crowded near a few places, so that ranges meet.
    first &= ~((Uint128{1} << (bits - 6)) - 1) | ((Uint128{1} << (bits / 2)) - 1);
    const int width = static_cast<int>(random() % static_cast<unsigned>(bits / 2));
    const Uint128 length = (Uint128{1} << width) + random() % 1000;
    const Uint128 last = length - 1 > max - first ? max : first + length - 1;
    ranges.push_back({first, last});
    if (random() % 5 == 0 && last < max) ranges.push_back({last + 1, last + 1 + random() % 50});
  }
  return ranges;
}

// The three aggregators agree with our blocks on tangled ranges and on the
// whole space: aggregate takes CIDR blocks, so it is given ours of each
// range unmerged; iprange and netmask take the ranges themselves. (aggregate
// takes time quadratic in its input: a few thousand blocks.)
TEST(ListsOracle, AggregatorsFindTheSameFewestBlocks) {
  PROGRAM_OR_SKIP(aggregate, "aggregate");
  PROGRAM_OR_SKIP(iprange, "iprange");
  PROGRAM_OR_SKIP(netmask, "netmask");
  test::TempDir dir;
  struct Case {
    const char* note;
    Family family;
    std::vector<AddressRange> ranges;
  };
  const std::vector<Case> cases = {
      {"IPv4 tangled", Family::kIpv4, tangled_ranges(Family::kIpv4, 1, 400)},
      {"IPv4 whole space", Family::kIpv4, {{0, 5}, {6, UINT32_MAX}}},
      {"IPv4 all but the ends", Family::kIpv4, {{1, UINT32_MAX - 1}}},
      {"IPv6 tangled", Family::kIpv6, tangled_ranges(Family::kIpv6, 2, 400)},
      {"IPv6 whole space", Family::kIpv6, {{kUint128Max - 10, kUint128Max}, {0, kUint128Max - 11}}},
      {"IPv6 all but the ends", Family::kIpv6, {{1, kUint128Max - 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::vector<std::string> ours = our_blocks(c.family, c.ranges);
    std::string as_ranges, as_commas;
    for (const AddressRange& range : c.ranges) {
      as_ranges += range_text(c.family, range.first, range.last) + "\n";
      as_commas +=
          address_text(c.family, range.first) + "," + address_text(c.family, range.last) + "\n";
    }
    const auto blocks_of = [&](const std::string& program, const std::vector<std::string>& args,
                               const std::string* input) {
      const test::RunResult result = test::run_program(dir.path, program.c_str(), args, 0, input);
      EXPECT_EQ(result.exit_status, 0) << program << ": " << result.error;
      std::vector<std::string> blocks;
      for (const std::string& line : lines_of(result.output))
        blocks.push_back(canonical_block(line));
      return blocks;
    };
    write_text(dir.path / "ranges.txt", as_commas);
    EXPECT_EQ(blocks_of(netmask, {"-n", "-c", "-f", (dir.path / "ranges.txt").string()}, nullptr),
              ours)
        << "netmask";
    if (c.family == Family::kIpv4) {
      std::string blocks;
      for (const AddressRange& range : c.ranges) {
        for (const std::string& block : our_blocks(c.family, {range})) blocks += block + "\n";
      }
      EXPECT_EQ(blocks_of(aggregate, {"-q"}, &blocks), ours) << "aggregate";
      EXPECT_EQ(blocks_of(iprange, {}, &as_ranges), ours) << "iprange";
    }
  }
}

}  // namespace
}  // namespace ipconv
namespace ipconv {
namespace {

TEST(ListSelection, TermsParseOrSayWhatIsWrong) {
  struct Good {
    const char* text;
    Field field;
    std::vector<std::string> values;
  } good[] = {
      {"country_code=CN", Field::kCountryCode, {"CN"}},
      {"isp=电信,联通", Field::kIsp, {"电信", "联通"}},
      {"country=Korea\\, Republic of,Japan", Field::kCountry, {"Korea, Republic of", "Japan"}},
      {"owner=a\\\\b", Field::kOwner, {"a\\b"}},
      {"city=x=y", Field::kCity, {"x=y"}},
  };
  for (const Good& g : good) {
    SelectionTerm term;
    std::string error;
    ASSERT_TRUE(selection_term_parse(g.text, &term, &error)) << g.text << ": " << error;
    EXPECT_EQ(term.field, g.field) << g.text;
    EXPECT_EQ(term.values, g.values) << g.text;
    EXPECT_EQ(selection_term_text(term), g.text);  // and back
  }
  struct Bad {
    const char* text;
    const char* error_holds;
  } bad[] = {
      {"CN", "is not FIELD=VALUE"},
      {"cc=CN", "no location field is called \"cc\"; the fields are: country, country_code"},
      {"country_code=", "has an empty value"},
      {"isp=电信,", "has an empty value"},
      {"isp=,电信", "has an empty value"},
      {"isp=a\\", "ends in a backslash"},
  };
  for (const Bad& b : bad) {
    SelectionTerm term;
    std::string error;
    EXPECT_FALSE(selection_term_parse(b.text, &term, &error)) << b.text;
    EXPECT_NE(error.find(b.error_holds), std::string::npos) << b.text << ": " << error;
  }
}

TEST(ListSelection, AllSelectTermsAndNoExcludeTermMustHold) {
  Selection selection = select({"country_code=CN,HK", "isp=电信"});
  SelectionTerm exclude;
  std::string error;
  ASSERT_TRUE(selection_term_parse("region_code=CN-GD", &exclude, &error));
  selection.exclude.push_back(exclude);
  struct Case {
    const char* code;
    const char* isp;
    const char* region_code;
    bool chosen;
  } cases[] = {
      {"CN", "电信", "", true},       {"HK", "电信", "CN-BJ", true},
      {"CN", "联通", "", false},      {"US", "电信", "", false},
      {"CN", "电信", "CN-GD", false}, {"cn", "电信", "", false},  // exact bytes
      {"CN", "电信 ", "", false},
  };
  for (const Case& c : cases) {
    Location location;
    location[Field::kCountryCode] = c.code;
    location[Field::kIsp] = c.isp;
    location[Field::kRegionCode] = c.region_code;
    EXPECT_EQ(selection_matches(selection, location), c.chosen)
        << c.code << " " << c.isp << " " << c.region_code;
  }
  // Without select terms: every range with a location, less the excluded.
  Selection rest;
  rest.exclude.push_back(exclude);
  Location none, some, excluded;
  some[Field::kArea] = "x";
  excluded[Field::kRegionCode] = "CN-GD";
  EXPECT_FALSE(selection_matches(rest, none));
  EXPECT_TRUE(selection_matches(rest, some));
  EXPECT_FALSE(selection_matches(rest, excluded));
}

TEST(ListSelection, DefaultNamesAndTheMessageForNothingMatched) {
  EXPECT_EQ(selection_default_name(select({"country_code=CN"})), "cn");
  EXPECT_EQ(selection_default_name(select({"country_code=CN,HK", "asn=4134"})), "cn_hk_4134");
  EXPECT_EQ(selection_default_name(Selection{}), "all");
  EXPECT_EQ(selection_default_name(select({"isp=电信"})), "");
  EXPECT_EQ(selection_default_name(select({"country=United States"})), "");

  const Selection selection = select({"country_code=XX"});
  FieldTally tally = field_tally_for(selection);
  for (const Row& r : country_rows(5, 200)) field_tally_add(&tally, location_range(r).location);
  const auto top = field_tally_top(tally, Field::kCountryCode, 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].first, "CN");  // two of the generator's seven draws
  EXPECT_GT(top[0].second, top[1].second);
  const std::string message = selection_nothing_message(selection, tally);
  EXPECT_EQ(
      message.rfind("no range matches country_code=XX; country_code's most frequent values: CN (" +
                        std::to_string(top[0].second) + "), " + top[1].first,
                    0),
      0u)
      << message;
  EXPECT_TRUE(field_tally_top(tally, Field::kIsp, 3).empty());  // not a selected field
  Selection rest;
  rest.exclude = select({"country_code=CN", "isp=电信,联通"}).select;
  EXPECT_EQ(selection_nothing_message(rest, field_tally_for(rest)),
            "no range has a location but those with country_code=CN or isp=电信,联通");
}

}  // namespace
}  // namespace ipconv
namespace ipconv {
namespace {

// The inputs each format is loaded with: layered ranges of both families,
// the whole space of both, and IPv4 alone (IPv6's list then empty).
struct Input {
  const char* note;
  std::vector<Row> rows;
};

std::vector<Input> loading_inputs() {
  return {
      {"layered ranges", country_rows(11, 400)},
      {"the whole spaces",
       {row("0.0.0.0", "255.255.255.255", "CN"),
        row("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "CN")}},
      {"IPv4 alone", {row("1.0.1.0", "1.0.3.255", "CN"), row("1.0.4.0", "1.0.4.0", "CN")}},
  };
}

// The blocks a list of the rows with `code` holds, per family; with
// `halved`, a /0 as its two halves.
std::vector<std::string> expected_blocks(const std::vector<Row>& rows, Family family,
                                         const std::string& code, bool halved = false) {
  std::vector<AddressRange> ranges;
  for (const Row& r : rows) {
    if (r.family == family && r.code == code) ranges.push_back({r.first, r.last});
  }
  std::vector<std::string> blocks = our_blocks(family, ranges);
  if (halved && blocks.size() == 1 && blocks[0].ends_with("/0")) {
    blocks = family == Family::kIpv4 ? std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}
                                     : std::vector<std::string>{"::/1", "8000::/1"};
  }
  return blocks;
}

// ipset restores the file into a network namespace of its own, twice (the
// second run must replace what the first made), and lists the sets it
// holds: each with every block, the whole space as two halves.
TEST(ListsLoaded, IpsetRestoresTheSetsItWasGiven) {
  PROGRAM_OR_SKIP(ipset, "ipset");
  PROGRAM_OR_SKIP(unshare, "unshare");
  test::TempDir dir;
  const test::RunResult probe = test::run_program(dir.path, unshare.c_str(), {"-n", "true"});
  if (probe.exit_status != 0) {
    GTEST_SKIP() << "no network namespace can be made here (unshare -n: " << probe.error << ")";
  }
  for (const Input& input : loading_inputs()) {
    SCOPED_TRACE(input.note);
    ListSummary summary;
    std::string error;
    const std::filesystem::path file = dir.path / "cn.ipset";
    ASSERT_TRUE(write_list(options_for(ListFormat::kIpset), select({"country_code=CN"}), input.rows,
                           file, &summary, &error))
        << error;
    const std::string script = ipset + " restore -f " + file.string() + " && " + ipset +
                               " restore -f " + file.string() + " && " + ipset + " save";
    const test::RunResult run =
        test::run_program(dir.path, unshare.c_str(), {"-n", "sh", "-c", script});
    ASSERT_EQ(run.exit_status, 0) << run.error;
    std::map<std::string, std::vector<std::string>> sets;
    for (const std::string& line : lines_of(run.output)) {
      const std::vector<std::string> words = split_text(line, ' ');
      if (words[0] == "add") sets[words[1]].push_back(canonical_block(words[2]));
    }
    for (int f = 0; f < 2; ++f) {
      std::vector<std::string>& held = sets[f == 0 ? "cn4" : "cn6"];
      std::sort(held.begin(), held.end());
      std::vector<std::string> expected = expected_blocks(input.rows, kListFamilies[f], "CN", true);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(held, expected) << (f == 0 ? "cn4" : "cn6");
      EXPECT_EQ(summary.family[f].blocks, expected.size());
    }
  }
}

// nft checks a ruleset that includes the file and fills an interval set of
// each family from its variables; it refuses blocks that overlap.
TEST(ListsLoaded, NftTakesBothVariablesInIntervalSets) {
  PROGRAM_OR_SKIP(nft, "nft");
  test::TempDir dir;
  const std::filesystem::path ruleset = dir.path / "ruleset.nft";
  write_text(ruleset,
             "include \"" + (dir.path / "cn.nft").string() +
                 "\"\n"
                 "table inet ipconv_test {\n"
                 "\tset cn4 {\n\t\ttype ipv4_addr\n\t\tflags interval\n\t\telements = $cn_v4\n\t}\n"
                 "\tset cn6 {\n\t\ttype ipv6_addr\n\t\tflags interval\n\t\telements = $cn_v6\n\t}\n"
                 "}\n");
  for (const Input& input : loading_inputs()) {
    SCOPED_TRACE(input.note);
    ListSummary summary;
    std::string error;
    ASSERT_TRUE(write_list(options_for(ListFormat::kNft), select({"country_code=CN"}), input.rows,
                           dir.path / "cn.nft", &summary, &error))
        << error;
    const test::RunResult run =
        test::run_program(dir.path, nft.c_str(), {"-c", "-f", ruleset.string()});
    if (run.exit_status != 0 && run.error.find("Operation not permitted") != std::string::npos) {
      GTEST_SKIP() << "nft -c cannot run here: " << run.error;
    }
    EXPECT_EQ(run.exit_status, 0) << run.error;
    // What nft was given: every block, once.
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(read_text(dir.path / "cn.nft"))) {
      if (line.starts_with("\t"))
        listed.push_back(canonical_block(line.substr(1, line.size() - 2)));
    }
    std::vector<std::string> expected = expected_blocks(input.rows, Family::kIpv4, "CN");
    for (const std::string& block : expected_blocks(input.rows, Family::kIpv6, "CN"))
      expected.push_back(block);
    EXPECT_EQ(listed, expected);
  }
}

// BIRD parses a configuration that includes the file, its routes
// unreachable or through an interface.
TEST(ListsLoaded, BirdParsesTheStaticProtocols) {
  PROGRAM_OR_SKIP(bird, "bird");
  test::TempDir dir;
  const std::filesystem::path config = dir.path / "bird.conf";
  write_text(config, "router id 192.0.2.1;\nprotocol device {}\ninclude \"" +
                         (dir.path / "cn.bird").string() + "\";\n");
  for (const char* via : {"", "wg0", "eth0.100"}) {
    for (const Input& input : loading_inputs()) {
      SCOPED_TRACE(std::string(input.note) + " via " + via);
      ListOptions options = options_for(ListFormat::kBird);
      options.route_via = via;
      ListSummary summary;
      std::string error;
      ASSERT_TRUE(write_list(options, select({"country_code=CN"}), input.rows, dir.path / "cn.bird",
                             &summary, &error))
          << error;
      const test::RunResult run =
          test::run_program(dir.path, bird.c_str(), {"-p", "-c", config.string()});
      EXPECT_EQ(run.exit_status, 0) << run.error;
      const std::string text = read_text(dir.path / "cn.bird");
      const std::string target =
          *via == '\0' ? " unreachable;" : std::string(" via \"") + via + "\";";
      std::size_t routes = 0;
      for (const std::string& line : lines_of(text)) {
        if (!line.starts_with("\troute ")) continue;
        ++routes;
        EXPECT_TRUE(line.ends_with(target)) << line;
      }
      EXPECT_EQ(routes, summary.family[0].blocks + summary.family[1].blocks);
    }
  }
}

}  // namespace
}  // namespace ipconv
namespace ipconv {
namespace {

// nginx, started on a socket of its own with the geo block looking up the
// address a request names, answers every range's first, middle and last
// address with its value exactly, whatever the value holds, and the
// addresses between ranges with the default.
TEST(ListsLoaded, NginxAnswersEachAddressWithItsValue) {
  PROGRAM_OR_SKIP(nginx, "nginx");
  PROGRAM_OR_SKIP(curl, "curl");
  static const char* const kValues[] = {"CN",         "中国电信",  "a b",       "a\"b",
                                        "semi;colon", "{brace}",   "#hash",     "back\\slash",
                                        "$dollar",    "tab\there", "new\nline", "'single'",
                                        "x'y\"z\\",   "default",   "trailing\\"};
  std::minstd_rand random(3);
  std::vector<Row> rows;
  Uint128 next = 0;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    next = family == Family::kIpv4 ? 0 : ip("2001:db8::");
    for (int i = 0; i < 60; ++i) {
      const Uint128 first = next + (random() % 3 == 0 ? 0 : random() % 5000);  // touching or apart
      const Uint128 last = first + random() % 70000;
      // Neighbours of one value are joined into one range's blocks.
      rows.push_back({family, first, last, "", kValues[random() % std::size(kValues)]});
      next = last + 1;
    }
  }
  rows.push_back(row("255.255.255.0", "255.255.255.255", "", "the last"));
  test::TempDir dir;
  ListOptions options = options_for(ListFormat::kNginxGeo, "isp");
  options.value_field = Field::kIsp;
  options.default_value = "none \"at all\"";
  ListSummary summary;
  std::string error, text;
  ASSERT_TRUE(make_list(options, Selection{}, rows, &text, &summary, &error)) << error;
  EXPECT_EQ(summary.chosen, rows.size());
  // The block looks up the request's ip= instead of the client's address.
  ASSERT_TRUE(text.starts_with("geo $isp {\n"));
  write_text(dir.path / "geo.conf", "geo $arg_ip $isp {\n" + text.substr(11));
  const std::string d = dir.path.string();
  write_text(dir.path / "nginx.conf",
             "pid " + d + "/nginx.pid;\nerror_log " + d +
                 "/error.log;\nevents {}\nhttp {\n"
                 "\taccess_log off;\n\tclient_body_temp_path " +
                 d + "/body;\n\tproxy_temp_path " + d + "/proxy;\n\tfastcgi_temp_path " + d +
                 "/fastcgi;\n\tuwsgi_temp_path " + d + "/uwsgi;\n\tscgi_temp_path " + d +
                 "/scgi;\n\tinclude " + d +
                 "/geo.conf;\n"
                 "\tserver {\n\t\tlisten unix:" +
                 d +
                 "/nginx.sock;\n"
                 "\t\tlocation / { return 200 \"[$isp]\"; }\n\t}\n}\n");
  const std::vector<std::string> control = {
      "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
  std::vector<std::string> args = control;
  args.push_back("-t");
  const test::RunResult check = test::run_program(dir.path, nginx.c_str(), args);
  ASSERT_EQ(check.exit_status, 0) << check.error;
  EXPECT_EQ(check.error.find("[warn]"), std::string::npos) << check.error;  // no duplicate network
  const test::RunResult start = test::run_program(dir.path, nginx.c_str(), control);
  ASSERT_EQ(start.exit_status, 0) << start.error << read_text(dir.path / "error.log");
  struct Stop {
    std::string nginx;
    std::vector<std::string> args;
    std::filesystem::path dir;
    ~Stop() { test::run_program(dir, nginx.c_str(), args); }
  } stop{nginx, control, dir.path};
  stop.args.insert(stop.args.end(), {"-s", "stop"});

  // Each range's first, middle and last address, and those just outside it.
  const auto value_at = [&](Family family, Uint128 address) {
    for (const Row& r : rows) {
      if (r.family == family && r.first <= address && address <= r.last) return r.isp;
    }
    return options.default_value;
  };
  std::vector<std::string> request = {"-s", "-g", "--unix-socket", d + "/nginx.sock"};
  std::string expected;
  for (const Row& r : rows) {
    std::vector<Uint128> addresses = {r.first, r.first + (r.last - r.first) / 2, r.last};
    if (r.first > 0) addresses.push_back(r.first - 1);
    if (r.last < family_max(r.family)) addresses.push_back(r.last + 1);
    for (const Uint128 address : addresses) {
      request.push_back("http://localhost/?ip=" + address_text(r.family, address));
      expected += "[" + value_at(r.family, address) + "]";
    }
  }
  const test::RunResult answers = test::run_program(dir.path, curl.c_str(), request);
  ASSERT_EQ(answers.exit_status, 0) << answers.error;
  EXPECT_EQ(answers.output, expected);

  // A family's whole space is not a second /0 beside the default, which
  // nginx would warn of as a duplicate network.
  for (const Input& input : loading_inputs()) {
    SCOPED_TRACE(input.note);
    text.clear();
    ASSERT_TRUE(make_list(options_for(ListFormat::kNginxGeo, "isp"), Selection{}, input.rows, &text,
                          &summary, &error))
        << error;
    write_text(dir.path / "geo.conf", text);
    const test::RunResult whole = test::run_program(dir.path, nginx.c_str(), args);
    EXPECT_EQ(whole.exit_status, 0) << whole.error;
    EXPECT_EQ(whole.error.find("[warn]"), std::string::npos) << whole.error;
  }
}

}  // namespace
}  // namespace ipconv
namespace ipconv {
namespace {

std::map<std::string, std::vector<std::uint8_t>> folder_files(const std::filesystem::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
  }
  return files;
}

// An address as xt_geoip_build's table has it. IPv6 in all eight groups:
// the builder takes a range for IPv6 only when its text has a ':' after the
// first character (so not "::1") and for IPv4 when it has a '.' (as
// "::ffff:1.2.3.4" does), and drops or misfiles the others.
std::string table_address(Family family, Uint128 address) {
  if (family == Family::kIpv4) return address_text(family, address);
  std::string text;
  for (int shift = 112; shift >= 0; shift -= 16) {
    char group[8];
    std::snprintf(group, sizeof group, "%x", static_cast<unsigned>(address >> shift) & 0xFFFF);
    text += group;
    if (shift > 0) text += ':';
  }
  return text;
}

// xt_geoip_build, xtables-addons' own maker of the folder, given the same
// ranges as a country table, writes the same files byte for byte; and
// xt_geoip_query reads each code's ranges back, merged.
TEST(ListsLoaded, XtGeoipFilesAreWhatItsOwnBuilderWrites) {
  PROGRAM_OR_SKIP(query, "xt_geoip_query");
  // Debian keeps the builder out of PATH.
  const std::string build = "/usr/libexec/xtables-addons/xt_geoip_build";
  if (!std::filesystem::exists(build)) GTEST_SKIP() << build << " is not there";
  test::TempDir dir;
  std::vector<Row> rows = country_rows(17, 300);
  // Ranges of one code that overlap and nest, as tables that were not
  // layered have them.
  rows.push_back(row("10.0.0.0", "10.0.255.255", "DE"));
  rows.push_back(row("10.0.1.0", "10.0.1.255", "DE"));
  rows.push_back(row("10.0.255.0", "10.1.0.255", "DE"));
  std::string table;
  std::uint64_t without_code = 0;
  for (const Row& r : rows) {
    if (r.code.empty()) {
      ++without_code;
      continue;
    }
    table += table_address(r.family, r.first) + "," + table_address(r.family, r.last) + "," +
             r.code + "\n";
  }
  write_text(dir.path / "table.csv", table);
  std::filesystem::create_directory(dir.path / "theirs");
  const test::RunResult built = test::run_program(
      dir.path, build.c_str(),
      {"-q", "-D", (dir.path / "theirs").string(), "-i", (dir.path / "table.csv").string()});
  ASSERT_EQ(built.exit_status, 0) << built.error;

  ListSummary summary;
  std::string error;
  ASSERT_TRUE(write_list(options_for(ListFormat::kXtGeoip), Selection{}, rows, dir.path / "ours",
                         &summary, &error))
      << error;
  const auto theirs = folder_files(dir.path / "theirs");
  const auto ours = folder_files(dir.path / "ours");
  ASSERT_EQ(ours.size(), theirs.size());
  for (const auto& [name, bytes] : theirs) {
    ASSERT_TRUE(ours.contains(name)) << name;
    EXPECT_EQ(test::hex(ours.at(name)), test::hex(bytes)) << name;
  }
  EXPECT_EQ(summary.files, ours.size());
  EXPECT_EQ(summary.left_out, without_code);
  EXPECT_EQ(summary.left_out_why, std::to_string(without_code) + " without a country code");

  const test::RunResult read =
      test::run_program(dir.path, query.c_str(), {"-D", (dir.path / "ours").string(), "de"});
  ASSERT_EQ(read.exit_status, 0) << read.error;
  std::vector<AddressRange> expected[2];
  for (const Row& r : rows) {
    if (r.code == "DE") expected[r.family == Family::kIpv4 ? 0 : 1].push_back({r.first, r.last});
  }
  std::string lines;
  for (int f = 0; f < 2; ++f) {
    cidr_merge(&expected[f]);
    for (const AddressRange& range : expected[f])
      lines += range_text(kListFamilies[f], range.first, range.last) + "\n";
  }
  EXPECT_EQ(read.output, lines);
}

// The codes that name files: two letters in either case, and the three
// codes of old tables for anonymous proxies, satellites and others.
TEST(ListsXtGeoip, CodesThatNameFiles) {
  struct Case {
    const char* code;
    const char* file;  // null: not a file's name
  } cases[] = {{"CN", "CN"},   {"cn", "CN"},    {"a1", "A1"},    {"A2", "A2"},
               {"O1", "O1"},   {"??", nullptr}, {"C1", nullptr}, {"CHN", nullptr},
               {"C", nullptr}, {"中", nullptr}, {"../", nullptr}};
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(xt_geoip_code(c.code, &name), c.file != nullptr) << c.code;
    if (c.file != nullptr) {
      EXPECT_EQ(name, c.file) << c.code;
    }
  }
  // A lower-case code joins its upper-case one; what has no file is counted.
  const std::vector<Row> rows = {
      row("1.0.0.0", "1.0.0.255", "cn"), row("1.0.1.0", "1.0.1.255", "CN"),
      row("1.0.2.0", "1.0.2.0", "??"),   row("1.0.3.0", "1.0.3.0", "??"),
      row("1.0.4.0", "1.0.4.0", "EU1"),  row("1.0.5.0", "1.0.5.0", "", "x")};
  test::TempDir dir;
  ListSummary summary;
  std::string error;
  ListOptions options = options_for(ListFormat::kXtGeoip);
  options.family.ipv6 = false;
  ASSERT_TRUE(write_list(options, Selection{}, rows, dir.path / "geo", &summary, &error)) << error;
  const auto files = folder_files(dir.path / "geo");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::hex(files.at("CN.iv4")), "01 00 00 00 01 00 01 FF");
  EXPECT_EQ(list_summary_text(options, summary),
            "6 ranges chosen; IPv4: 1 range covering 512 addresses; 1 file; 4 left out "
            "(1 without a country code, 2 with \"??\", 1 with \"EU1\")");
  // With nothing a file can hold, there is no folder to write.
  EXPECT_FALSE(write_list(options, Selection{}, {rows[2]}, dir.path / "none", &summary, &error));
  EXPECT_EQ(error,
            "no chosen range has a country code that names an xt_geoip file (1 with \"??\")");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "none"));
}

// The folder is replaced whole or not at all: a new one made, an old one
// of list files replaced (a code gone from the list loses its files), and
// one that holds anything else, or a write that fails halfway, leaves
// what was there as it was, with nothing beside it.
TEST(ListsXtGeoip, TheFolderIsReplacedWholeOrNotAtAll) {
  const std::vector<Row> rows = {row("1.0.0.0", "1.0.0.255", "CN"),
                                 row("2001:db8::", "2001:db8::ff", "JP")};
  const auto write = [&](const std::filesystem::path& path, std::string* error) {
    ListSummary summary;
    return write_list(options_for(ListFormat::kXtGeoip), Selection{}, rows, path, &summary, error);
  };
  const std::set<std::string> written = {"CN.iv4", "CN.iv6", "JP.iv4", "JP.iv6"};
  const auto names = [](const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found.insert(entry.path().filename().string());
    return found;
  };
  test::TempDir dir;
  std::string error;

  ASSERT_TRUE(write(dir.path / "new", &error)) << error;
  EXPECT_EQ(names(dir.path / "new"), written);

  std::filesystem::create_directory(dir.path / "old");
  write_text(dir.path / "old" / "ZZ.iv4", "12345678");
  ASSERT_TRUE(write(dir.path / "old", &error)) << error;
  EXPECT_EQ(names(dir.path / "old"), written);

  std::filesystem::create_directory(dir.path / "mixed");
  write_text(dir.path / "mixed" / "ZZ.iv4", "12345678");
  write_text(dir.path / "mixed" / "notes.txt", "mine");
  EXPECT_FALSE(write(dir.path / "mixed", &error));
  EXPECT_EQ(error,
            "the folder holds notes.txt, which is not an .iv4 or .iv6 file: it is not replaced");
  EXPECT_EQ(names(dir.path / "mixed"), (std::set<std::string>{"ZZ.iv4", "notes.txt"}));

  write_text(dir.path / "file", "x");
  EXPECT_FALSE(write(dir.path / "file", &error));
  EXPECT_EQ(read_text(dir.path / "file"), "x");

  // The second write fails: JP.iv6's, after CN.iv4's (the empty files take
  // none).
  static int writes;
  writes = 0;
  OutputFileOps failing = output_file_system_ops;
  failing.write = [](FileHandle file, const std::uint8_t* data,
                     std::size_t size) -> std::ptrdiff_t {
    if (++writes == 2) return -1;
    return output_file_system_ops.write(file, data, size);
  };
  output_file_ops = &failing;
  const bool failed_write = write(dir.path / "old", &error);
  output_file_ops = &output_file_system_ops;
  EXPECT_FALSE(failed_write);
  EXPECT_TRUE(error.starts_with("JP.iv6: ")) << error;
  EXPECT_EQ(names(dir.path / "old"), written);
  EXPECT_EQ(names(dir.path), (std::set<std::string>{"file", "mixed", "new", "old"}));
}

// What each syntax cannot take is refused before any input is read; what
// it can take with quotes is quoted.
TEST(ListsOptions, NamesAndTextsTheSyntaxesCannotTake) {
  struct Case {
    ListFormat format;
    const char* name;
    const char* route_via;
    std::string_view default_value;
    const char* error;  // empty: taken
  } cases[] = {
      {ListFormat::kIpset, "cn.v1-x_2", "", "", ""},
      {ListFormat::kIpset, "cn set", "", "",
       "ipset's set name \"cn set\" may hold only ASCII letters"},
      {ListFormat::kIpset, "-cn", "", "", "may not start with '-'"},
      {ListFormat::kIpset, "abcdefghijklmnopqrstuvwxyz01234", "", "", "at most 31 bytes"},
      {ListFormat::kIpset, "abcdefghijklmnopqrstuvwxyz0123", "", "", ""},
      {ListFormat::kNft, "cn_1", "", "", ""},
      {ListFormat::kNft, "cn-x", "", "", "nft's variable name \"cn-x\" may hold only"},
      {ListFormat::kNft, "9cn", "", "", "may not start with a digit"},
      {ListFormat::kNft, "cn", "wg0", "", "only bird's routes go through an interface"},
      {ListFormat::kBird, "cn", "eth0.100", "", ""},
      {ListFormat::kBird, "cn.x", "", "", "BIRD's protocol name \"cn.x\" may hold only"},
      {ListFormat::kBird, "cn", "wg 0", "", "\"wg 0\" is not an interface name"},
      {ListFormat::kBird, "cn", "a\"b", "", "is not an interface name"},
      {ListFormat::kBird, "cn", "a/b", "", "is not an interface name"},
      {ListFormat::kBird, "cn", "0123456789abcdef", "", "is not an interface name"},
      {ListFormat::kBird, "cn", "..", "", "is not an interface name"},
      {ListFormat::kNginxGeo, "geo_cc", "", "\"quoted\" default", ""},
      {ListFormat::kNginxGeo, "geo-cc", "", "", "nginx's variable name \"geo-cc\" may hold only"},
      {ListFormat::kNginxGeo, "cc", "", std::string_view("a\0b", 3),
       "cannot hold a value with a NUL byte"},
      {ListFormat::kCidr, "", "", "XX", "only nginx-geo has a default value"},
      {ListFormat::kRouterOs, "my \"list\" $1?", "", "", ""},
      {ListFormat::kRouterOs, "liste été", "", "", "may hold only printable ASCII"},
      {ListFormat::kRouterOs, "a\tb", "", "", "may hold only printable ASCII"},
  };
  for (const Case& c : cases) {
    ListOptions options = options_for(c.format, c.name);
    options.route_via = c.route_via;
    options.default_value = c.default_value;
    ListMaker maker;
    std::string error;
    const bool taken = list_maker_begin(&maker, options, Selection{}, &error);
    EXPECT_EQ(taken, *c.error == '\0') << c.name << " " << c.route_via << ": " << error;
    if (!taken) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // A name from a selection that gives none.
  ListMaker maker;
  std::string error;
  ListOptions nameless = options_for(ListFormat::kNft, "");
  EXPECT_FALSE(list_maker_begin(&maker, nameless, select({"isp=电信"}), &error));
  EXPECT_NE(error.find("the list needs a name"), std::string::npos) << error;
  ASSERT_TRUE(list_maker_begin(&maker, nameless, select({"country_code=CN"}), &error)) << error;
  EXPECT_EQ(maker.options.name, "cn");
  // A value nginx cannot hold is refused when the list is written.
  std::string text;
  ListSummary summary;
  ListOptions geo = options_for(ListFormat::kNginxGeo, "cc");
  EXPECT_FALSE(make_list(geo, Selection{}, {row("1.0.0.0", "1.0.0.0", std::string("C\0N", 3))},
                         &text, &summary, &error));
  EXPECT_EQ(error, "nginx's geo cannot hold a value with a NUL byte");
  // Ranges that overlap with two values have no one value to write.
  EXPECT_FALSE(make_list(geo, Selection{},
                         {row("1.0.0.0", "1.0.0.9", "CN"), row("1.0.0.5", "1.0.0.5", "US")}, &text,
                         &summary, &error));
  EXPECT_EQ(error, "the ranges 1.0.0.0-1.0.0.9 (CN) and 1.0.0.5-1.0.0.5 (US) overlap");
}

// RouterOS, which no program here loads: the script's exact text, its list
// name quoted with RouterOS's escapes.
TEST(ListsText, RouterOsScriptAndTheSummary) {
  const std::vector<Row> rows = {row("1.0.1.0", "1.0.3.255", "CN"), row("1.0.4.0", "1.0.4.0", "CN"),
                                 row("::", "::1", "CN"), row("2.0.0.0", "2.0.0.255", "US")};
  std::string text, error;
  ListSummary summary;
  ASSERT_TRUE(make_list(options_for(ListFormat::kRouterOs, "cn \"x\" $1?\\"),
                        select({"country_code=CN"}), rows, &text, &summary, &error))
      << error;
  EXPECT_EQ(text,
            "/ip firewall address-list remove [find list=\"cn \\\"x\\\" \\$1\\?\\\\\"]\n"
            "/ip firewall address-list add list=\"cn \\\"x\\\" \\$1\\?\\\\\" address=1.0.1.0/24\n"
            "/ip firewall address-list add list=\"cn \\\"x\\\" \\$1\\?\\\\\" address=1.0.2.0/23\n"
            "/ip firewall address-list add list=\"cn \\\"x\\\" \\$1\\?\\\\\" address=1.0.4.0/32\n"
            "/ipv6 firewall address-list remove [find list=\"cn \\\"x\\\" \\$1\\?\\\\\"]\n"
            "/ipv6 firewall address-list add list=\"cn \\\"x\\\" \\$1\\?\\\\\" address=::/127\n");
  EXPECT_EQ(
      list_summary_text(options_for(ListFormat::kRouterOs), summary),
      "3 ranges chosen; IPv4: 3 CIDR blocks covering 769 addresses; IPv6: 1 CIDR block covering 2 "
      "addresses");
  // The whole IPv6 space is more addresses than a count holds, in one range
  // or in two with values.
  const std::vector<Row> whole = {row("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "CN")};
  ASSERT_TRUE(
      make_list(options_for(ListFormat::kCidr), Selection{}, whole, &text, &summary, &error));
  EXPECT_EQ(
      list_summary_text(options_for(ListFormat::kCidr), summary),
      "1 range chosen; IPv4: 0 CIDR blocks covering 0 addresses; IPv6: 1 CIDR block covering 2^128 "
      "addresses");
  const std::vector<Row> halves = {row("::", "7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "CN"),
                                   row("8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "US")};
  ListOptions geo = options_for(ListFormat::kNginxGeo, "cc");
  geo.family.ipv4 = false;
  ASSERT_TRUE(make_list(geo, Selection{}, halves, &text, &summary, &error));
  EXPECT_EQ(list_summary_text(geo, summary),
            "2 ranges chosen; IPv6: 2 CIDR blocks covering 2^128 addresses");
  // Nothing chosen is an error, which the caller explains with a tally.
  ListMaker maker;
  ASSERT_TRUE(list_maker_begin(&maker, options_for(ListFormat::kCidr), select({"country_code=XX"}),
                               &error));
  for (const Row& r : rows) list_maker_add(&maker, location_range(r));
  EXPECT_TRUE(list_maker_nothing_chosen(maker));
  EXPECT_FALSE(list_maker_text(&maker, &text, &summary, &error));
  EXPECT_EQ(error, "no range is chosen");
}

}  // namespace
}  // namespace ipconv
