// ipconv-build, run as a user would.
#include <filesystem>
#include <random>

#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::TempDir;

// Runs the ipconv-build program as a separate process in a temporary directory and checks what a
// user would see: the exit status, messages on standard error, standard output, and the bytes of
// the files it writes. build() is the single entry point for these runs. The Converted fixture
// first has ipconv turn a generated source into qqwry.dat, and those bytes are the reference that
// round trips through CSV, TSV and MaxMind DB must reproduce exactly. ipconv-check's dump, diff
// and lookup commands read the outputs back, so several tests also pin down how the two programs
// agree on formats, address families and uncovered ranges.
test::RunResult build(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string* input = nullptr) {
  return run_program(dir.path, IPCONV_BUILD_BINARY, args, 0, input);
}

// Converts byte for byte with no decoding, so binary output can be searched with
// std::string::find.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// Also byte for byte: each character's value becomes one byte, so UTF-8 and GBK literals reach the
// files unchanged.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A generated source and ipconv's conversion of it.
struct Converted {
  TempDir dir;
  std::vector<std::uint8_t> qqwry;
  // Writes the sample source, then has ipconv convert it in the same directory. The constructor
  // only records a failed ipconv run with EXPECT, because a fatal ASSERT cannot be used in a
  // constructor.
  Converted() {
    dir.write("17monipdb.dat", make_sample_database(3000, 7));
    EXPECT_EQ(test::run_ipconv(dir.path).exit_status, 0);
    // These are ipconv's own bytes, and every round trip below must reproduce them exactly.
    qqwry = dir.read("qqwry.dat");
  }
};

TEST(IpconvBuild, RoundTripsGiveIpconvsBytes) {
  Converted c;
  // The dump is taken before any build runs. The last case requires ipconv-build's CSV of
  // qqwry.dat to match ipconv-check's dump byte for byte.
  const auto dump = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump", "qqwry.dat"});
  // A case's steps run in order in the same directory, and a later step reads the file an earlier
  // one wrote. The bytes of result are then compared with expected.
  const struct {
    const char* note;
    std::vector<std::vector<std::string>> steps;  // each an argument list
    const char* result;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"a source", {{"-o", "a.dat", "17monipdb.dat"}}, "a.dat", c.qqwry},
      {"a source, to CSV, to qqwry.dat",
       {{"-o", "s.csv", "17monipdb.dat"}, {"-o", "b.dat", "s.csv"}},
       "b.dat",
       c.qqwry},
      {"qqwry.dat to qqwry.dat", {{"-o", "c.dat", "qqwry.dat"}}, "c.dat", c.qqwry},
      {"qqwry.dat, to TSV, to qqwry.dat",
       {{"-o", "q.tsv", "qqwry.dat"}, {"-o", "d.dat", "q.tsv"}},
       "d.dat",
       c.qqwry},
      {"qqwry.dat to CSV is the dump",
       {{"-o", "q.csv", "qqwry.dat"}},
       "q.csv",
       bytes_of(dump.output)},
  };
  // Every case shares c.dir, so each one needs output names that no other case uses.
  for (const auto& step_case : cases) {
    SCOPED_TRACE(step_case.note);
    for (const auto& args : step_case.steps) {
      const auto run = build(c.dir, args);
      // ASSERT ends the whole test, because the next step would read a file that this failed step
      // never wrote.
      ASSERT_EQ(run.exit_status, 0) << run.error;
    }
    // The comparison uses == inside EXPECT_TRUE, so a failure reports false instead of printing
    // both byte vectors.
    EXPECT_TRUE(c.dir.read(step_case.result) == step_case.expected);
  }
  // As a second check besides the bytes, ipconv-check diff must find no difference between
  // ipconv's qqwry.dat and the one rebuilt from it (exit 0).
  const auto same = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"diff", "qqwry.dat", "c.dat"});
  EXPECT_EQ(same.exit_status, 0) << same.output;
}

// The flat schema keeps the two texts as they are, so they come back whole.
TEST(IpconvBuild, MaxMindDbRoundTripsAndReproducibleBytes) {
  Converted c;
  // A fixed SOURCE_DATE_EPOCH sets the MaxMind DB build time. Without it, a.mmdb, b.mmdb and c.out
  // could differ only in their timestamps, and the byte comparisons below would fail.
  test::set_environment("SOURCE_DATE_EPOCH", "1765584000");
  // The order matters: the first three runs write .mmdb files and the last two read a.mmdb and
  // b.mmdb back into qqwry.dat.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--mmdb-schema", "flat", "-o", "a.mmdb", "qqwry.dat"},
           {"--mmdb-schema", "flat", "-o", "b.mmdb", "17monipdb.dat"},
           {"--mmdb-schema", "flat", "-f", "mmdb", "-o", "c.out", "qqwry.dat"},
                                             {"-o", "a.dat", "a.mmdb"},
                                             {"-o", "b.dat", "b.mmdb"}}) {
    const auto run = build(c.dir, args);
    ASSERT_EQ(run.exit_status, 0) << run.error;
  }
  EXPECT_TRUE(c.dir.read("a.dat") == c.qqwry);                // qqwry.dat -> .mmdb -> qqwry.dat
  EXPECT_TRUE(c.dir.read("b.dat") == c.qqwry);                // a source -> .mmdb -> ipconv's bytes
  // Both inputs yield the same .mmdb bytes, which shows the source and ipconv's qqwry.dat carry
  // the same ranges and texts.
  EXPECT_TRUE(c.dir.read("a.mmdb") == c.dir.read("b.mmdb"));  // the same ranges
  EXPECT_TRUE(c.dir.read("a.mmdb") == c.dir.read("c.out"));   // -f over the extension
  const auto dump = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"diff", "a.mmdb", "qqwry.dat"});
  EXPECT_EQ(dump.exit_status, 0) << dump.output << dump.error;

  // The database type is the user's to name.
  const auto typed = build(c.dir, {"--mmdb-schema", "flat", "--database-type", "Office-Ranges",
                                   "-o", "t.mmdb", "qqwry.dat"});
  ASSERT_EQ(typed.exit_status, 0) << typed.error;
  // The .mmdb is binary, so it is searched as a string for the metadata texts.
  const std::string bytes = text_of(c.dir.read("t.mmdb"));
  EXPECT_NE(bytes.find("Office-Ranges"), std::string::npos);
  // The literal and the IPCONV_TEST_VERSION macro join into one string, so the description must
  // carry the exact version under test.
  EXPECT_NE(bytes.find("IPv4 locations written by ipconv " IPCONV_TEST_VERSION), std::string::npos);
}

