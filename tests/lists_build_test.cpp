// The lists through ipconv-build, as a user makes them: each -f from a table
// of two texts (country and area, as qqwry.dat data has them), chosen by the
// fields those texts hold; the options checked before any input is read; a
// selection that matches nothing; and the files loaded by the programs
// that use them where they are installed (lists_test.cpp checks the lists
// themselves against those programs and independent aggregators).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "address/address.h"
#include "ranges/cidr.h"
#include "test_support.h"
#include "text/text.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

test::RunResult build(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Both families, two texts a range as qqwry.dat data has them (a region of
// China without the country's name before it). CN: 1.0.1.0-1.0.4.0 (two
// ranges that touch, 电信 and 联通), 1.0.8.0/21 (电信), 2001:db8::/112
// (联通); US between them, touching the last CN range; JP in IPv6.
constexpr char kTable[] =
    "start,end,country,area\n"
    "1.0.1.0,1.0.3.255,福建省福州市,电信\n"
    "1.0.4.0,1.0.4.0,广东省,联通\n"
    "1.0.5.0,1.0.7.255,美国,\n"
    "1.0.8.0,1.0.15.255,广东省广州市,电信\n"
    "2001:db8::,2001:db8::ffff,北京市,联通\n"
    "2001:db9::,2001:db9:ffff:ffff:ffff:ffff:ffff:ffff,日本,\n";

constexpr char kCnSummary[] =
    "4 ranges chosen; IPv4: 4 CIDR blocks covering 2817 addresses; IPv6: 1 CIDR block "
    "covering 65536 addresses";

// Each text output: its file, byte for byte, and the summary's line.
TEST(ListsBuild, EachOutputFromATableOfTwoTexts) {
  TempDir dir;
  write_text(dir.path / "in.csv", kTable);
  struct Case {
    const char* note;
    std::vector<std::string> options;
    std::string file;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"cidr",
       {"-f", "cidr", "--select", "country_code=CN"},
       "1.0.1.0/24\n1.0.2.0/23\n1.0.4.0/32\n1.0.8.0/21\n2001:db8::/112\n",
       kCnSummary},
      {"ipset",
       {"-f", "ipset", "--select", "country_code=CN"},
       "create cn4 hash:net family inet maxelem 65536 -exist\nflush cn4\n"
       "add cn4 1.0.1.0/24\nadd cn4 1.0.2.0/23\nadd cn4 1.0.4.0/32\nadd cn4 1.0.8.0/21\n"
       "create cn6 hash:net family inet6 maxelem 65536 -exist\nflush cn6\n"
       "add cn6 2001:db8::/112\n",
       kCnSummary},
      {"nft, one family",
       {"-f", "nft", "--family", "6", "--select", "country_code=CN,JP"},
       "define cn_jp_v6 = {\n\t2001:db8::/112,\n\t2001:db9::/32,\n}\n",
       "2 ranges chosen; IPv6: 2 CIDR blocks covering 79228162514264337593544015872 "
       "addresses"},
      {"bird through an interface, two selections that must both hold",
       {"-f", "bird", "--select", "country_code=CN", "--select", "isp=电信", "--name", "telecom",
        "--route-via", "wg0"},
       "protocol static telecom_v4 {\n\tipv4;\n\troute 1.0.1.0/24 via \"wg0\";\n"
       "\troute 1.0.2.0/23 via \"wg0\";\n\troute 1.0.8.0/21 via \"wg0\";\n}\n"
       "protocol static telecom_v6 {\n\tipv6;\n}\n",
       "2 ranges chosen; IPv4: 3 CIDR blocks covering 2816 addresses; IPv6: 0 CIDR blocks "
       "covering 0 addresses"},
      {"routeros, every range but those excluded",
       {"-f", "routeros", "--exclude", "isp=联通", "--exclude", "country_code=JP", "--name",
        "rest"},
       "/ip firewall address-list remove [find list=rest]\n"
       "/ip firewall address-list add list=rest address=1.0.1.0/24\n"
       "/ip firewall address-list add list=rest address=1.0.2.0/23\n"
       "/ip firewall address-list add list=rest address=1.0.5.0/24\n"
       "/ip firewall address-list add list=rest address=1.0.6.0/23\n"
       "/ip firewall address-list add list=rest address=1.0.8.0/21\n"
       "/ipv6 firewall address-list remove [find list=rest]\n",
       "3 ranges chosen; IPv4: 5 CIDR blocks covering 3584 addresses; IPv6: 0 CIDR blocks "
       "covering 0 addresses"},
      {"nginx-geo, every range with its region",
       {"-f", "nginx-geo", "--value", "region", "--default", "elsewhere"},
       "geo $region {\n\tdefault elsewhere;\n\t1.0.1.0/24 福建省;\n\t1.0.2.0/23 福建省;\n"
       "\t1.0.4.0/32 广东省;\n\t1.0.8.0/21 广东省;\n\t2001:db8::/112 北京市;\n}\n",
       "4 ranges chosen; IPv4: 4 CIDR blocks covering 2817 addresses; IPv6: 1 CIDR block "
       "covering 65536 addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The input right after the options: one given several times takes one
    // value each time, not the input too.
    std::vector<std::string> args = {"-o", "out.list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.csv");
    const test::RunResult run = build(dir, args);
    ASSERT_EQ(run.exit_status, 0) << run.error;
    EXPECT_EQ(read_text(dir.path / "out.list"), c.file);
    EXPECT_NE(run.error.find(test::console_text("ipconv-build: " + c.summary + "\n")),
              std::string::npos)
        << run.error;
  }
}

}  // namespace
}  // namespace ipconv
namespace ipconv {
namespace {

std::string hex_of(const TempDir& dir, const std::string& name) {
  return test::hex(dir.read(name));
}

// xt_geoip's folder: a pair of files per country code, the ranges of a code
// merged across its locations; written again, it is replaced whole (the
// codes no longer chosen lose their files), and the summary counts the
// bytes of its files.
TEST(ListsBuild, XtGeoipFolderOfEveryCountryAndItsReplacement) {
  TempDir dir;
  write_text(dir.path / "in.csv", kTable);
  const test::RunResult run = build(dir, {"-f", "xt_geoip", "-o", "geoip", "in.csv"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  const std::string db8 = "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 00 ";
  const std::string db9 = "20 01 0D B9 00 00 00 00 00 00 00 00 00 00 00 00 ";
  const std::map<std::string, std::string> files = {
      {"CN.iv4", "01 00 01 00 01 00 04 00 01 00 08 00 01 00 0F FF"},
      {"CN.iv6", db8 + "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 FF FF"},
      {"JP.iv4", ""},
      {"JP.iv6", db9 + "20 01 0D B9 FF FF FF FF FF FF FF FF FF FF FF FF"},
      {"US.iv4", "01 00 05 00 01 00 07 FF"},
      {"US.iv6", ""},
  };
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path / "geoip"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names.size(), files.size());
  for (const auto& [name, bytes] : files) EXPECT_EQ(hex_of(dir, "geoip/" + name), bytes) << name;
  EXPECT_NE(run.error.find(test::console_text(
                "ipconv-build: 6 ranges chosen; IPv4: 3 ranges covering 3585 addresses; IPv6: 2 "
                "ranges covering 79228162514264337593544015872 addresses; 6 files\n"
                "ipconv-build: wrote geoip: xt_geoip folder, 6 ranges, 88 bytes\n")),
            std::string::npos)
      << run.error;

  const test::RunResult again =
      build(dir, {"-f", "xt_geoip", "--select", "country_code=CN", "-o", "geoip/", "in.csv"});
  ASSERT_EQ(again.exit_status, 0) << again.error;
  names.clear();
  for (const auto& entry : fs::directory_iterator(dir.path))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"geoip", "in.csv"}));  // nothing left beside it
  names.clear();
  for (const auto& entry : fs::directory_iterator(dir.path / "geoip"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"CN.iv4", "CN.iv6"}));
}

