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
  std::string error;
};

ReadBack read_csv(const std::string& text) {
  std::FILE* stream = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  IpDatabasePtr db = csv_reader_new(stream, "in.csv");
  ReadBack out;
  out.opened = csv_reader_open(db.get());
  if (out.opened) out.records = test::records_of(db.get());
  out.error = csv_reader_error(db.get());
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
}

TEST(CsvReader, BadRowsNameTheirLine) {
  const std::string header = "start,end,country,area\n0.0.0.0,0.0.0.9,A,\n";
  const struct {
    const char* note;
    std::string row;
    const char* error;
  } cases[] = {
      {"an address that is not a dotted quad", "1.2.3,1.2.3.4,A,",
       "in.csv:3: the start \"1.2.3\" is not a dotted IPv4 address"},
      {"a leading zero", "1.2.3.4,010.2.3.4,A,",
       "in.csv:3: the end \"010.2.3.4\" is not a dotted IPv4 address"},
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
