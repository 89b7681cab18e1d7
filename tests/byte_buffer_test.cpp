// Growable byte array.
#include "qqwry/byte_buffer.h"

#include <gtest/gtest.h>

namespace ipconv {
namespace {

TEST(ByteBuffer, GrowsByHalfAgainOfCapacityPlusRequest) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.data, nullptr);
  struct Step {
    std::uint32_t append;
    std::uint32_t length;
    std::uint32_t capacity;
  } steps[] = {
      {4, 4, 6},    // (0 + 12) >> 1
      {4, 8, 15},   // (18 + 12) >> 1
      {3, 11, 15},  // fits
      {0, 11, 15},  // nothing to add
      {5, 16, 30},  // (45 + 15) >> 1
      {1, 17, 30}, {100, 117, 195},
  };
  std::uint32_t next = 0;
  for (const auto& s : steps) {
    std::vector<std::uint8_t> bytes(s.append);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next++);
    byte_buffer_append(&buffer, bytes.data(), s.append);
    EXPECT_EQ(buffer.length, s.length);
    EXPECT_EQ(buffer.capacity, s.capacity);
  }
  for (std::uint32_t i = 0; i < buffer.length; ++i)
    ASSERT_EQ(buffer.data[i], static_cast<std::uint8_t>(i));
  byte_buffer_free(&buffer);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 0u);
}

}  // namespace
}  // namespace ipconv
