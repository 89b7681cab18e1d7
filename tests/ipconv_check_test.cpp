// ipconv-check, run as a user would after a conversion.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "17monipdb/17monipdb_reader.h"
#include "address/address.h"
#include "base/bytes.h"
#include "formats/database_file.h"
#include "ipconv/messages.h"
#include "qqwry/qqwry_reader.h"
#include "ranges/layer_map.h"
#include "sample_database.h"
#include "test_support.h"
#include "text/codepage.h"
#include "xdb/xdb_writer.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::run_program;
using test::TempDir;

// Runs the converter on a generated 1000-entry 17monipdb.dat in a fresh temporary directory. Each
// test that makes one starts with both default files: the source and the qqwry.dat the conversion
// writes beside it. A test can then spoil either file without touching other tests.
struct Converted {
  TempDir dir;
  Converted() {
    dir.write("17monipdb.dat", make_sample_database(1000, 21));
    // A failed conversion is only recorded here, and construction goes on, so the test then fails
    // on whatever qqwry.dat is or is not there.
    EXPECT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  }
};

TEST(IpconvCheck, VerifyAcceptsAConversion) {
  Converted c;
  // With no file names, verify compares the two default files in the directory the program runs
  // in, here the temporary one.
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("OK:"), std::string::npos);
  // The count must match the 1000 passed to make_sample_database, and the spacing between label
  // and number is matched exactly, so a change to that line's column width breaks this check.
  EXPECT_NE(run.output.find("source entries             1000"), std::string::npos) << run.output;
}

TEST(IpconvCheck, VerifyNamesTheFirstFailingAddress) {
  Converted c;
  auto file = c.dir.read("qqwry.dat");
  // The first record's country is inline right behind its end: change a byte
  // of it, and every range whose location leads there goes wrong.
  const std::uint32_t first_record = load_le24(file.data() + load_le32(file.data()) + 4);
  // One flipped bit changes the text while the index and offsets stay intact, so verify has to
  // report a mismatch with exit 1, not an unusable file.
  file[first_record + 4] ^= 0x01;
  c.dir.write("qqwry.dat", file);
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find(test::console_text("FAIL: 0.0.0.0\n")), std::string::npos)
      << run.output;
  // The report also shows what the source says for that address.
  EXPECT_NE(run.output.find("  source: "), std::string::npos);
}

TEST(IpconvCheck, UnusableFilesExitWithTwo) {
  Converted c;
  std::filesystem::remove(c.dir.path / "qqwry.dat");
  // Without qqwry.dat, verify has nothing to compare and exits 2, the status for unusable input,
  // as against 1 for a difference found.
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  // lookup answers from the default that is there.
  const auto source_only = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.2.3.4"});
  EXPECT_EQ(source_only.exit_status, 0) << source_only.error;
  EXPECT_NE(source_only.output.find("  17monipdb.dat  "), std::string::npos) << source_only.output;
  std::filesystem::remove(c.dir.path / "17monipdb.dat");
  // With neither default present, lookup has no file to answer from and exits 2.
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.2.3.4"}).exit_status, 2);
  // Nine bytes are too few for a qqwry.dat, so verify rejects the file as unusable rather than
  // reporting differing ranges.
  c.dir.write("qqwry.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  // An unknown subcommand is a command-line error and shares exit status 2 with unusable files.
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"bogus"}).exit_status, 2);
}

