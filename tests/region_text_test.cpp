// Locations as one text of fields (the choice of fields, the template), and
// ip2region's source text: its lines read in every form, bad lines named
// with their number, what the writer writes read back, and a build through
// it and through xdb giving the qqwry.dat of a direct build.
#include "region_text/region_text.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/database_file.h"
#include "ranges/layer_map.h"
#include "test_support.h"
#include "text/fields.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

// Each case splits the text at '|' and picks fields by zero-based index. Country and area are each
// the chosen fields joined by the choice's third part. For example, {2, 3, 4} with " " on the
// first text gives 福建省 福州市 电信. In the third case fields 1 and 2 are empty, and the area is just "
// CZ88.NET" with no joiners before it. An index past the last field adds nothing. The picked order
// follows the list, so {1, 0} with "+" gives "b+a".
TEST(Fields, ChoiceAndTemplate) {
  const struct {
    const char* text;
    FieldChoice choice;
    const char* country;
    const char* area;
  } cases[] = {
      {"中国|0|福建省|福州市|电信", {{0}, {2, 3, 4}, ""}, "中国", "福建省福州市电信"},
      {"中国|0|福建省|福州市|电信", {{0}, {2, 3, 4}, " "}, "中国", "福建省 福州市 电信"},
      {"中国||| CZ88.NET", {{0}, {1, 2, 3}, " "}, "中国", " CZ88.NET"},  // empty ones skipped
      {"中国", {{0}, {3}, ""}, "中国", ""},                              // a field it lacks
      {"", {{0}, {0}, ""}, "", ""},
      {"a|b", {{1, 0}, {}, "+"}, "b+a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string country, area;
    choose_fields(c.text, '|', c.choice, &country, &area);
    EXPECT_EQ(country, c.country);
    EXPECT_EQ(area, c.area);
  }

  // field_numbers_of reads one-based field numbers and stores zero-based indexes, so "1" becomes 0
  // and "12" becomes 11.
  std::vector<std::size_t> indexes;
  std::string error;
  EXPECT_TRUE(field_numbers_of({"1", "12"}, &indexes, &error));
  EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 11}));
  // Zero, empty text, a non-digit, a minus sign and the very large "99999" are all refused, each
  // with the same message quoting the text.
  for (const char* bad : {"0", "", "x", "-1", "99999"}) {
    EXPECT_FALSE(field_numbers_of({bad}, &indexes, &error)) << bad;
    EXPECT_EQ(error, std::string("\"") + bad + "\" is not a field number (1 for the first field)");
  }

}

// A template writes each field it names, "0" for an empty one that is a
// whole part between '|', nothing for one inside a longer part.
TEST(Fields, TemplatesNameTheFieldsOfTheVocabulary) {
  // Region and isp stay empty here, and place is set apart from country and city. This shows how
  // an empty field is written in a whole part and inside a longer one.
  Location location;
  location[Field::kCountry] = "中国";
  location[Field::kCountryCode] = "CN";
  location[Field::kCity] = "深圳市";
  location[Field::kPlace] = "广东省深圳市";
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"{country}|{region}|{city}|{isp}|{country_code}", "中国|0|深圳市|0|CN"},
      {"{place}|0|0|{area}|0", "广东省深圳市|0|0|0|0"},
      {"{region}", "0"},
      {"{country_code}-{region}|x{isp}|{region}x", "CN-|x|x"},
      {"{city}{city}|", "深圳市深圳市|"},
      {"", ""},
  };
  std::string error;
  std::string out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FieldTemplate region;
    ASSERT_TRUE(region.parse(c.text, &error)) << error;
    region.apply(location, &out);
    EXPECT_EQ(out, c.out);
  }
  // fields() gives a bit set of the fields a template names, whatever their order in the text.
  FieldTemplate region;
  ASSERT_TRUE(region.parse("{isp}|{city}", &error));
  EXPECT_EQ(region.fields(), field_bit(Field::kIsp) | field_bit(Field::kCity));
  Field field;
  // holds() reports a field the template writes whose value contains the separator. At first no
  // value has a '|', so nothing is reported.
  EXPECT_FALSE(region.holds(location, '|', &field));
  location[Field::kCity] = "a|b";
  location[Field::kCountry] = "c|d";  // not written
  // Country now also holds a '|', but the template does not write it, so city is the field named.
  ASSERT_TRUE(region.holds(location, '|', &field));
  EXPECT_EQ(field, Field::kCity);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"{town}", "in the template, \"{town}\" names no field (country, country_code, "},
      {"{}", "in the template, \"{}\" names no field (country, "},
      {"{country", "in the template, a \"{\" is not closed"},
      {"x{", "in the template, a \"{\" is not closed"},
  };
  // The same template object is parsed again after a success, and a bad text must still make parse
  // return false. Only the start of each message is compared, because the list of field names goes
  // on after it.
  for (const auto& c : bad) {
    EXPECT_FALSE(region.parse(c.text, &error)) << c.text;
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
  }
}

