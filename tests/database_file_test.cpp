// Database files of any format, and the walk of two side by side.
#include "formats/database_file.h"

#include <cstring>

#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

std::vector<FakeRecord> ranges_of(DatabaseFile* file, std::string* error) {
  std::vector<FakeRecord> out;
  LocatedRange r;
  while (database_next(file, &r, error))
    out.push_back({static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.end),
                   r.country, r.area});
  return out;
}

TEST(DatabaseFile, ToldApartByContent) {
  const std::vector<FakeRecord> records = {{0, 99, "A", "x"}, {100, UINT32_MAX, "B", ""}};
  const auto source =
      test::SourceImageBuilder{}.add(99, "A\tx\t\t").add(UINT32_MAX, "B\t\t\t").build();
  const std::string csv =
      "area,end,country,start\r\nx,0.0.0.99,A,0.0.0.0\r\n,255.255.255.255,B,0.0.0.100\r\n";
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    const Format* format;
  } cases[] = {
      {"qqwry.dat", test::output_file_of(records), format_named("qqwry.dat")},
      {"17monipdb.dat", source, format_named("17monipdb.dat")},
      {"CSV with its columns in another order", {csv.begin(), csv.end()}, format_named("CSV")},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    dir.write("db", c.bytes);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(database_file_open((dir.path / "db").string(), ReadOptions{}, &file, &error))
        << error;
    EXPECT_EQ(file.format, c.format);
    EXPECT_EQ(ranges_of(&file, &error), records);
    EXPECT_EQ(error, "");
  }
}

TEST(DatabaseFile, RefusalsSayWhy) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path / "folder");
  auto damaged_qqwry = test::output_file_of({{0, UINT32_MAX, "A", "x"}});
  damaged_qqwry.push_back(0);  // the index no longer ends at the end
  const struct {
    const char* note;
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"missing", "missing", {}, nullptr},
      {"a folder", "folder", {}, nullptr},
      {"empty", "empty", {}, "not a database"},
      {"nine bytes", "nine", std::vector<std::uint8_t>(9, 1), "not a database"},
      {"a qqwry.dat with a byte more", "long", damaged_qqwry, "damaged qqwry.dat file"},
      {"a source whose texts run past its end", "cut",
       [] {
         auto image = test::SourceImageBuilder{}.add(UINT32_MAX, "CN\tBJ\t\t").build();
         image.pop_back();
         return image;
       }(),
       "damaged 17monipdb.dat file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    if (std::strcmp(c.name, "missing") != 0 && std::strcmp(c.name, "folder") != 0) {
      dir.write(c.name, c.bytes);
    }
    const std::string path = (dir.path / c.name).string();
    DatabaseFile file;
    std::string error;
    EXPECT_FALSE(database_file_open(path, ReadOptions{}, &file, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    if (c.reason != nullptr) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST(DatabaseFile, RangesMustFollowOneAnother) {
  const struct {
    const char* note;
    std::vector<FakeRecord> records;
  } cases[] = {
      {"gap", {{0, 99, "A", ""}, {200, UINT32_MAX, "B", ""}}},
      {"overlap", {{0, 99, "A", ""}, {50, UINT32_MAX, "B", ""}}},
      {"not from 0.0.0.0", {{1, UINT32_MAX, "A", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(test::open_database_bytes(test::output_file_of(c.records), &file, &error));
    ranges_of(&file, &error);
    EXPECT_NE(error.find("does not start where the one before it ended"), std::string::npos)
        << error;
  }
  // A qqwry.dat whose index goes back is refused when it opens: its ranges
  // would end before they start.
  for (const auto& records : std::vector<std::vector<FakeRecord>>{
           {{0, UINT32_MAX, "A", ""}, {0, 5, "B", ""}},
           {{0, 99, "A", ""}, {100, 199, "B", ""}, {50, UINT32_MAX, "C", ""}}}) {
    DatabaseFile file;
    std::string error;
    EXPECT_FALSE(test::open_database_bytes(test::output_file_of(records), &file, &error));
    EXPECT_NE(error.find("damaged qqwry.dat file: its index is out of order: entry "),
              std::string::npos)
        << error;
  }
}

// A walk step by the countries of both ranges, "-" where a file has ended.
struct Step {
  std::uint32_t start;
  std::uint32_t end;
  std::string a;
  std::string b;
  bool operator==(const Step&) const = default;
};

std::vector<Step> walk(const std::vector<FakeRecord>& a, const std::vector<FakeRecord>& b,
                       WalkResult* result, std::string* error) {
  DatabaseFile fa, fb;
  EXPECT_TRUE(test::open_database_bytes(test::output_file_of(a), &fa, error, "A"));
  EXPECT_TRUE(test::open_database_bytes(test::output_file_of(b), &fb, error, "B"));
  std::vector<Step> steps;
  *result = database_walk(
      &fa, &fb,
      [&](const WalkStep& s) {
        steps.push_back({static_cast<std::uint32_t>(s.start), static_cast<std::uint32_t>(s.end),
                         s.a ? s.a->country : "-", s.b ? s.b->country : "-"});
        return true;
      },
      error);
  return steps;
}

TEST(DatabaseFile, WalkStepsWhereEitherSideChanges) {
  WalkResult result;
  std::string error;
  const auto steps = walk({{0, 99, "X", ""}, {100, 199, "Y", ""}, {200, UINT32_MAX, "Z", ""}},
                          {{0, 149, "X", ""}, {150, UINT32_MAX, "Z", ""}}, &result, &error);
  EXPECT_EQ(result, WalkResult::kDone);
  EXPECT_EQ(steps, (std::vector<Step>{{0, 99, "X", "X"},
                                      {100, 149, "Y", "X"},
                                      {150, 199, "Y", "Z"},
                                      {200, UINT32_MAX, "Z", "Z"}}));

  // One file ends early: the rest is walked with that side absent.
  const auto short_a = walk({{0, 99, "X", ""}}, {{0, UINT32_MAX, "Y", ""}}, &result, &error);
  EXPECT_EQ(result, WalkResult::kDone);
  EXPECT_EQ(short_a, (std::vector<Step>{{0, 99, "X", "Y"}, {100, UINT32_MAX, "-", "Y"}}));
}

TEST(DatabaseFile, WalkStopsAtDamageAndNamesTheFile) {
  WalkResult result;
  std::string error;
  const auto steps = walk({{0, UINT32_MAX, "X", ""}},
                          {{0, 99, "X", ""}, {300, UINT32_MAX, "Y", ""}}, &result, &error);
  EXPECT_EQ(result, WalkResult::kDamaged);
  EXPECT_EQ(error.rfind("B: ranges that do not follow one another", 0), 0u) << error;
  EXPECT_EQ(steps.size(), 1u);
}

}  // namespace
}  // namespace ipconv
