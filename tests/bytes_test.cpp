// The checked tier of the byte helpers: a read past the end reads nothing
// and stays failed, whatever comes after it.
#include "base/bytes.h"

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

}  // namespace
}  // namespace ipconv
