// IP addresses in text.
#include "address/address.h"

#include <array>
#include <cstdint>

namespace ipconv {
namespace {

// Each byte's value as a hexadecimal digit, or -1: a table, as addresses
// come by the million and their digits follow no pattern a branch learns.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  digits.fill(-1);
  for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) digits[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) digits[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return digits;
}();

int hex_digit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// The prefix length after the slash: decimal, no leading zero, at most `max`.
bool parse_prefix_length(std::string_view text, unsigned max, unsigned* length,
                         std::string* error) {
  unsigned value = 0;
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
    *error = "not a prefix length";
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      *error = "not a prefix length";
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) {
    *error = "prefix length over " + std::to_string(max);
    return false;
  }
  *length = value;
  return true;
}

}  // namespace

bool parse_dotted_quad(std::string_view text, std::uint32_t* address) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t first = at;
    std::uint32_t part = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
      part = part * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || part > 255 || (digits > 1 && text[first] == '0')) return false;
    value = (value << 8) | part;
  }
  if (at != text.size()) return false;
  *address = value;
  return true;
}

bool parse_ipv6(std::string_view text, Uint128* address) {
  // The groups in order; those after a "::" from `gap` on.
  std::uint16_t groups[8];
  int count = 0;
  int gap = -1;
  const std::size_t size = text.size();
  std::size_t at = 0;
  if (size >= 2 && text[0] == ':' && text[1] == ':') {
    gap = 0;
    at = 2;
  } else if (size == 0 || text[0] == ':') {
    return false;
  }
  while (at < size) {
    const std::size_t group_start = at;
    std::uint32_t value = 0;
    int digit;
    while (at < size && (digit = hex_digit(text[at])) >= 0) {
      value = value << 4 | static_cast<std::uint32_t>(digit);
      ++at;
    }
    if (at < size && text[at] == '.') {
      // A dotted quad ends the address and fills its last two groups.
      std::uint32_t v4;
      if (count > 6 || !parse_dotted_quad(text.substr(group_start), &v4)) return false;
      groups[count++] = static_cast<std::uint16_t>(v4 >> 16);
      groups[count++] = static_cast<std::uint16_t>(v4);
      break;
    }
    // One to four digits; anything else (a zone, "%eth0") ends it badly.
    const std::size_t digits = at - group_start;
    if (digits == 0 || digits > 4 || count == 8) return false;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (at == size) break;
    if (text[at] != ':') return false;
    ++at;
    if (at < size && text[at] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = count;
      ++at;
    } else if (at == size) {
      return false;  // a single ':' at the end
    }
  }
  if (gap >= 0 ? count > 7 : count != 8) return false;
  Uint128 value = 0;
  const int heads = gap >= 0 ? gap : count;
  for (int i = 0; i < heads; ++i) value = value << 16 | groups[i];
  for (int i = count; i < 8; ++i) value <<= 16;  // the groups "::" stands for
  for (int i = heads; i < count; ++i) value = value << 16 | groups[i];
  *address = value;
  return true;
}

bool range_of_bounds(IpAddress* start, IpAddress* end, std::string* why) {
  const bool both_mapped = is_ipv4_mapped(start->value) && is_ipv4_mapped(end->value);
  for (IpAddress* a : {start, end}) {
    if (a->family == Family::kIpv6 && is_ipv4_mapped(a->value) &&
        (start->family != end->family || both_mapped)) {
      *a = {Family::kIpv4, a->value - kIpv4MappedFirst};
    }
  }
  if (start->family != end->family) {
    *why = "the start and the end are of different families (IPv4 and IPv6)";
    return false;
  }
  if (end->value < start->value) {
    *why = "the end comes before the start";
    return false;
  }
  return true;
}

bool parse_ip_address(std::string_view text, IpAddress* address) {
  std::uint32_t v4;
  if (parse_dotted_quad(text, &v4)) {
    *address = {Family::kIpv4, v4};
    return true;
  }
  Uint128 v6;
  if (!parse_ipv6(text, &v6)) return false;
  if (is_ipv4_mapped(v6)) {
    *address = {Family::kIpv4, v6 - kIpv4MappedFirst};
  } else {
    *address = {Family::kIpv6, v6};
  }
  return true;
}

