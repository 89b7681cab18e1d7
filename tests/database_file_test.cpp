// Database files of either format, and the walk of two side by side.
#include "check/database_file.h"

#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

std::vector<FakeRecord> ranges_of(DatabaseFile* file, std::string* error) {
  std::vector<FakeRecord> out;
  LocatedRange r;
  while (database_next(file, &r, error)) out.push_back({r.start, r.end, r.country, r.area});
  return out;
}

TEST(DatabaseFile, ToldApartByContent) {
  const std::vector<FakeRecord> records = {{0, 99, "A", "x"}, {100, UINT32_MAX, "B", ""}};
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(database_open(test::output_file_of(records), &file, &error)) << error;
  EXPECT_EQ(file.kind, DatabaseKind::kOutput);
  EXPECT_EQ(ranges_of(&file, &error), records);
  EXPECT_EQ(error, "");

  const auto source =
      test::SourceImageBuilder{}.add(99, "A\tx\t\t").add(UINT32_MAX, "B\t\t\t").build();
  ASSERT_TRUE(database_open(source, &file, &error)) << error;
  EXPECT_EQ(file.kind, DatabaseKind::kSource);
  EXPECT_EQ(ranges_of(&file, &error), records);

  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(9, 1)}) {
    EXPECT_FALSE(database_open(bytes, &file, &error));
    EXPECT_NE(error.find("neither a source database"), std::string::npos) << error;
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
      {"past the last address", {{0, UINT32_MAX, "A", ""}, {0, 5, "B", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(database_open(test::output_file_of(c.records), &file, &error));
    ranges_of(&file, &error);
    EXPECT_NE(error.find("does not start where the one before it ended"), std::string::npos)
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
  EXPECT_TRUE(database_open(test::output_file_of(a), &fa, error));
  EXPECT_TRUE(database_open(test::output_file_of(b), &fb, error));
  std::vector<Step> steps;
  *result = database_walk(
      &fa, "A", &fb, "B",
      [&](const WalkStep& s) {
        steps.push_back({s.start, s.end, s.a ? s.a->country : "-", s.b ? s.b->country : "-"});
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
  EXPECT_EQ(error.rfind("B: range 1", 0), 0u) << error;
  EXPECT_EQ(steps.size(), 1u);
}

}  // namespace
}  // namespace ipconv
