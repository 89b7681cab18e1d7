// CSV and TSV range lists: the forms taken and the rows refused.
#include "csv/csv_reader.h"

#include <cstdio>

#include "csv/csv_writer.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

struct ReadBack {
  bool opened = false;
  std::vector<FakeRecord> records;
  std::vector<std::string> ranges;  // "FIRST-LAST v4|v6 COUNTRY|AREA", both families
  // "FIRST-LAST name=value name=value", the fields each record has; "... two
  // texts" for a record of two texts alone.
  std::vector<std::string> fields;
  std::string error;
};

std::string fields_shown(const IpRecord& r) {
  std::string shown = record_range_text(r);
  if (r.location == nullptr) return shown + " two texts";
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (!r.location->text[f].empty()) {
      shown += " " + std::string(kFieldNames[f]) + "=" + std::string(r.location->text[f]);
    }
  }
  return shown;
}

ReadBack read_csv(const std::string& text, const TableLayout& layout = {},
                  const std::vector<FieldSource>& fields = {}) {
  std::FILE* stream = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  IpDatabasePtr db = csv_reader_new(stream, "in.csv", TextEncoding::kUtf8, layout, {}, fields);
  ReadBack out;
  out.opened = csv_reader_open(db.get());
  if (out.opened) {
    IpRecord r{};
    for (std::uint32_t i = 0; csv_reader_get(db.get(), &r, i); ++i) {
      out.records.push_back({r.start, r.end, r.country, r.area});
      out.ranges.push_back(record_range_text(r) + (r.ipv6 ? " v6 " : " v4 ") + r.country + "|" +
                           r.area);
      out.fields.push_back(fields_shown(r));
    }
  }
  out.error = db->error;
  db.reset();
  std::fclose(stream);
  return out;
}

TEST(CsvReader, TakesEveryFormItDocuments) {
  const std::vector<FakeRecord> one = {{0, 255, "中国", "北京"}};
  const struct {
    const char* note;
    std::string text;
    std::vector<FakeRecord> expected;
  } cases[] = {
      {"the dump's own CSV", "start,end,country,area\r\n0.0.0.0,0.0.0.255,中国,北京\r\n", one},
      {"LF line ends, no last line end", "start,end,country,area\n0.0.0.0,0.0.0.255,中国,北京",
       one},
      {"a byte order mark", "\xEF\xBB\xBFstart,end,country,area\n0.0.0.0,0.0.0.255,中国,北京\n",
       one},
      {"columns in another order, others ignored",
       "note,area,country,end,start\nhi,北京,中国,0.0.0.255,0.0.0.0\n", one},
      {"a network instead of start and end", "network,country,area\n0.0.0.0/24,中国,北京\n", one},
      {"no area column", "start,end,country\n0.0.0.0,0.0.0.255,X\n", {{0, 255, "X", ""}}},
      {"blank lines", "start,end,country,area\n\n0.0.0.0,0.0.0.255,中国,北京\r\n\r\n", one},
      {"quoted fields with commas, quotes and line breaks",
       "start,end,country,area\n\"0.0.0.0\",0.0.0.255,\"a,b\",\"say \"\"hi\"\"\nthere\"\n",
       {{0, 255, "a,b", "say \"hi\"\nthere"}}},
      {"empty quoted fields",
       "start,end,country,area\n0.0.0.0,0.0.0.255,\"\",\"\"\n",
       {{0, 255, "", ""}}},
      {"TSV, quotes taken as they are",
       "start\tend\tcountry\tarea\n0.0.0.0\t0.0.0.255\t\"A\"\tb\n",
       {{0, 255, "\"A\"", "b"}}},
      {"quoted header names, as Python's QUOTE_ALL writes",
       "\"start\",\"end\",\"country\",\"area\"\n0.0.0.0,0.0.0.255,中国,北京\n", one},
      {"header names in another case, spaces around them",
       "Start, End ,COUNTRY,Area\n0.0.0.0,0.0.0.255,中国,北京\n", one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ReadBack read = read_csv(c.text);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.records, c.expected);
    EXPECT_EQ(read.error, "");
  }
}

