// The checked tier of the byte helpers: a read past the end reads nothing
// and stays failed, whatever comes after it.
#include "base/bytes.h"

#include <cstring>

#include "address/address_bytes.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

TEST(ByteReader, EveryReadIsCheckedAgainstTheEnd) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 'a', 'b', 0x00, 'c'};
  ByteReader in(bytes, sizeof bytes);
  EXPECT_EQ(in.le32(), 0x04030201u);
  EXPECT_EQ(in.text_to_nul(), "ab");
  EXPECT_EQ(in.at, 7u);
  EXPECT_TRUE(in.ok);
  EXPECT_EQ(in.be32(), 0u);  // 1 byte left
  EXPECT_FALSE(in.ok);
  EXPECT_EQ(in.u8(), 0u);  // failed for good: even the byte that is there
  EXPECT_EQ(in.at, 7u);

  const struct {
    const char* note;
    bool (*read)(ByteReader*);
  } past_the_end[] = {
      {"a text without its NUL",
       [](ByteReader* r) { return r->seek(7), !r->text_to_nul().empty(); }},
      {"a seek past the end", [](ByteReader* r) { return r->seek(9); }},
      {"a skip past the end", [](ByteReader* r) { return r->skip(9); }},
      {"a 64-bit field of 8 bytes less one",
       [](ByteReader* r) { return r->skip(1), r->le(8) != 0; }},
      {"text longer than what is left", [](ByteReader* r) { return !r->text(UINT64_MAX).empty(); }},
  };
  for (const auto& c : past_the_end) {
    SCOPED_TRACE(c.note);
    ByteReader r(bytes, sizeof bytes);
    EXPECT_FALSE(c.read(&r));
    EXPECT_FALSE(r.ok);
  }
  EXPECT_FALSE(ByteReader(bytes, 4, 5).ok);  // a start past the end
}

// Counts and offsets a file gives can be anything: a count times a width
// that wraps must not pass for a small size.
TEST(ByteReader, ItemsThatDoNotFitAreRefusedWithoutWrapping) {
  const struct {
    const char* note;
    std::uint64_t offset, count, width, size;
    bool fits;
  } cases[] = {
      {"exactly up to the end", 8, 4, 2, 16, true},
      {"one item past the end", 8, 5, 2, 16, false},
      {"no items at the end", 16, 0, 7, 16, true},
      {"an offset past the end", 17, 0, 1, 16, false},
      {"a count whose product wraps to 0", 0, std::uint64_t{1} << 63, 2, 16, false},
      {"a count whose product wraps to a little", 0, (std::uint64_t{1} << 62) + 1, 4, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(items_fit(c.offset, c.count, c.width, c.size), c.fits);
    const std::uint8_t* none = nullptr;  // has() asks of the bounds alone
    EXPECT_EQ(ByteReader(none, c.size, c.offset).has(c.count, c.width), c.fits);
  }
}

TEST(ByteReader, BytesAndTextsEndWhereTheirLengthSays) {
  const std::uint8_t bytes[] = {'a', 'b', 'c', 0x00, 'd', 'e'};
  ByteReader in(bytes, sizeof bytes);
  EXPECT_EQ(in.bytes(2), bytes);
  EXPECT_EQ(in.text_to_nul(), "c");
  EXPECT_EQ(in.bytes(3), nullptr);  // 2 left
  EXPECT_FALSE(in.ok);
  ByteReader tail(bytes, sizeof bytes, 4);
  EXPECT_EQ(tail.text_to_nul(), "");  // "de" and no NUL after it
  EXPECT_FALSE(tail.ok);
  ByteReader at_end(bytes, sizeof bytes, sizeof bytes);
  at_end.text_to_nul();
  EXPECT_FALSE(at_end.ok);
}

// IPv6 addresses are stored in both byte orders: the first byte is the top
// of the address in one, the bottom in the other.
TEST(Bytes128, BothByteOrdersRoundTrip) {
  std::uint8_t bytes[17];
  for (std::uint8_t i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 - i);
  const Uint128 big = (Uint128{0xF0EFEEEDECEBEAE9} << 64) | 0xE8E7E6E5E4E3E2E1;
  const Uint128 little = (Uint128{0xE1E2E3E4E5E6E7E8} << 64) | 0xE9EAEBECEDEEEFF0;
  EXPECT_TRUE(load_be128(bytes) == big);
  EXPECT_TRUE(load_le128(bytes) == little);
  std::uint8_t out[16];
  store_be128(out, big);
  EXPECT_EQ(0, std::memcmp(out, bytes, 16));
  store_le128(out, little);
  EXPECT_EQ(0, std::memcmp(out, bytes, 16));

  ByteReader in(bytes, sizeof bytes);
  EXPECT_TRUE(read_be128(&in) == big);
  EXPECT_TRUE(read_le128(&in) == 0);  // 1 byte left
  EXPECT_FALSE(in.ok);
}

}  // namespace
}  // namespace ipconv