TEST(IpconvCheck, RangesOutOfOrderAreRefusedNotAnswered) {
  TempDir dir;
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0A000000, "A\ta\t\t")
                                 .add(0x05000000, "B\tb\t\t")
                                 .add(UINT32_MAX, "C\tc\t\t")
                                 .build());
  // A qqwry.dat whose second range starts before the first.
  dir.write("backwards.dat", test::output_file_of({{0, UINT32_MAX, "A", ""}, {0, 5, "B", ""}}));
  // output_file_of takes start, end, country and area, so backwards.dat has entry 1 starting at 0
  // after entry 0 already began there.
  const char* kSourceReason = "its ranges run backwards: entry 1 ends at 5.0.0.0";
  const char* kOutputReason = "its index is out of order: entry 1 starts at 0.0.0.0";
  // Each command line is paired with the reason that must appear on standard error. The source is
  // refused by verify, dump and lookup -f alike, and the output file by dump and lookup -f.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"verify", "17monipdb.dat", "backwards.dat"}, kSourceReason},
      {{"dump", "17monipdb.dat"}, kSourceReason},
      {{"lookup", "-f", "17monipdb.dat", "1.2.3.4"}, kSourceReason},
      {{"dump", "backwards.dat"}, kOutputReason},
      {{"lookup", "-f", "backwards.dat", "1.2.3.4"}, kOutputReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, c.args);
    // Exit 2 with empty standard output means the file is refused outright; nothing is printed
    // from ranges that cannot be searched in order.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.error.find(c.reason), std::string::npos) << run.error;
  }
}

TEST(IpconvCheck, TruncatedFilesAreNamedAlikeByEveryProgram) {
  Converted c;
  const auto source = c.dir.read("17monipdb.dat");
  const auto output = c.dir.read("qqwry.dat");
  // Keeps the first 1028 + 8 * 500 = 5028 bytes, so the file ends partway through its range table.
  c.dir.write("17monipdb.dat", {source.begin(), source.begin() + 1028 + 8 * 500});
  // Dropping the last 100 bytes leaves qqwry.dat's index running past the end of the file, as the
  // last expected message says.
  c.dir.write("qqwry.dat", {output.begin(), output.end() - 100});
  const std::string source_reason =
      "17monipdb.dat: damaged 17monipdb.dat file: its range table runs past the end of the file\n";
  // ipconv prints the reason bare, while ipconv-check and ipconv-build put their own name and a
  // colon before the same text, so all three word the damage identically.
  EXPECT_EQ(test::run_ipconv(c.dir.path).error, test::console_text(source_reason));
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump", "17monipdb.dat"}).error,
            test::console_text("ipconv-check: " + source_reason));
  EXPECT_EQ(run_program(c.dir.path, IPCONV_BUILD_BINARY, {"-o", "x.csv", "17monipdb.dat"}).error,
            test::console_text("ipconv-build: " + source_reason));
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump", "qqwry.dat"}).error,
            test::console_text("ipconv-check: qqwry.dat: not a database, or a damaged qqwry.dat "
                               "file: its index runs past the end of the file\n"));
}