TEST(IpconvBuild, ChoosesMaxMindDbTextsByPath) {
  TempDir dir;
  const std::string input = test::test_data_path("mmdb/GeoLite2-City-Test.mmdb");
  // The two paths joined by + form one country text, with "/" between them, and the area comes
  // from continent.code. So a record gives "United Kingdom/Boxford" with area "EU".
  const auto run = build(dir, {"-o", "-", "--country", "country.names.en+city.names.en", "--join",
                               "/", "--area", "continent.code", input});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  // CSV written to standard output ends its lines in CR LF.
  EXPECT_NE(run.output.find("United Kingdom/Boxford,EU\r\n"), std::string::npos) << run.output;
  // Its IPv6 networks come after the IPv4 ones.
  EXPECT_NE(run.output.find("\r\n2001:218::,2001:218:ffff:ffff:ffff:ffff:ffff:ffff,Japan,AS\r\n"),
            std::string::npos)
      << run.output;

  // "country" names a map rather than a text, so the run is refused with exit status 2.
  const auto refused = build(dir, {"-o", "-", "--country", "country", input});
  EXPECT_EQ(refused.exit_status, 2);
  // The file is sound: the message says what the path leads to, not that
  // the file is damaged.
  EXPECT_NE(refused.error.find("the path country leads to a map (its keys: geoname_id, iso_code, "
                               "names), not a text; choose the texts with --country and --area"),
            std::string::npos)
      << refused.error;
  // The file is not damaged, so the message must not say it is.
  EXPECT_EQ(refused.error.find("damaged"), std::string::npos) << refused.error;
}