TEST(CsvReader, TakesBothFamiliesInEveryAddressForm) {
  const TableLayout v6_integers{"", true};
  const struct {
    const char* note;
    std::string text;
    TableLayout layout;
    std::vector<std::string> expected;
  } cases[] = {
      {"IPv6 starts and ends, and IPv4 rows beside them",
       "start,end,country,area\n2001:DB8::,2001:db8:0:0:ffff:ffff:ffff:ffff,A,a\n"
       "1.0.0.0,1.0.0.255,B,\n",
       {},
       {"2001:db8::-2001:db8::ffff:ffff:ffff:ffff v6 A|a", "1.0.0.0-1.0.0.255 v4 B|"}},
      {"IPv6 networks",
       "network,country\n2001:db8::/32,A\n::/0,B\n",
       {},
       {"2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff v6 A|",
        "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff v6 B|"}},
      {"IPv4-mapped addresses and networks are IPv4",
       "network,country\n::ffff:10.0.0.0/104,A\n",
       {},
       {"10.0.0.0-10.255.255.255 v4 A|"}},
      {"an IPv4-mapped end beside a dotted start",
       "start,end,country\n1.2.3.0,::ffff:1.2.3.255,A\n",
       {},
       {"1.2.3.0-1.2.3.255 v4 A|"}},
      {"an IPv6 range over ::ffff:0:0/96 stays whole (it is laid out in two)",
       "start,end,country\n::fffe:0:0,::1:0:0:0,A\n",
       {},
       {"::fffe:0:0-::1:0:0:0 v6 A|"}},
      {"integers are IPv4",
       "start,end,country\n0,4294967295,A\n",
       {},
       {"0.0.0.0-255.255.255.255 v4 A|"}},
      {"integers as IPv6, IPv4 among them in ::ffff:0:0/96",
       "start,end,country\n281470681743360,281474976710655,A\n"
       "42540766411282592856903984951653826560,42540766411282592875350729025363378175,B\n"
       "0,340282366920938463463374607431768211455,C\n",
       v6_integers,
       {"0.0.0.0-255.255.255.255 v4 A|", "2001:db8::-2001:db8::ffff:ffff:ffff:ffff v6 B|",
        "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff v6 C|"}},
      {"no header, the columns named (IP2Location LITE's form)",
       "\"16777216\",\"16777471\",\"AU\",\"Australia\"\n\"16777472\",\"16778239\",\"CN\","
       "\"China\"\n",
       {"start,end,-,country", false},
       {"1.0.0.0-1.0.0.255 v4 Australia|", "1.0.1.0-1.0.3.255 v4 China|"}},
      {"no header, TSV with a network (iptoasn's shape)",
       "1.0.0.0/24\t13335\tUS\tCLOUDFLARENET\n2001:200::/32\t2500\tJP\tWIDE\n",
       {"network,-,country,area", false},
       {"1.0.0.0-1.0.0.255 v4 US|CLOUDFLARENET",
        "2001:200::-2001:200:ffff:ffff:ffff:ffff:ffff:ffff v6 JP|WIDE"}},
      {"a header wins over --columns",
       "start,end,country\n1.0.0.0,1.0.0.255,A\n",
       {"network,country", false},
       {"1.0.0.0-1.0.0.255 v4 A|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ReadBack read = read_csv(c.text, c.layout);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.ranges, c.expected);
    EXPECT_EQ(read.error, "");
  }

  const struct {
    const char* note;
    std::string text;
    TableLayout layout;
    const char* error;
  } bad[] = {
      {"an integer past IPv4",
       "start,end,country\n0,4294967296,A\n",
       {},
       "in.csv:2: the end \"4294967296\" is past the last IPv4 address (--ipv6-integers reads "
       "the file's integers as IPv6)"},
      {"an integer past IPv6", "start,end,country\n0,340282366920938463463374607431768211456,A\n",
       v6_integers,
       "in.csv:2: the end \"340282366920938463463374607431768211456\" is past the last IPv6 "
       "address"},
      {"families mixed",
       "start,end,country\n1.0.0.0,2001:db8::,A\n",
       {},
       "in.csv:2: the start and the end are of different families (IPv4 and IPv6)"},
      {"a zone",
       "start,end,country\nfe80::1%eth0,fe80::2,A\n",
       {},
       "in.csv:2: the start \"fe80::1%eth0\" is not an IPv4 or IPv6 address"},
      {"an IPv6 prefix over 128",
       "network,country\n2001:db8::/129,A\n",
       {},
       "in.csv:2: the network \"2001:db8::/129\": prefix length over 128"},
      {"no header and no --columns",
       "1.0.0.0,1.0.0.255,A\n",
       {},
       "in.csv:1: no header line naming the columns (start,end,country,area or "
       "network,country,area); for a file without one, name them with --columns"},
      {"no header, a row unlike --columns",
       "1.0.0.0,1.0.0.255,A\n",
       {"start,end,country,area"},
       "in.csv:1: the row has 3 fields, the header 4"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read_csv(c.text, c.layout).error, c.error);
  }

  const struct {
    const char* columns;
    const char* problem;
  } lists[] = {
      {"start,end,-,country,area", ""},
      {"network,country", ""},
      {"start,country", "a start column without an end column"},
      {"start,end,area", "no country column"},
      {"start,end,country,city", ""},
      {"start,end,town",
       "\"town\" is not a column (start, end, network, a location field such as country, "
       "region, city, isp or area, or - to skip)"},
  };
  for (const auto& c : lists) EXPECT_EQ(csv_columns_problem(c.columns), c.problem) << c.columns;
}

// A table whose location columns are other than country and area alone
// gives fields, its columns named after them or mapped with --field; one
// of country and area alone stays two texts.
TEST(CsvReader, ColumnsNamedAfterFieldsGiveFields) {
  const auto source = [](Field field, const char* column) { return FieldSource{field, column}; };
  const struct {
    const char* note;
    std::string text;
    TableLayout layout;
    std::vector<FieldSource> sources;
    std::vector<std::string> expected;
  } cases[] = {
      {"country and area alone are two texts",
       "start,end,country,area\n1.0.0.0,1.0.0.255,中国,北京\n",
       {},
       {},
       {"1.0.0.0-1.0.0.255 two texts"}},
      {"a header of fields, in any order, empty ones left empty",
       "start,end,isp,city,region,country_code,country\n1.0.0.0,1.0.0.255,电信,深圳市,广东省,CN,"
       "中国\n1.0.1.0,1.0.1.255,,,,US,\n",
       {},
       {},
       {"1.0.0.0-1.0.0.255 country=中国 country_code=CN region=广东省 city=深圳市 isp=电信",
        "1.0.1.0-1.0.1.255 country_code=US"}},
      {"place and area beside fields are the two free texts",
       "network,place,area,asn\n1.0.0.0/24,广东省深圳市,电信,4134\n",
       {},
       {},
       {"1.0.0.0-1.0.0.255 asn=4134 place=广东省深圳市 area=电信"}},
      {"--columns with field names",
       "1.0.0.0,1.0.0.255,x,JP,Tokyo\n",
       {"start,end,-,country_code,city", false},
       {},
       {"1.0.0.0-1.0.0.255 country_code=JP city=Tokyo"}},
      {"--field by column name, without case",
       "start,end,country,Province\n1.0.0.0,1.0.0.255,中国,广东省\n",
       {},
       {source(Field::kRegion, "province")},
       {"1.0.0.0-1.0.0.255 country=中国 region=广东省"}},
      {"--field by number from 1, over a column of that field's name",
       "start,end,city,town\n1.0.0.0,1.0.0.255,深圳市,南山\n",
       {},
       {source(Field::kCity, "4")},
       {"1.0.0.0-1.0.0.255 city=南山"}},
      {"--field country alone keeps two texts",
       "start,end,land\n1.0.0.0,1.0.0.255,中国\n",
       {},
       {source(Field::kCountry, "land")},
       {"1.0.0.0-1.0.0.255 two texts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ReadBack read = read_csv(c.text, c.layout, c.sources);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.fields, c.expected);
    EXPECT_EQ(read.error, "");
  }

  // A record of fields carries the two texts they make, for consumers of
  // two texts.
  const ReadBack composed = read_csv("start,end,country,region,city,isp\n"
                                     "1.0.0.0,1.0.0.255,中国,广东省,深圳市,电信\n");
  ASSERT_EQ(composed.ranges.size(), 1u);
  EXPECT_EQ(composed.ranges[0], "1.0.0.0-1.0.0.255 v4 广东省深圳市|电信");

  const struct {
    const char* note;
    std::string text;
    std::vector<FieldSource> sources;
    const char* error;
  } bad[] = {
      {"--field of a column the table lacks", "start,end,country\n1.0.0.0,1.0.0.255,A\n",
       {source(Field::kRegion, "province")},
       "in.csv: --field region=province: the table has no column named province"},
      {"--field past the last column", "start,end,country\n1.0.0.0,1.0.0.255,A\n",
       {source(Field::kCity, "4")},
       "in.csv: --field city=4: the table has no column numbered 4"},
      {"--field of column 0", "start,end,country\n1.0.0.0,1.0.0.255,A\n",
       {source(Field::kCity, "0")},
       "in.csv: --field city=0: columns are numbered from 1"},
      {"a field's text checked as the texts are", "start,end,city\n1.0.0.0,1.0.0.255,\xC3\x28\n",
       {},
       "in.csv:2: ill-formed UTF-8 in the city"},
      {"no location column at all", "start,end,note\n1.0.0.0,1.0.0.255,A\n",
       {},
       "in.csv:1: the header line cannot describe a range: no country column"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read_csv(c.text, {}, c.sources).error, c.error);
  }

  // A file of other columns that shares field names is no table; one with
  // a range column and a field is.
  EXPECT_FALSE(csv_header_recognised("geoname_id,locale_code,continent_code,time_zone\n", true));
  EXPECT_TRUE(csv_header_recognised("network,city\n", true));
}

TEST(CsvReader, ReadsBackWhatTheWriterWrites) {
  const std::vector<FakeRecord> records = {{0, 99, "A,\"B\"", "line\r\nbreak"},
                                           {100, 0xFFFFFFFF, "", "\xE2\x82\xAC"}};
  std::string text;
  table_append_header(&text, TableForm::kCsv);
  for (const auto& r : records) {
    ASSERT_TRUE(
        table_append_row(&text, TableForm::kCsv, Family::kIpv4, r.start, r.end, r.country, r.area));
  }
  EXPECT_EQ(read_csv(text).records, records);

  // Field columns, every field of the vocabulary among them (place and
  // area too), in both forms; a field that only some rows have.
  Location every;
  std::vector<std::string> texts;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    texts.push_back(std::string(kFieldNames[f]) + (f % 3 == 0 ? ",\"x\"" : "值"));
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) every.text[f] = texts[f];
  Location some;
  some[Field::kCity] = "深圳市";
  for (const TableForm form : {TableForm::kCsv, TableForm::kTsv}) {
    SCOPED_TRACE(form == TableForm::kCsv ? "CSV" : "TSV");
    std::string table;
    table_append_header(&table, form, every.fields());
    ASSERT_TRUE(table_append_fields_row(&table, form, every.fields(), Family::kIpv6, 1, 2, &every));
    ASSERT_TRUE(table_append_fields_row(&table, form, every.fields(), Family::kIpv4, 3, 4, &some));
    const ReadBack read = read_csv(table);
    ASSERT_EQ(read.fields.size(), 2u) << read.error;
    std::string expected = "::1-::2";
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      expected += " " + std::string(kFieldNames[f]) + "=" + texts[f];
    }
    EXPECT_EQ(read.fields[0], expected);
    EXPECT_EQ(read.fields[1], "0.0.0.3-0.0.0.4 city=深圳市");
  }
}

TEST(CsvReader, BadRowsNameTheirLine) {
  const std::string header = "start,end,country,area\n0.0.0.0,0.0.0.9,A,\n";
  const struct {
    const char* note;
    std::string row;
    const char* error;
  } cases[] = {
      {"an address that is not a dotted quad", "1.2.3,1.2.3.4,A,",
       "in.csv:3: the start \"1.2.3\" is not an IPv4 or IPv6 address"},
      {"a leading zero", "1.2.3.4,010.2.3.4,A,",
       "in.csv:3: the end \"010.2.3.4\" is not an IPv4 or IPv6 address"},
      {"an end before its start", "1.2.3.4,1.2.3.3,A,", "in.csv:3: the end comes before the start"},
      {"a field short", "1.2.3.4,1.2.3.5", "in.csv:3: the row has 2 fields, the header 4"},
      {"a field more", "1.2.3.4,1.2.3.5,A,,x", "in.csv:3: the row has 5 fields, the header 4"},
      {"a quote left open", "1.2.3.4,1.2.3.5,\"A,\nmore\n", "in.csv:3: a quote left open"},
      {"text after a closing quote", "1.2.3.4,1.2.3.5,\"A\"B,",
       "in.csv:3: text after a closing quote"},
      {"ill-formed UTF-8", "1.2.3.4,1.2.3.5,\xC3\x28,",
       "in.csv:3: ill-formed UTF-8 in the country"},
      {"a NUL in a text", std::string("1.2.3.4,1.2.3.5,A,x\0y", 21), "in.csv:3: a NUL in the area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ReadBack read = read_csv(header + c.row + "\n");
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.records.size(), 1u);  // the good row before it
    EXPECT_EQ(read.error, c.error);
  }

  const struct {
    const char* note;
    const char* text;
    const char* error;
  } networks[] = {
      {"a prefix over 32", "network,country\n10.0.0.0/33,A\n",
       "in.csv:2: the network \"10.0.0.0/33\": prefix length over 32"},
      {"host bits set", "network,country\n10.0.0.1/24,A\n",
       "in.csv:2: the network \"10.0.0.1/24\": host bits set after the prefix"},
  };
  for (const auto& c : networks) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read_csv(c.text).error, c.error);
  }
}