TEST(IpconvCheck, DiffReadsTablesAsTheBuildLaysThemOut) {
  TempDir dir;
  // Gaps, and a later row over an earlier one.
  const std::string rows =
      "start,end,country,area\n"
      "1.0.0.0,1.0.0.255,A,\n"
      "1.0.0.128,1.0.1.255,B,\n";
  dir.write("t.csv", {rows.begin(), rows.end()});
  const std::string other = "network,country,area\n1.0.0.0/24,A,\n";
  dir.write("o.csv", {other.begin(), other.end()});
  ASSERT_EQ(run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "t.dat", "t.csv"}).exit_status, 0);
  // diff must lay out t.csv's overlap as the build did, or it would disagree with t.dat and exit
  // 1.
  const auto same = run_program(dir.path, IPCONV_CHECK_BINARY, {"diff", "t.csv", "t.dat"});
  EXPECT_EQ(same.exit_status, 0) << same.output << same.error;
  const auto differ = run_program(dir.path, IPCONV_CHECK_BINARY, {"diff", "t.csv", "o.csv"});
  EXPECT_EQ(differ.exit_status, 1) << differ.error;
  EXPECT_NE(
      differ.output.find(test::console_text("1.0.0.128-1.0.0.255\n  - \"B\" \"\"\n  + \"A\" \"\"\n"
                                            "1.0.1.0-1.0.1.255\n  - \"B\" \"\"\n  + (no range)\n")),
      std::string::npos)
      << differ.output;

  // Every one of the 2^128 IPv6 addresses: two ipv6wry.db files of one
  // entry each (version 1, 3-byte offsets, 8-byte addresses), whose one
  // record at byte 24 covers all of IPv6.
  for (const char* text : {"X", "Y"}) {
    // Header offsets the test sets: magic at 0, version at 4, offset width at 6, address width at
    // 7, entry count at 8 and index offset at 16. Everything else stays zero.
    std::vector<std::uint8_t> image(24, 0);
    std::memcpy(image.data(), "IPDB", 4);
    image[4] = 1;
    image[6] = 3;
    image[7] = 8;
    // The record at byte 24: the one-byte country and its zero terminator, then a single zero for
    // an empty area.
    image.insert(image.end(), {static_cast<std::uint8_t>(text[0]), 0, 0});
    image[8] = 1;              // one entry
    image[16] = 27;            // the index at byte 27
    // 27 + 8 + 3 = 38 bytes. The single index entry is an all-zero 8-byte address followed by a
    // 3-byte record offset, whose low byte is at 35.
    image.resize(27 + 8 + 3);  // its entry: address 0, record 24
    image[35] = 24;
    dir.write(std::string(text) + ".ipv6wry.db", image);
  }
  const auto everything =
      run_program(dir.path, IPCONV_CHECK_BINARY, {"diff", "X.ipv6wry.db", "Y.ipv6wry.db"});
  EXPECT_EQ(everything.exit_status, 1) << everything.error;
  // The total is 2^128, which no 64-bit integer holds, so this checks that diff sums address
  // counts without wrapping.
  EXPECT_NE(everything.output.find("IPv6: 1 range differs, "
                                   "340282366920938463463374607431768211456 addresses in all"),
            std::string::npos)
      << everything.output;
}

TEST(IpconvCheck, FileNamesOutsideTheAnsiCodePageAndWithSpaces) {
  TempDir dir;
  const std::string rows = "network,country,area\n1.0.0.0/24,中国,北京\n";
  // Chinese, Korean and a name with a space: each goes in as one argument and must reach the file
  // system intact, even where the ANSI code page cannot spell it.
  for (const std::string name : {"我的地址段", "한국 주소", "with space"}) {
    SCOPED_TRACE(name);
    dir.write(name + ".csv", {rows.begin(), rows.end()});
    const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", name + ".csv"});
    EXPECT_EQ(dump.exit_status, 0) << dump.error;
    // The texts come back as the CSV wrote them, in UTF-8.
    EXPECT_NE(dump.output.find("1.0.0.0,1.0.0.255,中国,北京"), std::string::npos) << dump.output;
    const auto built =
        run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", name + ".dat", name + ".csv"});
    EXPECT_EQ(built.exit_status, 0) << built.error;
    EXPECT_FALSE(dir.read(name + ".dat").empty());
    // A missing file's error must begin with the name exactly as typed; rfind at position 0 is a
    // starts-with test.
    const auto missing = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", name + ".tsv"});
    EXPECT_EQ(missing.error.rfind("ipconv-check: " + name + ".tsv: ", 0), 0u) << missing.error;
  }
}

TEST(IpconvCheck, InfoSaysWhatEachFileIsAndHolds) {
  Converted c;
  const std::string city = test::test_data_path("mmdb/GeoLite2-City-Test.mmdb");
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY,
                               {"info", "qqwry.dat", "17monipdb.dat", city, "missing.dat"});
  // info still describes every readable file, but one unreadable argument makes the whole run exit
  // 2.
  EXPECT_EQ(run.exit_status, 2);  // the missing file
  EXPECT_NE(run.error.find("missing.dat: "), std::string::npos) << run.error;
  // Each fragment is searched for on its own, so neither the order of the files nor the lines
  // between these fragments is pinned down. The 1000 ranges come from Converted.
  for (const char* line : {
           "qqwry.dat\n  format         qqwry.dat\n  families       IPv4\n",
           "  texts          GBK (code page 936)\n",
           "17monipdb.dat\n  format         17monipdb.dat\n",
           "  ranges         1000\n",
           "  texts          UTF-8 (read as GBK)\n",
           "  format         MaxMind DB\n",
           "  database_type  GeoLite2-City\n",
           "  locations      52 distinct\n",
       }) {
    EXPECT_NE(run.output.find(test::console_text(line)), std::string::npos) << line << run.output;
  }
  // The last range names the release, as publishers write it.
  EXPECT_NE(run.output.find("  version record \""), std::string::npos) << run.output;
}