TEST(IpconvBuild, AMaxMindDbLayerCoversOnlyWhereItHasData) {
  TempDir dir;
  // Three ranges cover all of IPv4, so every address has a location before the layer is applied.
  dir.write("base.csv", bytes_of("start,end,country,area\n"
                                 "0.0.0.0,7.255.255.255,A,a\n"
                                 "8.0.0.0,8.255.255.255,B,b\n"
                                 "9.0.0.0,255.255.255.255,C,c\n"));
  dir.write("one.csv", bytes_of("network,country,area\n8.8.8.0/24,Mine,X\n"));
  // The single-network CSV becomes a flat-schema MaxMind DB, which is then used as a layer.
  ASSERT_EQ(build(dir, {"--mmdb-schema", "flat", "-o", "one.mmdb", "one.csv"}).exit_status, 0);
  const auto run = build(dir, {"-o", "out.csv", "base.csv", "one.mmdb"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  EXPECT_EQ(text_of(dir.read("out.csv")),
            "start,end,country,area\r\n"
            "0.0.0.0,7.255.255.255,A,a\r\n"
            "8.0.0.0,8.8.7.255,B,b\r\n"
            "8.8.8.0,8.8.8.255,Mine,X\r\n"
            "8.8.9.0,8.255.255.255,B,b\r\n"
            "9.0.0.0,255.255.255.255,C,c\r\n");
  // 256 is the size of the /24, the only addresses the layer covered.
  EXPECT_NE(run.error.find(test::console_text(
                "one.mmdb: MaxMind DB, 1 range read, 256 addresses overridden\n")),
            std::string::npos)
      << run.error;
}

TEST(IpconvBuild, APathThatFindsNothingIsRefused) {
  TempDir dir;
  const std::string city = test::test_data_path("mmdb/GeoLite2-City-Test.mmdb");
  // A mistyped language: no record has it; the keys that are there are named.
  const auto typo = build(dir, {"-o", "typo.dat", "--country", "country.names.zh_CN", city});
  // A path that matches in no record is refused with exit status 2, and the message lists the keys
  // actually found at the deepest level that exists.
  EXPECT_EQ(typo.exit_status, 2);
  EXPECT_NE(typo.error.find("--country country.names.zh_CN finds a text in no record of the "
                            "file; at country.names they have the keys de, en, es, fr, ja, "
                            "pt-BR, ru, zh-CN"),
            std::string::npos)
      << typo.error;
  // A refused path leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir.path / "typo.dat"));
  const auto area = build(
      dir, {"-o", "typo.dat", "--country", "country.names.en", "--area", "cty.names.en", city});
  EXPECT_EQ(area.exit_status, 2);
  EXPECT_NE(area.error.find("--area cty.names.en finds a text in no record of the file; its "
                            "records have the keys "),
            std::string::npos)
      << area.error;

  // A path that finds texts in some records only is fine, and counted.
  const auto some = build(dir, {"-o", "some.dat", "--country", "city.names.en", city});
  EXPECT_EQ(some.exit_status, 0) << some.error;
  EXPECT_NE(some.error.find(" without a country text"), std::string::npos) << some.error;
}

TEST(IpconvBuild, HeadersOutputNamesStreamsAndOptionsWithoutUse) {
  TempDir dir;
  // A header that cannot describe a range gets the same message from a file
  // and from standard input.
  const std::string bad = "start,end,area\n1.0.0.0,1.0.0.255,x\n";
  dir.write("bad.csv", bytes_of(bad));
  const auto from_file = build(dir, {"-o", "-", "bad.csv"});
  // The input "-" is standard input, and the message names it "-" wherever a file's name would
  // appear.
  const auto from_stdin = build(dir, {"-o", "-", "-"}, &bad);
  EXPECT_EQ(from_file.exit_status, 2);
  EXPECT_EQ(from_file.error,
            test::console_text("ipconv-build: bad.csv:1: the header line cannot describe a range: "
                               "no country column\n"));
  EXPECT_EQ(from_stdin.error,
            test::console_text("ipconv-build: -:1: the header line cannot describe a range: no "
                               "country column\n"));

  // The summary names a TSV as one; an output name's case does not matter.
  dir.write("in.tsv", bytes_of("start\tend\tcountry\n1.0.0.0\t1.0.0.255\tX\n"));
  // The .CSV extension in capitals still selects CSV output.
  const auto upper = build(dir, {"-o", "OUT.CSV", "in.tsv"});
  ASSERT_EQ(upper.exit_status, 0) << upper.error;
  EXPECT_NE(upper.error.find("in.tsv: TSV, 1 row read"), std::string::npos) << upper.error;
  // rfind with position 0 checks only the prefix. The output header gains an area column the input
  // did not have.
  EXPECT_EQ(text_of(dir.read("OUT.CSV")).rfind("start,end,country,area\r\n", 0), 0u);

  // Options that nothing uses are refused rather than ignored.
  const auto unused = build(dir, {"-o", "x.csv", "--country", "a.b", "in.tsv"});
  EXPECT_EQ(unused.exit_status, 2);
  EXPECT_NE(unused.error.find("no input is one"), std::string::npos) << unused.error;
  // An empty --database-type is refused even for an .mmdb output.
  const auto untyped = build(dir, {"-o", "x.mmdb", "--database-type", "", "in.tsv"});
  EXPECT_EQ(untyped.exit_status, 2);
  EXPECT_NE(untyped.error.find("--database-type needs a name"), std::string::npos);
  // Neither refusal leaves an output file behind.
  EXPECT_FALSE(fs::exists(dir.path / "x.csv"));
  EXPECT_FALSE(fs::exists(dir.path / "x.mmdb"));

#if !defined(_WIN32)
  // A pipe named as a file is read as it comes, as process substitution
  // hands it over.
  const std::string rows = "network,country\n1.0.0.0/24,P\n";
  // /dev/stdin is named as an ordinary path, but what it leads to is the pipe carrying rows.
  const auto piped = build(dir, {"-o", "piped.csv", "/dev/stdin"}, &rows);
  ASSERT_EQ(piped.exit_status, 0) << piped.error;
  EXPECT_EQ(text_of(dir.read("piped.csv")),
            "start,end,country,area\r\n0.0.0.0,0.255.255.255,,\r\n1.0.0.0,1.0.0.255,P,\r\n"
            "1.0.1.0,255.255.255.255,,\r\n");
#endif
}

TEST(IpconvBuild, TextsQqwryCannotHoldAreCountedOrRefused) {
  TempDir dir;
  // Of the four non-ASCII texts, only the Korean one and the emoji are counted (2), which shows
  // the Chinese text fits a qqwry.dat.
  dir.write("intl.csv", bytes_of("network,country,area\n"
                                 "1.0.0.0/24,한국,Seoul\n"
                                 "2.0.0.0/24,Smile,😀\n"
                                 "3.0.0.0/24,Who?,中国\n"));
  const auto run = build(dir, {"-o", "out.dat", "intl.csv"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  EXPECT_NE(run.error.find("2 texts with characters qqwry.dat cannot hold (the first: \"한국\"): "
                           "each such character written as '?'"),
            std::string::npos)
      << run.error;
  const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "out.dat"});
  EXPECT_NE(dump.output.find("1.0.0.0,1.0.0.255,??,Seoul"), std::string::npos) << dump.output;

  // --strict turns the same lossy texts into a refusal (exit 2), and no file is written.
  const auto strict = build(dir, {"-o", "strict.dat", "--strict", "intl.csv"});
  EXPECT_EQ(strict.exit_status, 2);
  EXPECT_NE(strict.error.find("; nothing written"), std::string::npos) << strict.error;
  EXPECT_FALSE(fs::exists(dir.path / "strict.dat"));
  // Other outputs hold every character.
  EXPECT_EQ(build(dir, {"-o", "out.csv", "--strict", "intl.csv"}).exit_status, 0);

  // Only the texts written count: not those of IPv6 ranges a qqwry.dat
  // leaves out, nor those of ranges a later input took over whole.
  dir.write("v6.csv", bytes_of("network,country,area\n2001:db8::/32,Moçambique,x\n"));
  dir.write("over.csv", bytes_of("network,country,area\n1.0.0.0/24,A,\n2.0.0.0/24,B,\n"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-o", "a.dat", "--strict", "v6.csv", "over.csv"},
           {"-o", "b.dat", "--strict", "intl.csv", "v6.csv", "over.csv"}}) {
    const auto written = build(dir, args);
    EXPECT_EQ(written.exit_status, 0) << written.error;
    EXPECT_EQ(written.error.find("cannot hold"), std::string::npos) << written.error;
  }
}

TEST(IpconvBuild, GbkTablesAndByteOrderMarks) {
  TempDir dir;
  // 中国 and 北京 in GBK, as Excel on Chinese Windows saves a CSV file.
  const std::string gbk = "network,country,area\n1.0.0.0/24,\xD6\xD0\xB9\xFA,\xB1\xB1\xBE\xA9\n";
  dir.write("gbk.csv", bytes_of(gbk));
  const auto plain = build(dir, {"-o", "out.dat", "gbk.csv"});
  EXPECT_EQ(plain.exit_status, 2);
  EXPECT_NE(plain.error.find("gbk.csv:2: ill-formed UTF-8 in the country (the file may be GBK: "
                             "read it with --encoding gbk)"),
            std::string::npos)
      << plain.error;

  // With --encoding gbk the same file is accepted, and the dump shows the texts as UTF-8.
  ASSERT_EQ(build(dir, {"-o", "out.dat", "--encoding", "gbk", "gbk.csv"}).exit_status, 0);
  const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "out.dat"});
  EXPECT_NE(dump.output.find("1.0.0.0,1.0.0.255,中国,北京"), std::string::npos) << dump.output;
  // A GBK table is written in GBK; a UTF-8 one may open with a byte order mark.
  ASSERT_EQ(build(dir, {"-o", "back.csv", "--encoding", "gbk", "gbk.csv"}).exit_status, 0);
  EXPECT_NE(
      text_of(dir.read("back.csv")).find("1.0.0.0,1.0.0.255,\xD6\xD0\xB9\xFA,\xB1\xB1\xBE\xA9\r\n"),
      std::string::npos);
  // --bom starts a UTF-8 CSV with the byte order mark EF BB BF, before the header.
  ASSERT_EQ(build(dir, {"-o", "bom.csv", "--bom", "out.dat"}).exit_status, 0);
  EXPECT_EQ(text_of(dir.read("bom.csv")).rfind("\xEF\xBB\xBFstart,end,country,area\r\n", 0), 0u);
  // A byte order mark with GBK output is refused, and so is one for a qqwry.dat.
  EXPECT_EQ(build(dir, {"-o", "x.csv", "--bom", "--encoding", "gbk", "gbk.csv"}).exit_status, 2);
  EXPECT_EQ(build(dir, {"-o", "x.dat", "--bom", "out.dat"}).exit_status, 2);
}