// What the list cannot take is refused before any input is read (the input
// named is not there) and nothing is written.
TEST(ListsBuild, OptionsAreCheckedBeforeAnyInputIsRead) {
  const struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-f", "cidr", "--name", "cn"},
       "--name is for ipset, nft, nginx-geo, bird and routeros output"},
      {{"-f", "nft", "--route-via", "wg0"}, "--route-via is for bird output"},
      {{"-f", "ipset", "--value", "isp"}, "--value is for geoip-dat and nginx-geo output"},
      {{"-f", "nft", "--select", "cc=CN"}, "no location field is called \"cc\"; the fields are: "},
      {{"-f", "nft", "--exclude", "isp="}, "\"isp=\" has an empty value"},
      {{"-f", "nginx-geo", "--value", "colour"}, "no location field is called \"colour\""},
      {{"-f", "ipset", "--name", "cn set"}, "ipset's set name \"cn set\" may hold only"},
      {{"-f", "ipset", "--select", "country=中国"},
       "the selected values give the list no name (they are not ASCII letters and digits): "
       "name it with --name"},
      {{"-f", "bird", "--route-via", "wg 0"}, "\"wg 0\" is not an interface name"},
      {{"-f", "nft", "--name", "9cn"}, "may not start with a digit"},
      {{"-f", "routeros", "-o", "-"}, "cannot go to standard output"},
      {{"-f", "xt_geoip", "-o", "out.list"},
       "out.list: it is there and is not a folder: it is not replaced"},
      {{"-f", "xt_geoip", "-o", "mixed"},
       "mixed: the folder holds notes.txt, which is not an .iv4 or .iv6 file: it is not "
       "replaced"},
  };
  TempDir dir;
  write_text(dir.path / "out.list", "old");
  fs::create_directory(dir.path / "mixed");
  write_text(dir.path / "mixed" / "notes.txt", "mine");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.insert(args.end(), {"-o", "out.list"});
    }
    args.push_back("missing.csv");
    const test::RunResult run = build(dir, args);
    SCOPED_TRACE(args[1] + " " + args[2]);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    EXPECT_EQ(run.error.find("missing.csv"), std::string::npos) << run.error;
    EXPECT_EQ(read_text(dir.path / "out.list"), "old");
  }
  EXPECT_EQ(read_text(dir.path / "mixed" / "notes.txt"), "mine");
}