TEST(IpconvCheck, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  const auto version = run_program(dir.path, IPCONV_CHECK_BINARY, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The expected text joins adjacent string literals with the version macro at compile time.
  EXPECT_EQ(version.output, test::console_text("ipconv-check " IPCONV_TEST_VERSION "\n"));
  const auto help = run_program(dir.path, IPCONV_CHECK_BINARY, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // Only the presence of these words is checked, not the layout of the help.
  for (const char* word : {"verify", "lookup", "dump", "diff", "Exit status"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
}

// A text that would begin with 0x01 or 0x02 begins with '?' instead, so
// every reader takes it for the text it is, and verify agrees.
TEST(IpconvCheck, TextsThatBeganWithAModeByteReadBack) {
  TempDir dir;
  // Entry 1's country starts with 0x02 and entry 2's area with 0x01. Entry 3 repeats entry 1's
  // texts, so the writer can point to the copy it already wrote.
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0FFFFFFF, "A\tB\t\t")
                                 .add(0x1FFFFFFF, "\x02\x14\tX\t\t")
                                 .add(0x2FFFFFFF, "Y\t\x01Z\t\t")
                                 .add(0xFFFFFFFF, "\x02\x14\tX\t\t")
                                 .build());
  const auto converted = test::run_ipconv(dir.path);
  ASSERT_EQ(converted.exit_status, 0);
  // The output is exactly the converting and done messages, so the substitution happens without
  // any warning.
  EXPECT_EQ(converted.output,
            test::expected_output(std::string(kMessageConverting) + kMessageDone));

  const auto file = dir.read("qqwry.dat");
  std::vector<QqwryRange> ranges;
  QqwryStats stats;
  std::string error;
  ASSERT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
  ASSERT_EQ(ranges.size(), 4u);
  // Only the leading byte is replaced: 0x02 becomes '?' and the 0x14 after it is kept.
  EXPECT_EQ(ranges[1].country, "?\x14");
  EXPECT_EQ(ranges[1].area, "X");
  EXPECT_EQ(ranges[2].area, "?Z");
  EXPECT_EQ(ranges[3].country, "?\x14");  // through a redirect

  const auto verify = run_program(dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(verify.exit_status, 0) << verify.output;
  const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "qqwry.dat"});
  // dump writes the 0x14 byte as it is and ends each CSV record with CR LF.
  EXPECT_NE(dump.output.find("16.0.0.0,31.255.255.255,?\x14,X\r\n"), std::string::npos)
      << dump.output;
  const auto lookup = run_program(dir.path, IPCONV_CHECK_BINARY, {"lookup", "16.0.0.1"});
  // lookup instead shows the control byte escaped as \x14 inside the quoted text.
  EXPECT_NE(lookup.output.find("\"?\\x14\" \"X\""), std::string::npos) << lookup.output;
}

TEST(IpconvCheck, LookupShowsBothFilesAsUtf8) {
  TempDir dir;
  // Source fields are TAB-separated country, region, city and owner, as lookup's labelled lines
  // show. The converter's area for this entry comes out as "北京电信".
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0100FFFF, "中国\t北京\t北京\t电信")
                                 .add(0xFFFFFFFF, "日本\t日本\t\t")
                                 .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.0.1.2", "300.1.1.1"});
  EXPECT_EQ(run.exit_status, 2);  // the second address is not one
  // The valid address is still answered, with one line per default file and the source's fields
  // listed by name; only the invalid address goes to standard error.
  EXPECT_EQ(run.output,
            test::console_text("1.0.1.2\n"
                               "  qqwry.dat      0.0.0.0-1.0.255.255  \"中国\" \"北京电信\"\n"
                               "  17monipdb.dat  0.0.0.0-1.0.255.255  \"中国\" \"北京电信\"\n"
                               "                   country: \"中国\"\n"
                               "                   region: \"北京\"\n"
                               "                   city: \"北京\"\n"
                               "                   owner: \"电信\"\n"));
  EXPECT_EQ(run.error,
            test::console_text("ipconv-check: not an IPv4 or IPv6 address: 300.1.1.1\n"));
}