TEST(IpconvBuild, LaysOwnRangesOverAPublishedFile) {
  TempDir dir;
  dir.write("published.csv", bytes_of("start,end,country,area\n"
                                      "0.0.0.0,9.255.255.255,A,a\n"
                                      "10.0.0.0,10.255.255.255,B,b\n"
                                      "11.0.0.0,255.255.255.255,C,c\n"));
  // The table is first converted, so the published file is read as a qqwry.dat with 3 ranges.
  ASSERT_EQ(build(dir, {"-o", "published.dat", "published.csv"}).exit_status, 0);
  // The Lab /24 lies inside the Office /16, and the quoted area contains a comma.
  dir.write("office.csv", bytes_of("network,country,area\n"
                                   "10.1.0.0/16,Office,\"Floor 1, east\"\n"
                                   "10.1.2.0/24,Lab,\n"
                                   "0.0.0.0/32,Zero,\n"));
  // office.csv comes after published.dat, so its ranges take precedence.
  const auto run = build(dir, {"-o", "out.csv", "published.dat", "office.csv"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  EXPECT_EQ(text_of(dir.read("out.csv")),
            "start,end,country,area\r\n"
            "0.0.0.0,0.0.0.0,Zero,\r\n"
            "0.0.0.1,9.255.255.255,A,a\r\n"
            "10.0.0.0,10.0.255.255,B,b\r\n"
            "10.1.0.0,10.1.1.255,Office,\"Floor 1, east\"\r\n"
            "10.1.2.0,10.1.2.255,Lab,\r\n"
            "10.1.3.0,10.1.255.255,Office,\"Floor 1, east\"\r\n"
            "10.2.0.0,10.255.255.255,B,b\r\n"
            "11.0.0.0,255.255.255.255,C,c\r\n");
  for (const char* line :
       {"ipconv-build: published.dat: qqwry.dat, 3 ranges read\n",
        "ipconv-build: office.csv: CSV, 3 rows read, 65537 addresses overridden\n",
        "ipconv-build: 0 addresses not covered\n",
        "ipconv-build: wrote out.csv: CSV, 8 ranges, "}) {
    EXPECT_NE(run.error.find(test::console_text(line)), std::string::npos) << line << run.error;
  }
}

TEST(IpconvBuild, ReadsStandardInputAndWritesStandardOutput) {
  TempDir dir;
  const std::string csv = "start,end,country\n1.0.0.0,1.0.0.255,X\n";
  // The input "-" is read from standard input and "-o -" writes to standard output, here as TSV.
  const auto run = build(dir, {"-f", "tsv", "-o", "-", "-"}, &csv);
  EXPECT_EQ(run.exit_status, 0) << run.error;
  // TSV uses LF line ends and fills the gaps with empty fields, unlike CSV's CR LF.
  EXPECT_EQ(run.output,
            "start\tend\tcountry\tarea\n0.0.0.0\t0.255.255.255\t\t\n1.0.0.0\t1.0.0.255\tX\t\n"
            "1.0.1.0\t255.255.255.255\t\t\n");
  EXPECT_NE(run.error.find("4294967040 addresses not covered"), std::string::npos) << run.error;
  // The directory is still empty: nothing was written to disk.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
}

TEST(IpconvBuild, BadInputWritesNothing) {
  // This stands for a previous output that no failed run may touch.
  const std::vector<std::uint8_t> old(100, 0xEE);
  const struct {
    const char* note;
    std::string input;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"a bad row",
       "start,end,country\n1.0.0.0,1.0.0.255,X\n1.0.0.256,1.0.1.0,Y\n",
       {"-o", "out.dat", "in.csv"},
       "ipconv-build: in.csv:3: the start \"1.0.0.256\" is not an IPv4 or IPv6 address\n"},
      {"a bad row into CSV",
       "start,end,country\n2.0.0.0,1.0.0.0,X\n",
       {"-o", "out.dat", "-f", "csv", "in.csv"},
       "ipconv-build: in.csv:2: the end comes before the start\n"},
      {"a missing input", "", {"-o", "out.dat", "missing.csv"}, "ipconv-build: missing.csv: "},
      {"a table by its name, without a header line",
       "hello\n",
       {"-o", "out.dat", "in.csv"},
       "ipconv-build: in.csv:1: no header line naming the columns"},
      {"a TAB that TSV cannot carry",
       "start,end,country\n0.0.0.0,1.0.0.0,\"a\tb\"\n",
       {"-o", "out.dat", "-f", "tsv", "in.csv"},
       "ipconv-build: out.dat: range 0.0.0.0-1.0.0.0: a text holds a tab"},
      {"qqwry.dat to standard output",
       "start,end,country\n",
       {"-o", "-", "-f", "qqwry", "in.csv"},
       "ipconv-build: a qqwry.dat file cannot go to standard output"},
      {"an unknown format", "", {"-o", "out.dat", "-f", "xml", "in.csv"}, "ipconv-build: --format"},
      {"no input", "", {"-o", "out.dat"}, "ipconv-build: INPUT is required"},
      // Said before any input is read: the input is not there.
      {"a wrong --region",
       "",
       {"--region", "{x}", "-o", "out.xdb", "missing.csv"},
       "ipconv-build: --region: "},
      {"wrong --ipdb-fields",
       "",
       {"--ipdb-fields", "a", "-o", "out.ipdb", "missing.csv"},
       "ipconv-build: --ipdb-fields: "},
      {"an output folder that is not there",
       "",
       {"-o", "nodir/x.ipv6wry.db", "missing.csv"},
       "ipconv-build: nodir/x.ipv6wry.db: its folder does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case gets a fresh directory holding only out.dat and in.csv.
    TempDir dir;
    dir.write("out.dat", old);
    dir.write("in.csv", bytes_of(c.input));
    const auto run = build(dir, c.args);
    // Every kind of bad input ends with exit status 2.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.error.find(test::console_text(c.error)), std::string::npos) << run.error;
    // A failed run leaves the earlier out.dat byte for byte as it was.
    EXPECT_EQ(dir.read("out.dat"), old);
    // Exactly two entries means the run left no new or partial file behind, not even a temporary
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
  }
}

// Only the family an output cannot hold chosen: nothing to write, said so,
// and no file.
// A writer that fails is named once, by the path given, with the reason.
TEST(IpconvBuild, AFailedWriteNamesTheOutputOnce) {
  TempDir dir;
  // The input holds both families, so every output has ranges to write, and the failure can come
  // only from the write itself.
  dir.write("in.csv", bytes_of("network,country,area\n1.0.0.0/24,A,\n2001:db8::/32,B,\n"));
  for (const char* output :
       {"d.dat", "d.csv", "d.mmdb", "d.ipv6wry.db", "d.xdb", "d.ipdb", "d.txt"}) {
    SCOPED_TRACE(output);
    // A directory with the output's name is in the way, so writing the file fails.
    fs::create_directory(dir.path / output);  // in the way of the file
    std::vector<std::string> args = {"-o", output, "in.csv"};
    // The .txt output is given its format with -f region-text.
    if (std::string(output) == "d.txt") args.insert(args.begin(), {"-f", "region-text"});
    const auto run = build(dir, args);
    EXPECT_EQ(run.exit_status, 2);
    const std::string named = std::string("ipconv-build: ") + output + ": ";
    const std::size_t at = run.error.find(named);
    ASSERT_NE(at, std::string::npos) << run.error;
    // After the first "ipconv-build: <output>: ", the output's name must not appear again in the
    // reason.
    EXPECT_EQ(run.error.find(output, at + named.size()), std::string::npos) << run.error;
  }
}

// Standard error holds the summary alone when it is not a terminal (no
// progress lines), and with --quiet nothing but errors.
TEST(IpconvBuild, QuietSaysNothingButErrors) {
  TempDir dir;
  dir.write("in.csv", bytes_of("network,country,area\n1.0.0.0/24,A,\n"));
  const auto plain = build(dir, {"-o", "a.dat", "in.csv"});
  ASSERT_EQ(plain.exit_status, 0) << plain.error;
  // No progress line (a CR that returns to the line's start) where standard
  // error is not a terminal; Windows ends lines in CR LF.
  std::string lines = plain.error;
  // Drops the CR of each CR LF, so any CR left would be a progress line returning to the line's
  // start.
  for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
  EXPECT_EQ(lines.find('\r'), std::string::npos) << plain.error;
  const auto quiet = build(dir, {"--quiet", "-o", "b.dat", "in.csv"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.error, "");
  // --quiet changes only the messages, not the bytes written.
  EXPECT_EQ(dir.read("a.dat"), dir.read("b.dat"));
  // -q is the short form, and errors are still printed under it.
  const auto failed = build(dir, {"-q", "-o", "c.dat", "missing.csv"});
  EXPECT_EQ(failed.exit_status, 2);
  EXPECT_NE(failed.error.find("ipconv-build: missing.csv: "), std::string::npos) << failed.error;
}

TEST(IpconvBuild, RefusesAnOutputLeftWithoutRanges) {
  TempDir dir;
  // both.csv lists its IPv6 row first, ahead of the IPv4 row.
  dir.write("both.csv", bytes_of("network,country,area\n2001:db8::/32,V6,\n1.0.0.0/24,V4,\n"));
  dir.write("four.csv", bytes_of("network,country,area\n1.0.0.0/24,V4,\n"));
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"-o", "six.dat", "--family", "6", "both.csv"},
       "six.dat: no IPv4 range to write: a qqwry.dat holds IPv4 alone"},
      {{"-o", "four.ipv6wry.db", "--family", "4", "both.csv"},
       "four.ipv6wry.db: no IPv6 range to write: an ipv6wry.db holds IPv6 alone"},
      {{"-o", "six.xdb", "--family", "6", "four.csv"}, "no range of the family to write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto run = build(dir, c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.error.find(c.said), std::string::npos) << run.error;
    // args[1] is always the output path, and none of these refusals creates it.
    EXPECT_FALSE(std::filesystem::exists(dir.path / c.args[1]));
  }
}

// A table of both families through every output: each keeps what its
// format holds and says what it left out; a MaxMind DB and a table read
// back to the same ranges; ipconv-check dump, lookup and diff see both.
TEST(IpconvBuild, BothFamiliesThroughEveryOutput) {
  TempDir dir;
  dir.write("both.csv", bytes_of("network,country,area\n"
                                 "2001:db8::/32,V6,a\n"
                                 "1.0.0.0/24,V4,b\n"
                                 "::ffff:2.0.0.0/120,M,\n"
                                 "2001:db8:1::/48,W,\n"));
  const std::string ipv4_rows =
      "start,end,country,area\r\n"
      "0.0.0.0,0.255.255.255,,\r\n1.0.0.0,1.0.0.255,V4,b\r\n1.0.1.0,1.255.255.255,,\r\n"
      "2.0.0.0,2.0.0.255,M,\r\n2.0.1.0,255.255.255.255,,\r\n";
  // Gaps are filled with empty texts, so the IPv6 rows cover the whole space from :: to all-ones.
  const std::string ipv6_rows =
      "::,2001:db7:ffff:ffff:ffff:ffff:ffff:ffff,,\r\n"
      "2001:db8::,2001:db8:0:ffff:ffff:ffff:ffff:ffff,V6,a\r\n"
      "2001:db8:1::,2001:db8:1:ffff:ffff:ffff:ffff:ffff,W,\r\n"
      "2001:db8:2::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,V6,a\r\n"
      "2001:db9::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,,\r\n";
  const struct {
    std::vector<std::string> args;
    // An empty said always matches, since find("") returns 0.
    const char* said;  // on standard error, or ""
    std::string dump;  // of the output, or "" for none
  } cases[] = {
      {{"-o", "out.csv", "both.csv"}, "", ipv4_rows + ipv6_rows},
      {{"-o", "out.mmdb", "--mmdb-schema", "flat", "both.csv"}, "", ipv4_rows + ipv6_rows},
      {{"-o", "six.csv", "--family", "6", "both.csv"},
       "",
       "start,end,country,area\r\n" + ipv6_rows},
      {{"-o", "four.csv", "--family", "4", "both.csv"}, "", ipv4_rows},
      {{"-o", "six.mmdb", "--mmdb-schema", "flat", "--family", "6", "both.csv"},
       "",
       "start,end,country,area\r\n0.0.0.0,255.255.255.255,,\r\n" + ipv6_rows},
      {{"-o", "out.dat", "both.csv"}, "3 IPv6 ranges left out: qqwry.dat holds IPv4 alone", ""},
      {{"-o", "x.IPv6wry.db", "both.csv"},
       "2 IPv4 ranges left out: ipv6wry.db holds IPv6 alone",
       "start,end,country,area\r\n" + ipv6_rows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto run = build(dir, c.args);
    ASSERT_EQ(run.exit_status, 0) << run.error;
    EXPECT_NE(run.error.find(c.said), std::string::npos) << run.error;
    // A qqwry.dat output is only checked for its message, not dumped.
    if (c.dump.empty()) continue;
    const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", c.args[1]});
    EXPECT_EQ(dump.output, c.dump);
  }
  const auto dump6 =
      run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "--family", "6", "out.mmdb"});
  EXPECT_EQ(dump6.output, "start,end,country,area\r\n" + ipv6_rows);

  const auto lookup = run_program(dir.path, IPCONV_CHECK_BINARY,
                                  {"lookup", "-f", "out.mmdb", "-f", "x.IPv6wry.db",
                                   "2001:db8:1::5", "::ffff:1.0.0.7", "0.0.0.0"});
  EXPECT_EQ(lookup.exit_status, 0) << lookup.error;
  EXPECT_EQ(lookup.output,
            test::console_text("2001:db8:1::5\n"
                               "  out.mmdb       2001:db8:1::-2001:db8:1:ffff:ffff:ffff:ffff:ffff  "
                               "\"W\" \"\"\n"
                               "  x.IPv6wry.db   2001:db8:1::-2001:db8:1:ffff:ffff:ffff:ffff:ffff  "
                               "\"W\" \"\"\n"
                               "1.0.0.7\n"
                               "  out.mmdb       1.0.0.0-1.0.0.255  \"V4\" \"b\"\n"
                               "  x.IPv6wry.db   (no range)\n"
                               "0.0.0.0\n"  // no data in either
                               "  out.mmdb       (no range)\n"
                               "  x.IPv6wry.db   (no range)\n"));

  // diff reports each family.
  dir.write("other.csv", bytes_of("network,country,area\n2001:db8::/32,V6,a\n1.0.0.0/24,V4,b\n"
                                  "::ffff:2.0.0.0/120,M,\n"));
  const auto diff =
      run_program(dir.path, IPCONV_CHECK_BINARY, {"diff", "--summary", "out.mmdb", "other.csv"});
  // diff exits 1 when the files differ.
  EXPECT_EQ(diff.exit_status, 1);
  // other.csv lacks W, so 2001:db8:1::/48 differs: 2^80 = 1208925819614629174706176 addresses.
  EXPECT_EQ(diff.output, test::console_text("IPv4: 0 ranges differ, 0 addresses in all\n"
                                            "IPv6: 1 range differs, 1208925819614629174706176 "
                                            "addresses in all\n"));
}

