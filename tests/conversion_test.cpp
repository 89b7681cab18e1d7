// The conversion stage's handling of a failing merge.
#include "ipconv/conversion.h"

#include "ipconv/messages.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

TEST(Conversion, OutOfMemoryEndsTheStageWithItsMessage) {
  test::FakeDatabase source({{0, 9, "A", "x"}});
  source.throw_bad_alloc = true;
  std::string error;
  const ConversionResult result = run_conversion(source.get(), &error);
  EXPECT_EQ(result, ConversionResult::kOutOfMemory);
  EXPECT_STREQ(conversion_message(result), kMessageOutOfMemory);
}

}  // namespace
}  // namespace ipconv