// RFC 4180: fields apart by commas, records ended by CR LF, a quoted field
// may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Parsing starts with one record holding one empty field, so every character has a current field
  // to land in.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    // Inside quotes everything belongs to the field, including commas, CR and LF. A doubled quote
    // adds one literal quote, and a single quote ends the quoting.
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      // A quote opens quoting wherever it appears outside quotes; characters after a closing quote
      // join the same field.
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only the CR LF pair ends a record; a lone CR or LF stays in the field as text.
      rows.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  // Text ending in CR LF leaves a last record of one empty field, which is dropped: "a,b\r\n"
  // gives {{"a","b"},{""}}, then {{"a","b"}}. Empty text yields no records. Without a final CR LF,
  // the failure is recorded and the real last record is dropped instead.
  EXPECT_EQ(rows.back(), std::vector<std::string>(1)) << "the last record has no CR LF";
  rows.pop_back();
  return rows;
}

// Builds the row the dump should print for a qqwry range: dotted addresses, and texts turned from
// code page 936 into UTF-8.
std::vector<std::string> csv_row(const QqwryRange& r) {
  return {dotted_address(r.start), dotted_address(r.end), cp936_to_utf8(r.country),
          cp936_to_utf8(r.area)};
}

TEST(IpconvCheck, DumpGivesTheMergedRangesAsCsv) {
  Converted c;
  const auto file = c.dir.read("qqwry.dat");
  std::vector<QqwryRange> ranges;
  QqwryStats stats;
  std::string error;
  // The expected rows come from the library reader, so the dump must match its merged ranges one
  // for one, after the header.
  ASSERT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
  std::vector<std::vector<std::string>> expected = {{"start", "end", "country", "area"}};
  for (const QqwryRange& r : ranges) expected.push_back(csv_row(r));

  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump"});  // qqwry.dat first
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(parse_csv(run.output), expected);

  // The source, record by record as the converter sees it.
  test::OpenedSource source(c.dir.read("17monipdb.dat"));
  // Keeps only the header row.
  expected.resize(1);
  IpRecord r{};
  // source_get fills r with entry i and returns false past the last entry, which ends the loop.
  for (std::uint32_t i = 0; source_get(source.db.get(), &r, i); ++i) {
    expected.push_back(csv_row({r.start, r.end, r.country, r.area}));
  }
  // Its fields add columns; the two texts the converter sees are its place
  // and area.
  const auto source_run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump", "17monipdb.dat"});
  EXPECT_EQ(source_run.exit_status, 0);
  const auto rows = parse_csv(source_run.output);
  ASSERT_FALSE(rows.empty());
  // Gives a header name's column index, or the column count when the name is absent.
  const auto column = [&](const std::string& name) {
    return std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin();
  };
  // The source dump has extra columns. Picking place and area by name keeps the comparison
  // independent of where they sit, while start and end must stay the first two.
  const auto place = column("place"), area = column("area");
  ASSERT_LT(area, static_cast<std::ptrdiff_t>(rows[0].size()));
  std::vector<std::vector<std::string>> texts = {{"start", "end", "country", "area"}};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    texts.push_back({rows[i][0], rows[i][1], rows[i][place], rows[i][area]});
  }
  EXPECT_EQ(texts, expected);
}