// What ipconv writes for "no location" reads back as no location: a table
// written from any format, read again, gives every output the same file
// as that format itself, both families, with data right beside
// ::ffff:0:0/96 on both sides; and a table of one family laid over data of
// the other leaves it whole.
TEST(IpconvBuild, EveryFormatThroughATableAnswersAsItself) {
  TempDir dir;
  // A fixed build time makes .mmdb bytes comparable between the direct and the table route.
  test::set_environment("SOURCE_DATE_EPOCH", "1765584000");
  // A fixed seed makes the same table on every run.
  std::minstd_rand random(3);
  std::string rows = "start,end,country,area\n";
  rows += "::fffe:ffff:ffff:0,::fffe:ffff:ffff:ffff,保留地址,IETF\n";  // beside the mapped block
  rows += "::1:0:0:0,::1:0:ffff:ffff,保留地址,IETF\n";
  for (int i = 0; i < 60; ++i) {
    const test::RandomRange r = test::random_ipv4_range(&random, i, "区");
    rows += dotted_address(r.start) + "," + dotted_address(r.end) + "," + r.country + "," + r.area +
            "\n";
    // The top 16 bits are 2001 and a random value is placed at bit 80. For example, i = 0 gives a
    // length of random() << 32 before the -1.
    const Uint128 start6 = (Uint128{0x2001} << 112) | (Uint128{random()} << 80);
    // The shift grows with i % 40, from 32 up to 71 at i = 39, so the ranges vary widely in size.
    const Uint128 end6 = start6 + (Uint128{random()} << (32 + i % 40)) - 1;
    rows += address_text(Family::kIpv6, start6) + "," + address_text(Family::kIpv6, end6) + "," +
            r.country + ",v6-" + r.area + "\n";
  }
  dir.write("in.csv", bytes_of(rows));
  // MaxMind DB files in the flat schema, which keeps any two texts.
  const auto args = [](const std::string& output, const std::string& input) {
    std::vector<std::string> args = {"-o", output, input};
    if (output.ends_with(".mmdb")) args.insert(args.begin(), {"--mmdb-schema", "flat"});
    return args;
  };
  for (const char* input : {"in.mmdb", "in.ipdb", "in.xdb", "in.ipv6wry.db", "in.dat"}) {
    SCOPED_TRACE(input);
    // An .ipdb of the table's two texts, read as two texts.
    const bool ipdb = std::string(input) == "in.ipdb";
    const std::vector<std::string> as_texts =
        ipdb ? std::vector<std::string>{"--country", "country_name", "--area", "region_name"}
             : std::vector<std::string>{};
    // read puts those options ahead of the other arguments, so they precede the input.
    const auto read = [&](std::vector<std::string> more) {
      more.insert(more.begin(), as_texts.begin(), as_texts.end());
      return build(dir, more);
    };
    std::vector<std::string> write_input = args(input, "in.csv");
    if (ipdb) write_input.insert(write_input.begin(), {"--ipdb-fields", "country_name,region_name"});
    // Writes the input format from the table, and then the table rt.csv back from that format.
    ASSERT_EQ(build(dir, write_input).exit_status, 0);
    const auto table = read({"-o", "rt.csv", input});
    ASSERT_EQ(table.exit_status, 0) << table.error;
    for (const char* output : {"a.mmdb", "a.ipdb", "a.dat", "a.ipv6wry.db", "a.csv"}) {
      SCOPED_TRACE(output);
      const auto direct = read(args(output, input));
      const auto through = build(dir, args(std::string("rt-") + output, "rt.csv"));
      // Both routes must succeed or fail together. They fail when the output's family is absent
      // from the input, e.g. an ipv6wry.db from in.dat.
      ASSERT_EQ(direct.exit_status, through.exit_status) << direct.error << through.error;
      if (direct.exit_status != 0) continue;  // a family the input does not have
      // A file made straight from the format and one made from its CSV table must be
      // byte-identical.
      EXPECT_TRUE(dir.read(output) == dir.read(std::string("rt-") + output));
    }
  }

  // A table of IPv6 alone has no IPv4 rows, and one of IPv4 alone no IPv6
  // rows: laid over data of the other family, neither takes any of it.
  dir.write("four.csv", bytes_of("network,country,area\n1.0.0.0/24,V4,\n"));
  dir.write("six.csv", bytes_of("network,country,area\n2001:db8::/32,V6,\n"));
  dir.write("nine.csv", bytes_of("network,country,area\n9.0.0.0/24,V9,\n"));
  // n4.csv is IPv4 alone and n6.csv IPv6 alone, each with its gaps written as rows without a
  // location.
  ASSERT_EQ(build(dir, {"-o", "n4.csv", "nine.csv"}).exit_status, 0);
  ASSERT_EQ(build(dir, {"-o", "n6.csv", "six.csv"}).exit_status, 0);
  EXPECT_EQ(text_of(dir.read("n6.csv")).find("0.0.0.0,"), std::string::npos);
  EXPECT_EQ(text_of(dir.read("n4.csv")).find("::,"), std::string::npos);
  // n6.csv follows four.csv, and n4.csv follows six.csv. Each layer is of the other family, so it
  // must leave the earlier data whole.
  const auto layered = build(dir, {"-o", "both.csv", "four.csv", "n6.csv", "six.csv", "n4.csv"});
  ASSERT_EQ(layered.exit_status, 0) << layered.error;
  for (const char* table : {"n6.csv", "n4.csv"}) {
    EXPECT_NE(layered.error.find(test::console_text(
                  std::string(table) + ": CSV, 3 rows read, 2 without a location (not covered)\n")),
              std::string::npos)
        << layered.error;
  }
  const std::string both = text_of(dir.read("both.csv"));
  EXPECT_NE(both.find("1.0.0.0,1.0.0.255,V4,"), std::string::npos) << both;
  EXPECT_NE(both.find("2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,V6,"), std::string::npos)
      << both;
}