TEST(CsvReader, RefusesAFileWithoutAHeaderOrRows) {
  for (const char* text : {"", "0.0.0.0,0.0.0.255,A,B\n"}) {
    SCOPED_TRACE(text);
    const ReadBack read = read_csv(text);
    EXPECT_FALSE(read.opened);
    EXPECT_EQ(read.error.rfind("in.csv:1: no header line", 0), 0u) << read.error;
  }
  // A header that names range columns but cannot describe a range says why.
  const struct {
    const char* text;
    const char* problem;
  } headers[] = {
      {"start,country\n", "a start column without an end column"},
      {"end,country,area\n", "an end column without a start column"},
      {"start,end,area\n", "no country column"},
      {"country,area\n", "no start and end columns, nor a network column"},
      {"start,end,country,Country\n", "the column country is named twice"},
      {"network,start,end,country\n", "both network and start/end name the range; keep one"},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.text);
    const ReadBack read = read_csv(h.text);
    EXPECT_FALSE(read.opened);
    EXPECT_EQ(read.error,
              std::string("in.csv:1: the header line cannot describe a range: ") + h.problem);
  }
  // A header and no rows would be an empty database.
  const ReadBack header_only = read_csv("start,end,country,area\r\n");
  EXPECT_TRUE(header_only.opened);
  EXPECT_EQ(header_only.records.size(), 0u);
  EXPECT_EQ(header_only.error, "in.csv: a header line and no rows");
}

}  // namespace
}  // namespace ipconv