// A selection that matches no range names the most frequent values of the
// fields it selects by, counted in ranges; the old file stays.
TEST(ListsBuild, NothingChosenSaysWhatTheFieldsHold) {
  const struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-f", "cidr", "--select", "country_code=XX"},
       "no range matches country_code=XX; country_code's most frequent values: CN (4), JP (1), "
       "US (1)"},
      {{"-f", "nft", "--name", "mobile", "--select", "country_code=CN", "--select", "isp=移动"},
       "no range matches country_code=CN and isp=移动; country_code's most frequent values: CN "
       "(4), JP (1), US (1); isp's most frequent values: 电信 (2), 联通 (2)"},
      {{"-f", "routeros", "--name", "x", "--exclude", "country_code=CN,JP,US"},
       "no range has a location but those with country_code=CN,JP,US"},
      // Ranges there are, but none with the value.
      {{"-f", "nginx-geo", "--value", "district"}, "no range has a district"},
  };
  TempDir dir;
  write_text(dir.path / "in.csv", kTable);
  write_text(dir.path / "out.list", "old");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.list", "in.csv"});
    const test::RunResult run = build(dir, args);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.error.find(
                  test::console_text("ipconv-build: out.list: " + std::string(c.error) + "\n")),
              std::string::npos)
        << run.error;
    EXPECT_EQ(read_text(dir.path / "out.list"), "old");
  }
}

}  // namespace
}  // namespace ipconv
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = split_text(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A table of a few hundred ranges a family, in address order with gaps
// between some, of places in China and elsewhere, with carriers that keep
// neighbours of one place apart in the layered view (the lists join them
// again).
struct Generated {
  TempDir dir;
  std::vector<AddressRange> cn[2];  // the ranges in China of each family

  Generated() {
    static const char* const kPlaces[] = {"广东省广州市", "北京市", "美国", "日本"};
    static const char* const kAreas[] = {"", "电信", "联通"};
    std::minstd_rand random(36);
    std::string table = "start,end,country,area\n";
    for (int f = 0; f < 2; ++f) {
      const Family family = f == 0 ? Family::kIpv4 : Family::kIpv6;
      const int width = f == 0 ? 12 : 80;  // of the longest ranges and gaps
      Uint128 next = f == 0 ? Uint128{0x01000000} : Uint128{0x20010db8} << 96;
      for (int i = 0; i < 300; ++i) {
        if (random() % 3 == 0) next += Uint128{1} << (random() % width);
        const Uint128 length = (Uint128{1} << (random() % width)) + random() % 100;
        const unsigned place = random() % 4;
        table += address_text(family, next) + "," + address_text(family, next + length - 1) + "," +
                 kPlaces[place] + "," + kAreas[random() % 3] + "\n";
        if (place < 2) cn[f].push_back({next, next + length - 1});
        next += length;
      }
    }
    write_text(dir.path / "in.csv", table);
  }

  // ipconv-build's list of the ranges in China, by country_code, to `output`.
  void list(const char* format, const char* output) const {
    const test::RunResult run =
        build(dir, {"-f", format, "--select", "country_code=CN", "-o", output, "in.csv"});
    ASSERT_EQ(run.exit_status, 0) << run.error;
  }

  // The blocks of the ranges in China, IPv4 then IPv6, as netmask prints them.
  std::vector<std::string> cn_blocks(const std::string& netmask) const {
    std::string ranges;
    for (int f = 0; f < 2; ++f) {
      for (const AddressRange& range : cn[f]) {
        const Family family = f == 0 ? Family::kIpv4 : Family::kIpv6;
        ranges += address_text(family, range.first) + "," + address_text(family, range.last) + "\n";
      }
    }
    write_text(dir.path / "cn-ranges.txt", ranges);
    const test::RunResult run =
        test::run_program(dir.path, netmask.c_str(), {"-n", "-c", "-f", "cn-ranges.txt"});
    EXPECT_EQ(run.exit_status, 0) << run.error;
    std::vector<std::string> blocks;
    for (std::string line : lines_of(run.output)) {
      line.erase(0, line.find_first_not_of(' '));
      blocks.push_back(line);
    }
    return blocks;
  }
};

// The cidr list is what an independent aggregator makes of the table's
// rows of that country: the country code was found in two texts, and the
// ranges the view keeps apart joined again into the fewest blocks.
TEST(ListsBuildLoaded, CidrListIsWhatNetmaskMakesOfTheCountrysRows) {
  PROGRAM_OR_SKIP(netmask, "netmask");
  Generated g;
  ASSERT_NO_FATAL_FAILURE(g.list("cidr", "cn.txt"));
  EXPECT_EQ(lines_of(read_text(g.dir.path / "cn.txt")), g.cn_blocks(netmask));
}

// ipset restores the file in a network namespace of its own and holds those
// blocks in its two sets.
TEST(ListsBuildLoaded, IpsetRestoresTheList) {
  PROGRAM_OR_SKIP(netmask, "netmask");
  PROGRAM_OR_SKIP(ipset, "ipset");
  PROGRAM_OR_SKIP(unshare, "unshare");
  Generated g;
  const test::RunResult probe = test::run_program(g.dir.path, unshare.c_str(), {"-n", "true"});
  if (probe.exit_status != 0) {
    GTEST_SKIP() << "no network namespace can be made here (unshare -n: " << probe.error << ")";
  }
  ASSERT_NO_FATAL_FAILURE(g.list("ipset", "cn.ipset"));
  const test::RunResult run =
      test::run_program(g.dir.path, unshare.c_str(),
                        {"-n", "sh", "-c", ipset + " restore -f cn.ipset && " + ipset + " save"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  std::vector<std::string> held;
  for (const std::string& line : lines_of(run.output)) {
    const std::vector<std::string> words = split_text(line, ' ');
    if (words[0] == "add") held.push_back(words[2]);
  }
  std::vector<std::string> expected = g.cn_blocks(netmask);
  for (std::string& block : expected) {
    if (block.ends_with("/32") && block.find('.') != std::string::npos)
      block.resize(block.size() - 3);
    if (block.ends_with("/128")) block.resize(block.size() - 4);
  }
  std::sort(held.begin(), held.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(held, expected);
}

// nft and BIRD take the files in a ruleset and a configuration that include
// them.
TEST(ListsBuildLoaded, NftAndBirdTakeTheirFiles) {
  PROGRAM_OR_SKIP(nft, "nft");
  PROGRAM_OR_SKIP(bird, "bird");
  Generated g;
  ASSERT_NO_FATAL_FAILURE(g.list("nft", "cn.nft"));
  ASSERT_NO_FATAL_FAILURE(g.list("bird", "cn.bird"));
  write_text(g.dir.path / "ruleset.nft",
             "include \"" + (g.dir.path / "cn.nft").string() +
                 "\"\ntable inet ipconv_test {\n"
                 "\tset cn4 {\n\t\ttype ipv4_addr\n\t\tflags interval\n\t\telements = $cn_v4\n\t}\n"
                 "\tset cn6 {\n\t\ttype ipv6_addr\n\t\tflags interval\n\t\telements = $cn_v6\n\t}\n"
                 "}\n");
  write_text(g.dir.path / "bird.conf", "router id 192.0.2.1;\nprotocol device {}\ninclude \"" +
                                           (g.dir.path / "cn.bird").string() + "\";\n");
  const test::RunResult birds =
      test::run_program(g.dir.path, bird.c_str(), {"-p", "-c", "bird.conf"});
  EXPECT_EQ(birds.exit_status, 0) << birds.error;
  const test::RunResult nfts =
      test::run_program(g.dir.path, nft.c_str(), {"-c", "-f", "ruleset.nft"});
  if (nfts.exit_status != 0 && nfts.error.find("Operation not permitted") != std::string::npos) {
    GTEST_SKIP() << "nft -c cannot run here: " << nfts.error;
  }
  EXPECT_EQ(nfts.exit_status, 0) << nfts.error;
}

// xt_geoip_query reads the country's ranges back from the folder, merged.
TEST(ListsBuildLoaded, XtGeoipQueryReadsTheCountryBack) {
  PROGRAM_OR_SKIP(query, "xt_geoip_query");
  Generated g;
  ASSERT_NO_FATAL_FAILURE(g.list("xt_geoip", "geoip"));
  const test::RunResult run = test::run_program(g.dir.path, query.c_str(), {"-D", "geoip", "cn"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  std::string expected;
  for (int f = 0; f < 2; ++f) {
    std::vector<AddressRange> ranges = g.cn[f];
    cidr_merge(&ranges);
    for (const AddressRange& range : ranges)
      expected +=
          range_text(f == 0 ? Family::kIpv4 : Family::kIpv6, range.first, range.last) + "\n";
  }
  EXPECT_EQ(run.output, expected);
}

}  // namespace
}  // namespace ipconv
