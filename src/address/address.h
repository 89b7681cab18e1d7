// IP addresses in text, both families: the dotted quad, the IPv6 forms, the
// CIDR network and the decimal integer.
//
// One rule for dotted quads everywhere: four decimal octets from 0 to 255
// separated by dots, without leading zeros ("010.0.0.1" is refused), the
// form inet_pton takes. IPv6 addresses are taken in every form of RFC 4291
// section 2.2 (eight groups, "::" for a run of zero groups, a dotted quad in
// the last 32 bits) and written in the canonical form of RFC 5952. A zone
// ("fe80::1%eth0") names an interface, not an address, and is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ipconv {

// An IPv6 address as one number, the first group in the top bits.
__extension__ typedef unsigned __int128 Uint128;

inline constexpr Uint128 kUint128Max = ~Uint128{0};

enum class Family : std::uint8_t { kIpv4, kIpv6 };

// The families a command keeps.
struct FamilyChoice {
  bool ipv4 = true;
  bool ipv6 = true;
};

// Either family; an IPv4 address in the low 32 bits.
struct IpAddress {
  Family family = Family::kIpv4;
  Uint128 value = 0;
};

// The last address of a family.
inline constexpr Uint128 family_max(Family family) {
  return family == Family::kIpv4 ? Uint128{UINT32_MAX} : kUint128Max;
}

// ::ffff:0:0/96, the IPv6 form of IPv4 addresses.
inline constexpr Uint128 kIpv4MappedFirst = Uint128{0xFFFF} << 32;
inline constexpr Uint128 kIpv4MappedLast = kIpv4MappedFirst | UINT32_MAX;

inline constexpr bool is_ipv4_mapped(Uint128 address) {
  return address >= kIpv4MappedFirst && address <= kIpv4MappedLast;
}

bool parse_dotted_quad(std::string_view text, std::uint32_t* address);
bool parse_ipv6(std::string_view text, Uint128* address);

// A dotted quad is IPv4, and so is an IPv4-mapped IPv6 address
// ("::ffff:10.0.0.1"); any other IPv6 form is IPv6.
bool parse_ip_address(std::string_view text, IpAddress* address);

// "10.1.0.0/16", "2001:db8::/32": the first and last address of the
// network. A network inside ::ffff:0:0/96 is the IPv4 network it maps.
// False for a malformed address or prefix, a prefix longer than the
// family's addresses, or host bits set; `*error` then says which.
bool parse_network(std::string_view text, IpAddress* first, IpAddress* last, std::string* error);

// The range of a start and an end as a table gives them, each IPv4 or
// IPv6 as written: an IPv4-mapped IPv6 bound beside an IPv4 one is that
// IPv4 address, and two mapped bounds make an IPv4 range; any other IPv6
// range stays whole. False, with `*why`, for bounds of different families
// or an end before the start.
bool range_of_bounds(IpAddress* start, IpAddress* end, std::string* why);

// The IPv4 networks alone: false, with `*error`, for an IPv6 one too.
bool parse_cidr(std::string_view text, std::uint32_t* first, std::uint32_t* last,
                std::string* error);

// A decimal integer without sign: digits only, at most `max`.
bool parse_decimal(std::string_view text, Uint128 max, Uint128* value);
void append_decimal(std::string* out, Uint128 value);
std::string decimal_text(Uint128 value);

void append_dotted(std::string* out, std::uint32_t address);
std::string dotted_address(std::uint32_t address);

// RFC 5952: lower-case groups without leading zeros, the longest run of two
// or more zero groups (the first of equals) as "::", an IPv4-mapped address
// with its dotted quad ("::ffff:10.0.0.1").
void append_ipv6(std::string* out, Uint128 address);

void append_address(std::string* out, Family family, Uint128 address);
std::string address_text(Family family, Uint128 address);
// "FIRST-LAST".
std::string range_text(Family family, Uint128 first, Uint128 last);

}  // namespace ipconv