// Builds a choice that picks the country and area fields by index. It uses the same three-part
// shape as the FieldChoice cases above, with an empty joiner.
RegionChoice by_hand(std::vector<std::size_t> country, std::vector<std::size_t> area) {
  RegionChoice choice;
  choice.by_hand = true;
  choice.texts = {std::move(country), std::move(area), ""};
  return choice;
}

// The lines of the texts the reader hands out, fields 1 and 4 by hand unless
// `choice` says otherwise.
std::vector<std::string> read_lines(const std::string& text, std::string* error,
                                    RegionChoice choice = by_hand({0}, {3})) {
  // The reader takes raw bytes, so the text's chars are reinterpreted as bytes without a copy.
  IpDatabasePtr db = region_text_new(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size(), std::move(choice));
  EXPECT_TRUE(region_text_open(db.get()));
  const std::vector<std::string> lines = test::range_lines(db.get(), true);
  *error = db->error;
  // A reader error carries its place apart from the message. Joining the two gives the "2: ..."
  // form checked below.
  if (!error->empty()) *error = db->error_place + ": " + *error;
  return lines;
}

TEST(RegionText, ReadsEveryFormOfLine) {
  const std::string text =
      "\xEF\xBB\xBF# ip2region source\r\n"
      "1.0.1.0|1.0.3.255|中国|0|福建省|福州市|电信\r\n"
      "\n"
      "  # indented comment\n"
      "10.0.0.0/8|0|0|0|内网IP|内网IP\n"
      "2001:db8::|2001:db8::ffff|德国|0|0|x|0\n"
      "::ffff:8.8.8.0|::ffff:8.8.8.255|美国|0|0|谷歌|0\n"
      "2002::/16|6to4\n"
      "9.9.9.9|9.9.9.9|\n"
      "1.1.1.1|1.1.1.1|a|b|c|d|e|f";  // no line end at the end
  std::string error;
  EXPECT_EQ(read_lines(text, &error),
            (std::vector<std::string>{
                "1.0.1.0-1.0.3.255 中国|福州市",
                "10.0.0.0-10.255.255.255 0|内网IP",
                "2001:db8::-2001:db8::ffff 德国|x",
                "8.8.8.0-8.8.8.255 美国|谷歌",  // mapped bounds make an IPv4 range
                "2002::-2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff 6to4|",
                "9.9.9.9-9.9.9.9 | (no data)",
                "1.1.1.1-1.1.1.1 a|d",
            }));
  EXPECT_EQ(error, "");
}