bool parse_network(std::string_view text, IpAddress* first, IpAddress* last, std::string* error) {
  const std::size_t slash = text.find('/');
  std::uint32_t v4 = 0;
  Uint128 v6 = 0;
  bool ipv4 = false;
  const std::string_view head = text.substr(0, slash);
  if (slash == std::string_view::npos ||
      (!(ipv4 = parse_dotted_quad(head, &v4)) && !parse_ipv6(head, &v6))) {
    *error = "not a network in CIDR form (such as 10.1.0.0/16 or 2001:db8::/32)";
    return false;
  }
  unsigned length = 0;
  if (!parse_prefix_length(text.substr(slash + 1), ipv4 ? 32 : 128, &length, error)) return false;
  const unsigned bits = ipv4 ? 32 : 128;
  const Uint128 address = ipv4 ? Uint128{v4} : v6;
  const Uint128 host_mask = length == 0 ? family_max(ipv4 ? Family::kIpv4 : Family::kIpv6)
                                        : (Uint128{1} << (bits - length)) - 1;
  if ((address & host_mask) != 0) {
    *error = "host bits set after the prefix";
    return false;
  }
  const Uint128 end = address | host_mask;
  if (!ipv4 && is_ipv4_mapped(address) && is_ipv4_mapped(end)) {
    *first = {Family::kIpv4, address - kIpv4MappedFirst};
    *last = {Family::kIpv4, end - kIpv4MappedFirst};
    return true;
  }
  const Family family = ipv4 ? Family::kIpv4 : Family::kIpv6;
  *first = {family, address};
  *last = {family, end};
  return true;
}

bool parse_cidr(std::string_view text, std::uint32_t* first, std::uint32_t* last,
                std::string* error) {
  IpAddress a, b;
  if (!parse_network(text, &a, &b, error)) return false;
  if (a.family != Family::kIpv4) {
    *error = "not an IPv4 network";
    return false;
  }
  *first = static_cast<std::uint32_t>(a.value);
  *last = static_cast<std::uint32_t>(b.value);
  return true;
}

bool parse_decimal(std::string_view text, Uint128 max, Uint128* value) {
  if (text.empty()) return false;
  Uint128 v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

void append_decimal(std::string* out, Uint128 value) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) *out += digits[--n];
}

std::string decimal_text(Uint128 value) {
  std::string out;
  append_decimal(&out, value);
  return out;
}

void append_dotted(std::string* out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 255;
    if (octet >= 100) *out += static_cast<char>('0' + octet / 100);
    if (octet >= 10) *out += static_cast<char>('0' + octet / 10 % 10);
    *out += static_cast<char>('0' + octet % 10);
    if (shift != 0) *out += '.';
  }
}

std::string dotted_address(std::uint32_t address) {
  std::string out;
  append_dotted(&out, address);
  return out;
}

void append_ipv6(std::string* out, Uint128 address) {
  if (is_ipv4_mapped(address)) {
    *out += "::ffff:";
    append_dotted(out, static_cast<std::uint32_t>(address));
    return;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address >> (112 - 16 * i)) & 0xFFFF;
  // The longest run of two or more zero groups, the first of equals.
  int best = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      *out += "::";
      i += best_length - 1;
      continue;
    }
    if (i != 0 && i != best + best_length) *out += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 15;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      *out += kHex[digit];
    }
  }
}

void append_address(std::string* out, Family family, Uint128 address) {
  if (family == Family::kIpv4) {
    append_dotted(out, static_cast<std::uint32_t>(address));
  } else {
    append_ipv6(out, address);
  }
}

std::string address_text(Family family, Uint128 address) {
  std::string out;
  append_address(&out, family, address);
  return out;
}

std::string range_text(Family family, Uint128 first, Uint128 last) {
  std::string out;
  append_address(&out, family, first);
  out += '-';
  append_address(&out, family, last);
  return out;
}

}  // namespace ipconv