TEST(IpconvCheck, DumpQuotesWhatCsvNeedsAndTsvRefuses) {
  TempDir dir;
  // Record one's country holds a comma and its area holds quotes; record two's area holds CR LF.
  // Record three has five fields, and the expected area keeps the TAB before S.
  dir.write("17monipdb.dat",
            test::SourceImageBuilder{}
                .add(0x0FFFFFFF, "北京,海淀	\"A\"		")
                .add(0x1FFFFFFF, "X	line\r\nbreak		")
                .add(0xFFFFFFFF, "Y	P	Q	R	S")  // a TAB stays in the area
                .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  auto file = dir.read("qqwry.dat");
  // Spoil the first text with a pair that is no code page 936 character.
  const std::uint32_t first_record = load_le24(file.data() + load_le32(file.data()) + 4);
  // The country's first two bytes become the pair 0x81 0x7F. dump shows them as one U+FFFD and
  // leaves the following 京 intact.
  file[first_record + 4] = 0x81;
  file[first_record + 5] = 0x7F;
  dir.write("qqwry.dat", file);

  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "qqwry.dat"});
  EXPECT_EQ(run.exit_status, 0);
  // Fields with a comma, a quote or a line break are quoted, with inner quotes doubled. The TAB in
  // PQR\tS needs no quoting in CSV.
  EXPECT_EQ(run.output,
            "start,end,country,area\r\n"
            "0.0.0.0,15.255.255.255,\"\uFFFD京,海淀\",\"\"\"A\"\"\"\r\n"
            "16.0.0.0,31.255.255.255,X,\"line\r\nbreak\"\r\n"
            "32.0.0.0,255.255.255.255,Y,PQR\tS\r\n");

  const auto tsv = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "--tsv", "qqwry.dat"});
  // TSV cannot hold a line break in a field, so output stops after the rows before it. TSV lines
  // end in LF, and quotes pass through unchanged.
  EXPECT_EQ(tsv.exit_status, 1);  // the second range holds a line break
  EXPECT_EQ(tsv.output,
            "start\tend\tcountry\tarea\n0.0.0.0\t15.255.255.255\t\uFFFD京,海淀\t\"A\"\n");
}

// Four ranges, each with texts of its own, converted; `changed` gets one text
// byte of the third range altered.
struct TwoReleases {
  TempDir dir;
  TwoReleases() {
    dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                   .add(0x0FFFFFFF, "AA	aa		")
                                   .add(0x1FFFFFFF, "BB	bb		")
                                   .add(0x2FFFFFFF, "CC	cc		")
                                   .add(0xFFFFFFFF, "DD	dd		")
                                   .build());
    EXPECT_EQ(test::run_ipconv(dir.path).exit_status, 0);
    auto file = dir.read("qqwry.dat");
    // Index entries are 7 bytes, so index + 2 * 7 is entry 2, the third range, and + 4 reads its
    // record offset. Record + 4 skips the end address to the first byte of "CC".
    const std::uint32_t third_record = load_le24(file.data() + load_le32(file.data()) + 2 * 7 + 4);
    file[third_record + 4] = 'c';  // "CC" becomes "cC"
    dir.write("changed.dat", file);
  }
};

TEST(IpconvCheck, DiffNamesExactlyTheChangedRange) {
  TwoReleases r;
  const auto run =
      run_program(r.dir.path, IPCONV_CHECK_BINARY, {"diff", "qqwry.dat", "changed.dat"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, test::console_text("--- qqwry.dat\n+++ changed.dat\n"
                                           "32.0.0.0-47.255.255.255\n"
                                           "  - \"CC\" \"cc\"\n"
                                           "  + \"cC\" \"cc\"\n"
                                           "1 range differs, 268435456 addresses in all\n"));
  const auto summary = run_program(r.dir.path, IPCONV_CHECK_BINARY,
                                   {"diff", "--summary", "qqwry.dat", "changed.dat"});
  EXPECT_EQ(summary.exit_status, 1);
  // --summary prints only the count line, with the same exit status.
  EXPECT_EQ(summary.output, test::console_text("1 range differs, 268435456 addresses in all\n"));
}

TEST(IpconvCheck, DiffOfASourceAndItsConversionFindsNone) {
  TwoReleases r;
  for (const char* other : {"qqwry.dat", "17monipdb.dat"}) {
    SCOPED_TRACE(other);
    // A source diffs clean against itself and against its own conversion.
    const auto run = run_program(r.dir.path, IPCONV_CHECK_BINARY, {"diff", "17monipdb.dat", other});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("no difference"), std::string::npos);
  }
  // The same check again with the generated 1000-entry database.
  Converted c;  // a generated database
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"diff", "17monipdb.dat", "qqwry.dat"})
                .exit_status,
            0);
}