// Published tables without a header line, with integer addresses.
TEST(IpconvBuild, TablesWithoutAHeaderNeedTheirColumns) {
  TempDir dir;
  dir.write(
      "lite.csv",
      bytes_of(
          "\"0\",\"281470681743359\",\"-\",\"-\"\n"
          "\"281470698520576\",\"281470698520831\",\"US\",\"United States\"\n"
          "\"58569107296622255421594597096899477504\",\"58569107296623464347414211726074183679\","
          "\"JP\",\"Japan\"\n"));
  // With no header line and no --columns, the quoted integers cannot be mapped to columns, and the
  // run is refused.
  const auto refused = build(dir, {"-o", "-", "lite.csv"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.error.find("for a file without one, name them with --columns"),
            std::string::npos)
      << refused.error;
  // The third row's integers exceed IPv4, so without --ipv6-integers the row is refused.
  const auto too_large = build(dir, {"-o", "-", "--columns", "start,end,-,country", "lite.csv"});
  EXPECT_EQ(too_large.exit_status, 2);
  EXPECT_NE(too_large.error.find("--ipv6-integers"), std::string::npos) << too_large.error;
  const auto bad_list = build(dir, {"-o", "-", "--columns", "start,end,town", "lite.csv"});
  EXPECT_EQ(bad_list.exit_status, 2);
  EXPECT_NE(bad_list.error.find("\"town\" is not a column"), std::string::npos) << bad_list.error;

  const auto run =
      build(dir, {"-o", "-", "--columns", "start,end,-,country", "--ipv6-integers", "lite.csv"});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  EXPECT_NE(run.output.find("\r\n1.0.0.0,1.0.0.255,United States,\r\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\r\n2c0f:fff0::,2c0f:fff0:0:ffff:ffff:ffff:ffff:ffff,Japan,\r\n"),
            std::string::npos)
      << run.output;

  // Each input takes the table options given before it: an IPv4 table of
  // integers of its own layout beside the IPv6 one.
  dir.write("num4.csv", bytes_of("16777472,16777727,AU\n"));
  // The first --columns applies to num4.csv. The second, together with --ipv6-integers, applies to
  // lite.csv.
  const auto mixed =
      build(dir, {"-o", "-", "--columns", "start,end,country", "num4.csv", "--columns",
                  "start,end,-,country", "--ipv6-integers", "lite.csv"});
  ASSERT_EQ(mixed.exit_status, 0) << mixed.error;
  for (const char* row : {"\r\n1.0.1.0,1.0.1.255,AU,\r\n",
                          "\r\n2c0f:fff0::,2c0f:fff0:0:ffff:ffff:ffff:ffff:ffff,Japan,\r\n"}) {
    EXPECT_NE(mixed.output.find(row), std::string::npos) << mixed.output;
  }
  // A table option after the last input has no input to apply to, so it is refused.
  const auto last = build(dir, {"-o", "-", "num4.csv", "lite.csv", "--ipv6-integers"});
  EXPECT_EQ(last.exit_status, 2);
  EXPECT_NE(last.error.find("--ipv6-integers after the last input: it applies to the input that "
                            "follows it"),
            std::string::npos)
      << last.error;
}

TEST(IpconvBuild, HelpAndVersion) {
  TempDir dir;
  const auto version = build(dir, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // --version prints the program name and IPCONV_TEST_VERSION on standard output and exits 0.
  EXPECT_EQ(version.output, test::console_text("ipconv-build " IPCONV_TEST_VERSION "\n"));
  for (const char* flag : {"-h", "--help"}) {
    const auto help = build(dir, {flag});
    EXPECT_EQ(help.exit_status, 0);
    // Both spellings of the help option print text stating that the last input covering an address
    // decides it.
    EXPECT_NE(help.output.find("the last input that covers it"), std::string::npos);
  }
}

}  // namespace
}  // namespace ipconv
