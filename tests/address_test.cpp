// IPv4 addresses in text: one rule for dotted quads everywhere.
#include "base/address.h"

#include <gtest/gtest.h>

namespace ipconv {
namespace {

TEST(Address, DottedQuadsAsInetPtonTakesThem) {
  const struct {
    const char* text;
    bool good;
    std::uint32_t address;
  } cases[] = {
      {"0.0.0.0", true, 0},
      {"1.2.3.4", true, 0x01020304},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"10.0.0.1", true, 0x0A000001},
      {"010.0.0.1", false, 0},  // a leading zero
      {"0255.0.0.1", false, 0},
      {"1.2.3.00", false, 0},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},
      {"1..3.4", false, 0},
      {"+1.2.3.4", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t address = 0;
    EXPECT_EQ(parse_dotted_quad(c.text, &address), c.good);
    if (c.good) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(dotted_address(address), c.text);
    }
  }
}

TEST(Address, CidrNetworks) {
  const struct {
    const char* text;
    std::uint32_t first;
    std::uint32_t last;
    const char* error;
  } cases[] = {
      {"10.1.0.0/16", 0x0A010000, 0x0A01FFFF, nullptr},
      {"0.0.0.0/0", 0, 0xFFFFFFFF, nullptr},
      {"1.2.3.4/32", 0x01020304, 0x01020304, nullptr},
      {"10.1.0.0/33", 0, 0, "prefix length over 32"},
      {"10.1.0.1/16", 0, 0, "host bits set after the prefix"},
      {"10.1.0.0/016", 0, 0, "not a prefix length"},
      {"10.1.0.0/", 0, 0, "not a prefix length"},
      {"10.1.0.0", 0, 0, "not a network in CIDR form"},
      {"10.01.0.0/16", 0, 0, "not a network in CIDR form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t first = 0, last = 0;
    std::string error;
    EXPECT_EQ(parse_cidr(c.text, &first, &last, &error), c.error == nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace ipconv
