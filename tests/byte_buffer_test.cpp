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

// Large buffers grow in storage of their own: every byte written stays
// where it was put, across the step from small storage to large and the
// steps within large storage, and the capacities still follow the rule.
TEST(ByteBuffer, KeepsItsBytesAsItGrowsLarge) {
  ByteBuffer buffer;
  std::uint64_t capacity = 0;
  std::uint32_t next = 0;
  for (std::uint32_t chunk : {1000u, 1u << 20, 1u << 20, 3u << 20, 7u << 20, 12345u}) {
    const std::uint32_t before = buffer.length;
    std::uint8_t* tail = byte_buffer_extend(&buffer, chunk);
    for (std::uint32_t i = 0; i < chunk; ++i) tail[i] = static_cast<std::uint8_t>((next++) * 7);
    if (before + chunk > capacity) capacity = (3 * capacity + 3 * std::uint64_t{chunk}) >> 1;
    EXPECT_EQ(buffer.capacity, capacity);
  }
  for (std::uint32_t i = 0; i < buffer.length; ++i) {
    ASSERT_EQ(buffer.data[i], static_cast<std::uint8_t>(i * 7)) << i;
  }
  byte_buffer_free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
}

}  // namespace
}  // namespace ipconv
