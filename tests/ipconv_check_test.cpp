// ipconv-check, run as a user would after a conversion.
#include <filesystem>

#include "base/bytes.h"
#include "check/database_file.h"
#include "database/source_reader.h"
#include "output/output_reader.h"
#include "platform/codepage.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::run_program;
using test::TempDir;

struct Converted {
  TempDir dir;
  Converted() {
    dir.write("17monipdb.dat", make_sample_database(1000, 21));
    EXPECT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  }
};

TEST(IpconvCheck, VerifyAcceptsAConversion) {
  Converted c;
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("OK:"), std::string::npos);
  EXPECT_NE(run.output.find("source entries          1000"), std::string::npos) << run.output;
}

TEST(IpconvCheck, VerifyNamesTheFirstFailingAddress) {
  Converted c;
  auto file = c.dir.read("qqwry.dat");
  // The first record's country is inline right behind its end: change a byte
  // of it, and every range whose location leads there goes wrong.
  const std::uint32_t first_record = load_le24(file.data() + load_le32(file.data()) + 4);
  file[first_record + 4] ^= 0x01;
  c.dir.write("qqwry.dat", file);
  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find(test::console_text("FAIL: 0.0.0.0\n")), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("  source: "), std::string::npos);
}

TEST(IpconvCheck, UnusableFilesExitWithTwo) {
  Converted c;
  std::filesystem::remove(c.dir.path / "qqwry.dat");
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.2.3.4"}).exit_status, 2);
  c.dir.write("qqwry.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"verify"}).exit_status, 2);
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"bogus"}).exit_status, 2);
}

TEST(IpconvCheck, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  const auto version = run_program(dir.path, IPCONV_CHECK_BINARY, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, test::console_text("ipconv-check " IPCONV_TEST_VERSION "\n"));
  const auto help = run_program(dir.path, IPCONV_CHECK_BINARY, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* word : {"verify", "lookup", "dump", "diff", "Exit status"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
}

// A text that begins with 0x01 or 0x02 is written inline and then reads as a
// redirect: the verifier says so instead of calling the file damaged.
TEST(IpconvCheck, VerifyNamesTextsUnreadableByDesign) {
  TempDir dir;
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0FFFFFFF, "A\tB\t\t")
                                 .add(0x1FFFFFFF, "\x01Z\tC\t\t")
                                 .add(0xFFFFFFFF, "A\tB\t\t")
                                 .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"verify"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("unreadable by design"), std::string::npos) << run.output;
}

TEST(IpconvCheck, LookupShowsBothFilesAsUtf8) {
  TempDir dir;
  dir.write("17monipdb.dat", test::SourceImageBuilder{}
                                 .add(0x0100FFFF, "中国\t北京\t北京\t电信")
                                 .add(0xFFFFFFFF, "日本\t日本\t\t")
                                 .build());
  ASSERT_EQ(test::run_ipconv(dir.path).exit_status, 0);
  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"lookup", "1.0.1.2", "300.1.1.1"});
  EXPECT_EQ(run.exit_status, 2);  // the second address is not one
  EXPECT_EQ(run.output,
            test::console_text("1.0.1.2\n"
                               "  qqwry.dat      0.0.0.0-1.0.255.255  中国 北京电信\n"
                               "  17monipdb.dat  0.0.0.0-1.0.255.255  中国 北京电信\n"));
}

// RFC 4180: fields apart by commas, records ended by CR LF, a quoted field
// may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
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
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_EQ(rows.back(), std::vector<std::string>(1)) << "the last record has no CR LF";
  rows.pop_back();
  return rows;
}

std::vector<std::string> csv_row(const OutputRange& r) {
  return {dotted_address(r.start), dotted_address(r.end), cp936_to_utf8(r.country),
          cp936_to_utf8(r.area)};
}

TEST(IpconvCheck, DumpGivesTheMergedRangesAsCsv) {
  Converted c;
  const auto file = c.dir.read("qqwry.dat");
  std::vector<OutputRange> ranges;
  OutputStats stats;
  std::string error;
  ASSERT_TRUE(output_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
  std::vector<std::vector<std::string>> expected = {{"start", "end", "country", "area"}};
  for (const OutputRange& r : ranges) expected.push_back(csv_row(r));

  const auto run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump"});  // qqwry.dat first
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(parse_csv(run.output), expected);

  // The source, record by record as the converter sees it.
  test::OpenedSource source(c.dir.read("17monipdb.dat"));
  expected.resize(1);
  IpRecord r{};
  for (std::uint32_t i = 0; source_get(source.db.get(), &r, i); ++i) {
    expected.push_back(csv_row({r.start, r.end, r.country, r.area, 0}));
  }
  const auto source_run = run_program(c.dir.path, IPCONV_CHECK_BINARY, {"dump", "17monipdb.dat"});
  EXPECT_EQ(source_run.exit_status, 0);
  EXPECT_EQ(parse_csv(source_run.output), expected);
}

TEST(IpconvCheck, DumpQuotesWhatCsvNeedsAndTsvRefuses) {
  TempDir dir;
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
  file[first_record + 4] = 0x81;
  file[first_record + 5] = 0x7F;
  dir.write("qqwry.dat", file);

  const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "qqwry.dat"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output,
            "start,end,country,area\r\n"
            "0.0.0.0,15.255.255.255,\"\uFFFD京,海淀\",\"\"\"A\"\"\"\r\n"
            "16.0.0.0,31.255.255.255,X,\"line\r\nbreak\"\r\n"
            "32.0.0.0,255.255.255.255,Y,PQR\tS\r\n");

  const auto tsv = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "--tsv", "qqwry.dat"});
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
                                           "  - CC cc\n"
                                           "  + cC cc\n"
                                           "1 ranges differ, 268435456 addresses in all\n"));
}

TEST(IpconvCheck, DiffOfASourceAndItsConversionFindsNone) {
  TwoReleases r;
  for (const char* other : {"qqwry.dat", "17monipdb.dat"}) {
    SCOPED_TRACE(other);
    const auto run = run_program(r.dir.path, IPCONV_CHECK_BINARY, {"diff", "17monipdb.dat", other});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("no difference"), std::string::npos);
  }
  Converted c;  // a generated database
  EXPECT_EQ(run_program(c.dir.path, IPCONV_CHECK_BINARY, {"diff", "17monipdb.dat", "qqwry.dat"})
                .exit_status,
            0);
}

TEST(IpconvCheck, DumpAndDiffRefuseUnusableFiles) {
  TwoReleases r;
  r.dir.write("broken.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::vector<std::vector<std::string>> runs = {
      {"dump", "missing.dat"},
      {"dump", "broken.dat"},
      {"diff", "qqwry.dat", "broken.dat"},
      {"diff", "missing.dat", "qqwry.dat"},
      {"dump", "a", "b"},
      {"diff", "qqwry.dat"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(run_program(r.dir.path, IPCONV_CHECK_BINARY, args).exit_status, 2);
  }
}

}  // namespace
}  // namespace ipconv
