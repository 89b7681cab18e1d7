// GeoLite2 CSV, in files made here in the published layout (the Blocks
// files of both families and a Locations file of one language): blocks
// joined to their locations by geoname_id, the registered country taken
// where a block has none, blocks with neither counted and not covered, and
// a geoname_id the Locations file lacks named with its line; each
// location's fields from both files, or two texts chosen by hand.
#include <string>

#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

constexpr const char* kBlocksHeader =
    "network,geoname_id,registered_country_geoname_id,represented_country_geoname_id,"
    "is_anonymous_proxy,is_satellite_provider,postal_code,latitude,longitude,accuracy_radius,"
    "is_anycast\n";

constexpr const char* kLocations =
    "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,"
    "subdivision_1_iso_code,subdivision_1_name,subdivision_2_iso_code,subdivision_2_name,"
    "city_name,metro_code,time_zone,is_in_european_union\n"
    "1816670,zh-CN,AS,亚洲,CN,中国,BJ,北京市,,,北京,,Asia/Shanghai,0\n"
    "1814991,zh-CN,AS,亚洲,CN,中国,,,,,,,Asia/Shanghai,0\n"
    "2921044,zh-CN,EU,欧洲,DE,德国,,,,,,,Europe/Berlin,1\n"
    "5128581,zh-CN,NA,北美洲,US,美国,NY,\"纽约州\",,,\"纽约\",501,America/New_York,0\n";