TEST(RegionText, BadLinesAreNamedWithTheirNumber) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"1.0.0.0 1.0.0.255 中国", "2: no '|' after the range"},
      {"1.0.0.x|1.0.0.255|中国",
       "2: the start \"1.0.0.x\" is not an IPv4 or IPv6 address or network"},
      {"1.0.0.0|中国", "2: the end \"中国\" is not an IPv4 or IPv6 address"},
      {"1.0.0.0|1.0.0.255", "2: the end \"1.0.0.255\" is not an IPv4 or IPv6 address"},
      {"1.0.0.9|1.0.0.0|中国", "2: the end comes before the start"},
      {"1.0.0.0|2001:db8::|中国",
       "2: the start and the end are of different families (IPv4 and IPv6)"},
      {"1.0.0.1/24|中国", "2: the network \"1.0.0.1/24\": host bits set after the prefix"},
      {"1.0.0.0|1.0.0.255|\xC3", "2: a region that is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    read_lines(std::string("1.0.0.0|1.0.0.0|ok\n") + c.line + "\n3.0.0.0|3.0.0.0|later", &error);
    EXPECT_EQ(error, c.error);
  }
  // Through the programs: FILE:LINE, and nothing written.
  test::TempDir dir;
  // The second line, "x|y|z", does not start with an address.
  dir.write("ip.merge.txt", {'1', '.', '0', '.', '0', '.',  '0', '|', '1', '.', '0', '.',
                             '0', '.', '0', '|', 'a', '\n', 'x', '|', 'y', '|', 'z', '\n'});
  const auto run =
      test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.xdb", "ip.merge.txt"});
  // A bad input line makes the build program exit with status 2. The message gives the program,
  // the file and the line number, and no output file is left behind.
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.error.find("ipconv-build: ip.merge.txt:2: the start \"x\" is not an IPv4 or IPv6 "
                           "address or network"),
            std::string::npos)
      << run.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path / "out.xdb"));
}