TEST(IpconvCheck, UnusableFilesAndCommandLinesExitWithTwoAndAReason) {
  TwoReleases r;
  // broken.dat is nine bytes that form no database, and folder is a directory where a file is
  // expected.
  r.dir.write("broken.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::filesystem::create_directory(r.dir.path / "folder");
  const struct {
    std::vector<std::string> args;
    const char* message;  // the start of standard error
  } cases[] = {
      {{"dump", "missing.dat"}, "ipconv-check: missing.dat: "},
      {{"dump", "broken.dat"}, "ipconv-check: broken.dat: not a database"},
      {{"dump", "folder"}, "ipconv-check: folder: "},
      {{"diff", "folder", "qqwry.dat"}, "ipconv-check: folder: "},
      {{"diff", "qqwry.dat", "broken.dat"}, "ipconv-check: broken.dat: not a database"},
      {{"verify", "folder"}, "ipconv-check: folder: "},
      {{"verify", "qqwry.dat", "17monipdb.dat"}, "ipconv-check: qqwry.dat: not a 17monipdb.dat"},
      {{"dump", "a", "b"}, "ipconv-check: The following argument was not expected: b"},
      {{"dump", "--csv"}, "ipconv-check: The following argument was not expected: --csv"},
      {{"diff", "qqwry.dat"}, "ipconv-check: B is required"},
      {{"frob"}, "ipconv-check: unknown command: frob"},
      {{"-x"}, "ipconv-check: unknown option: -x"},
      {{}, "ipconv-check: A subcommand is required"},
      {{"lookup", "010.0.0.1"}, "ipconv-check: not an IPv4 or IPv6 address: 010.0.0.1"},
  };
  // Each case must exit 2, and standard error must start with the given text; any text after it,
  // such as the system's reason, may vary.
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const auto run = run_program(r.dir.path, IPCONV_CHECK_BINARY, c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.error.rfind(c.message, 0), 0u) << run.error;
  }
  // A folder where a default file would be is named, and the other default
  // still answers; a file asked for with -f must be usable.
  std::filesystem::remove(r.dir.path / "17monipdb.dat");
  // A directory now stands where the default 17monipdb.dat would be.
  std::filesystem::create_directory(r.dir.path / "17monipdb.dat");
  const auto run = run_program(r.dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.2.3.4"});
  // A default that cannot be opened is named on standard error, but the lookup still succeeds from
  // the other default.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.error.rfind("ipconv-check: 17monipdb.dat: ", 0), 0u) << run.error;
  EXPECT_NE(run.output.find("  qqwry.dat  "), std::string::npos) << run.output;
  const auto asked = run_program(r.dir.path, IPCONV_CHECK_BINARY,
                                 {"lookup", "-f", "qqwry.dat", "-f", "17monipdb.dat", "1.2.3.4"});
  // Every file named with -f must be usable, so the directory fails the run.
  EXPECT_EQ(asked.exit_status, 2);
}

// Damage that only reading a record finds: lookup reports it as dump and
// info do, not as an address without a range.
TEST(IpconvCheck, DamageFoundByALookupIsReportedAsByTheOtherCommands) {
  // An ipv6wry.db of one entry whose country is cut inside a character.
  const std::string_view header("IPDB\x01\x00\x03\x08", 8);  // version 1, 3-byte offsets
  // E4 B8 are the first two bytes of a three-byte UTF-8 sequence, cut short by the zero that ends
  // the country; "a" is the area.
  const std::string_view record("\xE4\xB8\0a\0", 5);
  std::vector<std::uint8_t> ipv6wry(header.begin(), header.end());
  ipv6wry.resize(24, 0);
  ipv6wry.insert(ipv6wry.end(), record.begin(), record.end());
  store_le(ipv6wry.data() + 8, 1, 8);    // entries
  // The record fills bytes 24 to 28, so the index starts at 29.
  store_le(ipv6wry.data() + 16, 29, 8);  // the index, after the record
  // Room for one index entry: an all-zero 8-byte address, so the entry covers all of IPv6, then
  // the 3-byte offset 24.
  ipv6wry.resize(ipv6wry.size() + 11, 0);
  store_le(ipv6wry.data() + 29 + 8, 24, 3);
  // An xdb of IPv4 whose one region is not UTF-8.
  LayerMap map;
  test::lay_out_rows(&map, {{"1.0.0.0", "1.0.0.255", "AB~CD", "x"}});
  XdbWriteOptions options;
  std::string error;
  ASSERT_TRUE(options.region.parse(kXdbDefaultTemplate, &error));
  std::vector<std::uint8_t> xdb;
  XdbWritten written;
  ASSERT_TRUE(xdb_build(layer_map_database(&map, TextEncoding::kUtf8).get(), options, &xdb,
                        &written, &error));
  const std::size_t mark = std::string(xdb.begin(), xdb.end()).find("AB~CD");
  ASSERT_NE(mark, std::string::npos);
  // Replaces '~' with 0xFF, a byte that never appears in UTF-8, without changing the text's length
  // or the file's layout.
  xdb[mark + 2] = 0xFF;

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* address;
    const char* error;
  } cases[] = {
      {"cut.ipv6wry.db", ipv6wry, "2001:db8::1",
       "ipconv-check: cut.ipv6wry.db: damaged ipv6wry.db file: a text that is not UTF-8\n"},
      {"latin1.xdb", xdb, "1.0.0.1",
       "ipconv-check: latin1.xdb: damaged xdb file: a region at 524544 that is not UTF-8\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.bytes);
    // Each address falls in the damaged entry, so lookup must read the bad text and report damage
    // rather than "no range".
    const auto lookup =
        run_program(dir.path, IPCONV_CHECK_BINARY, {"lookup", "-f", c.name, c.address});
    EXPECT_EQ(lookup.exit_status, 2) << lookup.output;
    EXPECT_EQ(lookup.error, test::console_text(c.error));
    for (const char* command : {"dump", "info"}) {
      const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {command, c.name});
      EXPECT_EQ(run.exit_status, 2) << command;
      // dump and info must fail with exactly the same message as lookup.
      EXPECT_EQ(run.error, lookup.error) << command;
    }
  }
}

