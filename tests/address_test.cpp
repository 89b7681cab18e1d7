// IP addresses in text: one rule for dotted quads everywhere, every IPv6
// form on input and the canonical one on output.
#include "address/address.h"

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
      {"2001:db8::/32", 0, 0, "not an IPv4 network"},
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

Uint128 v6(std::uint64_t high, std::uint64_t low) { return Uint128{high} << 64 | low; }

TEST(Address, Ipv6FormsInCanonicalOut) {
  // Input, whether it is an address, and its RFC 5952 form.
  const struct {
    const char* text;
    bool good;
    Uint128 address;
    const char* canonical;
  } cases[] = {
      {"::", true, 0, "::"},
      {"::1", true, 1, "::1"},
      {"1::", true, v6(0x0001000000000000, 0), "1::"},
      {"2001:DB8:0:0:8:800:200C:417A", true, v6(0x20010db800000000, 0x00080800200c417a),
       "2001:db8::8:800:200c:417a"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true, v6(0x20010db800000000, 1), "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", true, v6(0x20010db800000001, 0x0001000100010001),
       "2001:db8:0:1:1:1:1:1"},  // one zero group is not compressed
      {"2001:0:0:1:0:0:0:1", true, v6(0x2001000000000001, 1), "2001:0:0:1::1"},  // the longest
      {"2001:db8:0:0:1:0:0:1", true, v6(0x20010db800000000, 0x0001000000000001),
       "2001:db8::1:0:0:1"},  // the first of equal runs
      {"1:2:3:4:5:6:7::", true, v6(0x0001000200030004, 0x0005000600070000), "1:2:3:4:5:6:7:0"},
      {"::13.1.68.3", true, 0x0D014403, "::d01:4403"},
      {"::ffff:129.144.52.38", true, kIpv4MappedFirst | 0x81903426, "::ffff:129.144.52.38"},
      {"64:ff9b::192.0.2.33", true, v6(0x0064ff9b00000000, 0xc0000221), "64:ff9b::c000:221"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, kUint128Max,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fe80::1%eth0", false, 0, nullptr},  // a zone
      {"1:2:3:4:5:6:7:8:9", false, 0, nullptr},
      {"1:2:3:4:5:6:7", false, 0, nullptr},
      {"1::2::3", false, 0, nullptr},
      {":1:2:3:4:5:6:7", false, 0, nullptr},
      {"1:2:3:4:5:6:7:", false, 0, nullptr},
      {"12345::", false, 0, nullptr},
      {"g::", false, 0, nullptr},
      {"::1.2.3.4:5", false, 0, nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", false, 0, nullptr},
      {"::01.2.3.4", false, 0, nullptr},
      {"", false, 0, nullptr},
      {":", false, 0, nullptr},
      {":::", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Uint128 address = 0;
    EXPECT_EQ(parse_ipv6(c.text, &address), c.good);
    if (!c.good) continue;
    EXPECT_TRUE(address == c.address);
    EXPECT_EQ(address_text(Family::kIpv6, address), c.canonical);
    Uint128 again = 0;
    EXPECT_TRUE(parse_ipv6(c.canonical, &again) && again == address);
  }
}

TEST(Address, MappedAddressesAndNetworksAreIpv4) {
  const struct {
    const char* text;
    Family family;
    Uint128 first;
    Uint128 last;
    const char* error;
  } cases[] = {
      {"::ffff:10.0.0.0/104", Family::kIpv4, 0x0A000000, 0x0AFFFFFF, nullptr},
      {"::ffff:0:0/96", Family::kIpv4, 0, UINT32_MAX, nullptr},
      {"::ffff:0:0/95", Family::kIpv6, 0, kIpv4MappedLast, "host bits set after the prefix"},
      {"::/96", Family::kIpv6, 0, UINT32_MAX, nullptr},  // IPv4-compatible: IPv6 data
      {"2002::/16", Family::kIpv6, v6(0x2002000000000000, 0), v6(0x2002ffffffffffff, ~0ull),
       nullptr},
      {"::/0", Family::kIpv6, 0, kUint128Max, nullptr},
      {"2001:db8::/129", Family::kIpv6, 0, 0, "prefix length over 128"},
      {"2001:db8::1/64", Family::kIpv6, 0, 0, "host bits set after the prefix"},
      {"2001:db8::/064", Family::kIpv6, 0, 0, "not a prefix length"},
      {"fe80::%1/64", Family::kIpv6, 0, 0, "not a network in CIDR form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress first, last;
    std::string error;
    EXPECT_EQ(parse_network(c.text, &first, &last, &error), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(first.family, c.family);
    EXPECT_EQ(last.family, c.family);
    EXPECT_TRUE(first.value == c.first && last.value == c.last)
        << range_text(c.family, first.value, last.value);
  }
  IpAddress address;
  ASSERT_TRUE(parse_ip_address("::ffff:1.2.3.4", &address));
  EXPECT_EQ(address.family, Family::kIpv4);
  EXPECT_TRUE(address.value == 0x01020304);
  ASSERT_TRUE(parse_ip_address("::1.2.3.4", &address));
  EXPECT_EQ(address.family, Family::kIpv6);
}

TEST(Address, DecimalIntegersAtTheirLimits) {
  const struct {
    const char* text;
    Uint128 max;
    bool good;
    Uint128 value;
  } cases[] = {
      {"0", UINT32_MAX, true, 0},
      {"4294967295", UINT32_MAX, true, UINT32_MAX},
      {"4294967296", UINT32_MAX, false, 0},
      {"340282366920938463463374607431768211455", kUint128Max, true, kUint128Max},
      {"340282366920938463463374607431768211456", kUint128Max, false, 0},
      {"-1", kUint128Max, false, 0},
      {"1e3", kUint128Max, false, 0},
      {"", kUint128Max, false, 0},
      // A limit below a digit: the digit alone is past it.
      {"5", 5, true, 5},
      {"9", 5, false, 0},
      {"99", 5, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Uint128 value = 0;
    EXPECT_EQ(parse_decimal(c.text, c.max, &value), c.good);
    if (!c.good) continue;
    EXPECT_TRUE(value == c.value);
    std::string out;
    append_decimal(&out, value);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace ipconv