// A table of both families goes through region text, through xdb (one file
// a family) and through .ipdb, and back to qqwry.dat: the same bytes as
// built from the table directly, the texts in the older shape of regions
// (place first, area fourth) read back as country and isp.
TEST(RegionText, RoundTripsThroughRegionTextXdbAndIpdbGiveTheSameFiles) {
  test::TempDir dir;
  const std::string table =
      "start,end,country,area\n"
      "1.0.0.0,1.0.0.255,中国,福建 电信\n"
      "1.0.1.0,1.2.3.255,中国, CZ88.NET\n"
      "8.8.8.0,8.8.8.255,美国,\n"
      "2001:db8::,2001:db8::ffff,德国,x\n";
  dir.write("in.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const auto build = [&](std::vector<std::string> args) {
    const auto run = test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
    EXPECT_EQ(run.exit_status, 0) << run.error;
    return run.error;
  };
  // The template writes place as field 1 and area as field 4, with "0" in the other three fields.
  const std::string old_shape = "{place}|0|0|{area}|0";
  build({"-o", "direct.dat", "in.csv"});
  build({"-f", "region-text", "--region", old_shape, "-o", "ip.txt", "in.csv"});
  // Status 0 even though the one IPv6 range is dropped from this xdb. The note about it goes to
  // standard error, which build returns.
  const std::string both = build({"--region", old_shape, "-o", "v4.xdb", "in.csv"});
  EXPECT_NE(both.find("1 IPv6 range left out: an xdb file holds one family; --family 6 writes "
                      "them to one of their own"),
            std::string::npos)
      << both;
  // With --family 6 the same table gives an xdb that holds only the IPv6 range.
  build({"--region", old_shape, "--family", "6", "-o", "v6.xdb", "in.csv"});
  // The .ipdb of two fields, read as two texts.
  build({"--ipdb-fields", "country_name,region_name", "-o", "both.ipdb", "in.csv"});
  // The .ipdb is read back by naming its two fields as country and area.
  build({"--country", "country_name", "--area", "region_name", "-o", "via-ipdb.dat", "both.ipdb"});
  // The text is read with no field options and must give the direct build's bytes. The default
  // choice therefore takes fields 1 and 4, where the template put place and area.
  build({"-o", "via-text.dat", "ip.txt"});
  build({"-o", "via-xdb.dat", "v4.xdb"});
  build({"-o", "via-text.csv", "ip.txt"});
  // The two xdb files, one per family, together make the same CSV as the single text holding both
  // families.
  build({"-o", "via-xdb.csv", "v4.xdb", "v6.xdb"});
  EXPECT_EQ(dir.read("via-text.dat"), dir.read("direct.dat"));
  EXPECT_EQ(dir.read("via-xdb.dat"), dir.read("direct.dat"));
  EXPECT_EQ(dir.read("via-xdb.csv"), dir.read("via-text.csv"));
  EXPECT_EQ(dir.read("via-ipdb.dat"), dir.read("direct.dat"));
  const std::vector<std::uint8_t> text = dir.read("ip.txt");
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "1.0.0.0|1.0.0.255|中国|0|0|福建 电信|0\n"
            "1.0.1.0|1.2.3.255|中国|0|0| CZ88.NET|0\n"
            "8.8.8.0|8.8.8.255|美国|0|0|0|0\n"
            "2001:db8::|2001:db8::ffff|德国|0|0|x|0\n");

  // Every one of them answers lookups: the texts by being laid out first.
  const auto lookup = test::run_program(dir.path, IPCONV_CHECK_BINARY,
                                        {"lookup", "1.0.2.3", "2001:db8::1", "9.9.9.9", "-f",
                                         "ip.txt", "-f", "in.csv", "-f", "v4.xdb", "-f", "v6.xdb"});
  EXPECT_EQ(lookup.exit_status, 0) << lookup.error;
  EXPECT_EQ(lookup.output,
            test::console_text("1.0.2.3\n"
                               "  ip.txt         1.0.1.0-1.2.3.255  \"中国\" \" CZ88.NET\"\n"
                               "                   country: \"中国\"\n"
                               "                   isp: \" CZ88.NET\"\n"
                               "  in.csv         1.0.1.0-1.2.3.255  \"中国\" \" CZ88.NET\"\n"
                               "  v4.xdb         1.0.1.0-1.0.255.255  \"中国\" \" CZ88.NET\"\n"
                               "                   country: \"中国\"\n"
                               "                   isp: \" CZ88.NET\"\n"
                               "  v6.xdb         (no range)\n"
                               "2001:db8::1\n"
                               "  ip.txt         2001:db8::-2001:db8::ffff  \"德国\" \"x\"\n"
                               "                   country: \"德国\"\n"
                               "                   isp: \"x\"\n"
                               "  in.csv         2001:db8::-2001:db8::ffff  \"德国\" \"x\"\n"
                               "  v4.xdb         (no range)\n"
                               "  v6.xdb         2001:db8::-2001:db8::ffff  \"德国\" \"x\"\n"
                               "                   country: \"德国\"\n"
                               "                   isp: \"x\"\n"
                               "9.9.9.9\n"
                               "  ip.txt         (no range)\n"
                               "  in.csv         (no range)\n"
                               "  v4.xdb         (no range)\n"
                               "  v6.xdb         (no range)\n"));

  // Another template, of no layout ip2region has, and the fields named
  // back by number.
  build({"-f", "region-text", "--region", "{area}|{place}", "-o", "swapped.txt", "in.csv"});
  // The swapped template wrote area first and place second. --field names them back by one-based
  // number as isp and country, and the bytes match the direct build.
  build({"--field", "isp=1", "--field", "country=2", "-o", "swapped.dat", "swapped.txt"});
  EXPECT_EQ(dir.read("swapped.dat"), dir.read("direct.dat"));
  // The options say what they are for.
  const auto misuse = test::run_program(dir.path, IPCONV_BUILD_BINARY,
                                        {"--region", "{country}", "-o", "x.dat", "in.csv"});
  // --region only shapes xdb and region-text output, so asking for it with a .dat output is
  // refused with status 2.
  EXPECT_EQ(misuse.exit_status, 2);
  EXPECT_NE(misuse.error.find("--region is for xdb and region-text output"), std::string::npos);
  const auto bad_field =
      test::run_program(dir.path, IPCONV_BUILD_BINARY, {"--area", "city", "-o", "x.dat", "ip.txt"});
  // A region text has no field names, so --area takes a number. "city" is refused with the same
  // message field_numbers_of gives.
  EXPECT_EQ(bad_field.exit_status, 2);
  EXPECT_NE(bad_field.error.find("ip.txt: --country and --area choose its fields by number: "
                                 "\"city\" is not a field number (1 for the first field)"),
            std::string::npos)
      << bad_field.error;
}

}  // namespace
}  // namespace ipconv