TEST(IpconvCheck, DumpNamesBothDefaultsWhenNeitherIsThere) {
  TempDir dir;
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump"});
  EXPECT_EQ(run.exit_status, 2);
  // With no file named and neither default present, the error names both defaults.
  EXPECT_NE(run.error.find("neither qqwry.dat nor 17monipdb.dat"), std::string::npos) << run.error;
}

TEST(IpconvCheck, ShortHelpIsHelp) {
  TempDir dir;
  for (const char* flag : {"-h", "--help"}) {
    const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {flag});
    EXPECT_EQ(run.exit_status, 0) << flag;
    // -h must print the same general help as --help, which contains this phrase.
    EXPECT_NE(run.output.find("bytes those redirects save"), std::string::npos) << flag;
  }
  // A command's help is its own, with a pointer to the general one.
  for (const char* command : {"verify", "lookup", "dump", "diff", "info"}) {
    const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {command, "--help"});
    EXPECT_EQ(run.exit_status, 0) << command;
    // A subcommand's help leaves out the general Exit status section and points to the general
    // help instead.
    EXPECT_EQ(run.output.find("Exit status:"), std::string::npos) << command;
    EXPECT_NE(run.output.find("Run 'ipconv-check --help' for the formats"), std::string::npos)
        << command;
  }
}

}  // namespace
}  // namespace ipconv