struct GeoLite2Files {
  test::TempDir dir;
  GeoLite2Files(const std::string& ipv4_rows, const std::string& ipv6_rows) {
    write("GeoLite2-City-Blocks-IPv4.csv", kBlocksHeader + ipv4_rows);
    write("GeoLite2-City-Blocks-IPv6.csv", kBlocksHeader + ipv6_rows);
    write("GeoLite2-City-Locations-zh-CN.csv", kLocations);
  }
  void write(const std::string& name, const std::string& text) const {
    dir.write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::string text(const std::string& name) const {
    const std::vector<std::uint8_t> bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
  }
  test::RunResult build(std::vector<std::string> options) const {
    std::vector<std::string> args = {
        "--locations", "GeoLite2-City-Locations-zh-CN.csv", "-o",
        "out.csv",     "GeoLite2-City-Blocks-IPv4.csv",     "GeoLite2-City-Blocks-IPv6.csv"};
    args.insert(args.begin(), options.begin(), options.end());
    return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
  }
};

TEST(GeoLite2, BlocksTakeTheirLocationsByGeonameId) {
  const GeoLite2Files files(
      "1.0.0.0/24,1816670,1814991,,0,0,,39.9,116.4,50,\n"
      "1.0.1.0/24,,1814991,,0,0,,35.0,105.0,1000,\n"  // the registered country
      "1.0.2.0/24,,,,0,1,,,,,\n"                      // neither: not covered
      "8.8.8.0/24,5128581,6252001,,0,0,10001,40.7,-74.0,10,\n",
      "2001:db8::/32,2921044,2921044,,0,0,,51.0,9.0,100,\n");
  const auto run = files.build({});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  // Written as every table is: both families whole, CR LF line ends; a
  // column for each field the Locations rows and the blocks give, the
  // subdivision's code made ISO 3166-2.
  EXPECT_EQ(files.text("out.csv"),
            "start,end,country,country_code,region,region_code,city,latitude,longitude,"
            "time_zone,continent_code,postal_code\r\n"
            "0.0.0.0,0.255.255.255,,,,,,,,,,\r\n"
            "1.0.0.0,1.0.0.255,中国,CN,北京市,CN-BJ,北京,39.9,116.4,Asia/Shanghai,AS,\r\n"
            "1.0.1.0,1.0.1.255,中国,CN,,,,35.0,105.0,Asia/Shanghai,AS,\r\n"
            "1.0.2.0,8.8.7.255,,,,,,,,,,\r\n"
            "8.8.8.0,8.8.8.255,美国,US,纽约州,US-NY,纽约,40.7,-74.0,America/New_York,NA,10001\r\n"
            "8.8.9.0,255.255.255.255,,,,,,,,,,\r\n"
            "::,2001:db7:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,,,,\r\n"
            "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,德国,DE,,,,51.0,9.0,Europe/Berlin,"
            "EU,\r\n"
            "2001:db9::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,,,,\r\n");
  EXPECT_NE(run.error.find("GeoLite2-City-Blocks-IPv4.csv: CSV, 3 rows read and 1 block without "
                           "a geoname_id (not covered)"),
            std::string::npos)
      << run.error;

  // --field takes a field from a column of either file, over its default.
  ASSERT_EQ(files
                .build({"--field", "district=continent_name", "--field", "city=metro_code",
                        "--field", "asn=accuracy_radius"})
                .exit_status,
            0);
  EXPECT_NE(files.text("out.csv").find(
                "\r\n8.8.8.0,8.8.8.255,美国,US,纽约州,US-NY,501,北美洲,10,40.7,-74.0,"
                "America/New_York,NA,10001\r\n"),
            std::string::npos)
      << files.text("out.csv");

  // Texts chosen by hand from the Locations file: two texts, as they
  // always were.
  ASSERT_EQ(files.build({"--country", "country_name"}).exit_status, 0);
  EXPECT_NE(files.text("out.csv").find("start,end,country,area\r\n"
                                       "0.0.0.0,0.255.255.255,,\r\n"
                                       "1.0.0.0,1.0.0.255,中国,北京市北京\r\n"),
            std::string::npos)
      << files.text("out.csv");

  // Other columns, joined.
  ASSERT_EQ(files
                .build({"--country", "country_iso_code", "--area",
                        "continent_name+subdivision_1_name", "--join", " "})
                .exit_status,
            0);
  const std::string out = files.text("out.csv");
  for (const char* row : {"\n1.0.0.0,1.0.0.255,CN,亚洲 北京市\r", "\n1.0.1.0,1.0.1.255,CN,亚洲\r",
                          "\n8.8.8.0,8.8.8.255,US,北美洲 纽约州\r",
                          "\n2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,DE,欧洲\r"}) {
    EXPECT_NE(out.find(row), std::string::npos) << row;
  }
}

TEST(GeoLite2, WhatCannotBeJoinedIsNamed) {
  const GeoLite2Files files("1.0.0.0/24,1816670,,,0,0,,,,,\n1.0.1.0/24,999,,,0,0,,,,,\n",
                            "2001:db8::/32,2921044,,,0,0,,,,,\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--locations", "GeoLite2-City-Locations-zh-CN.csv", "-o", "out.csv",
        "GeoLite2-City-Blocks-IPv4.csv"},
       "ipconv-build: GeoLite2-City-Blocks-IPv4.csv:3: the geoname_id 999 is not in "
       "GeoLite2-City-Locations-zh-CN.csv"},
      {{"-o", "out.csv", "GeoLite2-City-Blocks-IPv6.csv"},
       "ipconv-build: GeoLite2-City-Blocks-IPv6.csv: a GeoLite2 Blocks file (its locations are "
       "geoname_ids): name the Locations file of your language with --locations"},
      {{"--locations", "GeoLite2-City-Locations-zh-CN.csv", "--area", "district_name", "-o",
        "out.csv", "GeoLite2-City-Blocks-IPv6.csv"},
       "ipconv-build: GeoLite2-City-Locations-zh-CN.csv:1: no column district_name"},
      {{"--locations", "GeoLite2-City-Locations-zh-CN.csv", "--field", "district=county",
        "-o", "out.csv", "GeoLite2-City-Blocks-IPv6.csv"},
       "ipconv-build: GeoLite2-City-Locations-zh-CN.csv:1: no column county"},
      {{"--locations", "missing.csv", "-o", "out.csv", "GeoLite2-City-Blocks-IPv6.csv"},
       "ipconv-build: missing.csv: "},
      {{"--locations", "twice.csv", "-o", "out.csv", "GeoLite2-City-Blocks-IPv6.csv"},
       "ipconv-build: twice.csv:6: the geoname_id 1816670 a second time"},
  };
  files.write("twice.csv", std::string(kLocations) + "1816670,zh-CN,AS,亚洲,CN,中国,,,,,,,,0\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = test::run_program(files.dir.path, IPCONV_BUILD_BINARY, c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.error.rfind(c.message, 0), 0u) << run.error;
  }

  // A Locations file saved with a byte order mark.
  files.write("bom.csv", std::string("\xEF\xBB\xBF") + kLocations);
  const auto bom = test::run_program(
      files.dir.path, IPCONV_BUILD_BINARY,
      {"--locations", "bom.csv", "-o", "out.csv", "GeoLite2-City-Blocks-IPv6.csv"});
  EXPECT_EQ(bom.exit_status, 0) << bom.error;
}

}  // namespace
}  // namespace ipconv
