// Tables of fields end to end: ipconv-build writes a column for each field
// that any range has (two-text tables keep their bytes), --split adds the
// fields recovered from two texts, and ipconv-check dumps and looks up
// every field.
#include <string>
#include <vector>

#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::RunResult;
using test::TempDir;

void write_text(const TempDir& dir, const std::string& name, const std::string& text) {
  dir.write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string read_text(const TempDir& dir, const std::string& name) {
  const std::vector<std::uint8_t> bytes = dir.read(name);
  return {bytes.begin(), bytes.end()};
}

RunResult build(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
}

RunResult check(const TempDir& dir, const std::vector<std::string>& args,
                const std::string* input = nullptr) {
  return test::run_program(dir.path, IPCONV_CHECK_BINARY, args, 0, input);
}

// Two inputs laid over one another: one of fields, one of two texts.
constexpr const char* kFieldTable =
    "start,end,country,country_code,region,city,isp,latitude\n"
    "1.0.0.0,1.0.0.255,中国,CN,广东省,深圳市,电信,22.5\n"
    "1.0.1.0,1.0.1.255,美国,US,,,\"Google, LLC\",\n"
    "2001:db8::,2001:db8::ffff,日本,JP,,,,\n";
constexpr const char* kTwoTextTable =
    "start,end,country,area\r\n"
    "1.0.1.0,1.0.1.127,广东省广州市,联通/某公司\r\n"
    "1.0.2.0,1.0.2.255,\"a,\"\"b\"\"\",\r\n";

TEST(TableFields, BuildWritesAColumnForEachFieldAnyRangeHas) {
  TempDir dir;
  write_text(dir, "fields.csv", kFieldTable);
  write_text(dir, "texts.csv", kTwoTextTable);

  // A table of two texts is written as tables always were, and what ipconv
  // writes reads back to the same bytes.
  ASSERT_EQ(build(dir, {"-o", "texts-out.csv", "texts.csv"}).exit_status, 0);
  const std::string texts_out = read_text(dir, "texts-out.csv");
  EXPECT_EQ(texts_out,
            "start,end,country,area\r\n"
            "0.0.0.0,1.0.0.255,,\r\n"
            "1.0.1.0,1.0.1.127,广东省广州市,联通/某公司\r\n"
            "1.0.1.128,1.0.1.255,,\r\n"
            "1.0.2.0,1.0.2.255,\"a,\"\"b\"\"\",\r\n"
            "1.0.3.0,255.255.255.255,,\r\n");
  ASSERT_EQ(build(dir, {"-o", "texts-again.csv", "texts-out.csv"}).exit_status, 0);
  EXPECT_EQ(read_text(dir, "texts-again.csv"), texts_out);

  // Fields and two texts laid over one another: a column for each field
  // any range has, in vocabulary order, place and area last; each range
  // has the fields of the input that gave it.
  const RunResult layered = build(dir, {"-o", "both.csv", "fields.csv", "texts.csv"});
  ASSERT_EQ(layered.exit_status, 0) << layered.error;
  const std::string both = read_text(dir, "both.csv");
  EXPECT_EQ(both,
            "start,end,country,country_code,region,city,isp,latitude,place,area\r\n"
            "0.0.0.0,0.255.255.255,,,,,,,,\r\n"
            "1.0.0.0,1.0.0.255,中国,CN,广东省,深圳市,电信,22.5,,\r\n"
            "1.0.1.0,1.0.1.127,,,,,,,广东省广州市,联通/某公司\r\n"
            "1.0.1.128,1.0.1.255,美国,US,,,\"Google, LLC\",,,\r\n"
            "1.0.2.0,1.0.2.255,,,,,,,\"a,\"\"b\"\"\",\r\n"
            "1.0.3.0,255.255.255.255,,,,,,,,\r\n"
            "::,2001:db7:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,,\r\n"
            "2001:db8::,2001:db8::ffff,日本,JP,,,,,,\r\n"
            "2001:db8::1:0,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,,\r\n");
  // Read back, it gives every field again: the same table, as TSV too.
  ASSERT_EQ(build(dir, {"-o", "both-again.csv", "both.csv"}).exit_status, 0);
  EXPECT_EQ(read_text(dir, "both-again.csv"), both);
  ASSERT_EQ(build(dir, {"-o", "both.tsv", "both.csv"}).exit_status, 0);
  ASSERT_EQ(build(dir, {"-o", "from-tsv.csv", "both.tsv"}).exit_status, 0);
  EXPECT_EQ(read_text(dir, "from-tsv.csv"), both);
  EXPECT_EQ(read_text(dir, "both.tsv").substr(0, 67),
            "start\tend\tcountry\tcountry_code\tregion\tcity\tisp\tlatitude\tplace\tarea\n");
}

TEST(TableFields, SplitAddsTheFieldsRecoveredFromTwoTexts) {
  TempDir dir;
  write_text(dir, "texts.csv", kTwoTextTable);
  const RunResult split = build(dir, {"--split", "-o", "split.csv", "texts.csv"});
  ASSERT_EQ(split.exit_status, 0) << split.error;
  // A text nothing can be split from keeps its place alone.
  EXPECT_EQ(read_text(dir, "split.csv"),
            "start,end,country,country_code,region,region_code,city,isp,owner,place,area\r\n"
            "0.0.0.0,1.0.0.255,,,,,,,,,\r\n"
            "1.0.1.0,1.0.1.127,中国,CN,广东省,CN-GD,广州市,联通,某公司,广东省广州市,联通/某公司\r\n"
            "1.0.1.128,1.0.1.255,,,,,,,,,\r\n"
            "1.0.2.0,1.0.2.255,,,,,,,,\"a,\"\"b\"\"\",\r\n"
            "1.0.3.0,255.255.255.255,,,,,,,,,\r\n");
}

TEST(TableFields, DumpAndLookupShowEveryField) {
  TempDir dir;
  write_text(dir, "fields.csv", kFieldTable);
  write_text(dir, "texts.csv", kTwoTextTable);
  const std::string fields_dump =
      "start,end,country,country_code,region,city,isp,latitude\r\n"
      "1.0.0.0,1.0.0.255,中国,CN,广东省,深圳市,电信,22.5\r\n"
      "1.0.1.0,1.0.1.255,美国,US,,,\"Google, LLC\",\r\n"
      "2001:db8::,2001:db8::ffff,日本,JP,,,,\r\n";
  const RunResult dump = check(dir, {"dump", "fields.csv"});
  ASSERT_EQ(dump.exit_status, 0) << dump.error;
  EXPECT_EQ(dump.output, fields_dump);
  // Standard input, which is read once, gives the same columns.
  const std::string input = kFieldTable;
  const RunResult piped = check(dir, {"dump", "-"}, &input);
  ASSERT_EQ(piped.exit_status, 0) << piped.error;
  EXPECT_EQ(piped.output, fields_dump);
  const RunResult family = check(dir, {"dump", "--family", "6", "fields.csv"});
  EXPECT_EQ(family.output,
            "start,end,country,country_code\r\n2001:db8::,2001:db8::ffff,日本,JP\r\n");

  // A file of two texts dumps as it always has.
  const RunResult texts = check(dir, {"dump", "texts.csv"});
  EXPECT_EQ(texts.output, kTwoTextTable);

  // A lookup shows the two texts the fields make, then each field.
  const RunResult lookup = check(dir, {"lookup", "-f", "fields.csv", "-f", "texts.csv", "--",
                                       "1.0.0.1", "1.0.1.1"});
  ASSERT_EQ(lookup.exit_status, 0) << lookup.error;
  EXPECT_EQ(lookup.output, test::console_text("1.0.0.1\n"
                                              "  fields.csv     1.0.0.0-1.0.0.255  \"广东省深圳市\" \"电信\"\n"
                                              "                   country: \"中国\"\n"
                                              "                   country_code: \"CN\"\n"
                                              "                   region: \"广东省\"\n"
                                              "                   city: \"深圳市\"\n"
                                              "                   isp: \"电信\"\n"
                                              "                   latitude: \"22.5\"\n"
                                              "  texts.csv      (no range)\n"
                                              "1.0.1.1\n"
                                              "  fields.csv     1.0.1.0-1.0.1.255  \"美国\" \"Google, LLC\"\n"
                                              "                   country: \"美国\"\n"
                                              "                   country_code: \"US\"\n"
                                              "                   isp: \"Google, LLC\"\n"
                                              "  texts.csv      1.0.1.0-1.0.1.127  \"广东省广州市\" \"联通/某公司\"\n"));
}

}  // namespace
}  // namespace ipconv
